// Engine work while the engine is being updated: a context refused for the
// update holds the message (a verdict's lookup, the user's Block or
// Unblock), the caller never waits, and everything held is sent to the
// engine, in the order it came, once the update is over.
#include "QVSpamManager.h"
#include "QVMailList.h"
#include "fake_engine.h"
#include "support.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <algorithm>
#include <optional>

#include <thread>

namespace {

QByteArray message(int index)
{
    return QByteArrayLiteral("From: a@x.com\r\nSubject: ") + QByteArray::number(index) + "\r\n\r\nbody\r\n";
}

std::unique_ptr<QVSpamManager> makeManager(FakeEngineState &state)
{
    auto manager = std::make_unique<QVSpamManager>(std::make_unique<FakeEngine>(state), QStringLiteral("/engine"),
                                                   QStringLiteral("backend.example"), nullptr);
    EXPECT_TRUE(waitFor([&] { return manager->listsLoaded(); }));
    for (QVMailList *list : {manager->blackList(), manager->whiteList()}) {
        QList<qsizetype> all;
        for (qsizetype i = 0; i < list->numberOfItems(); ++i)
            all << i;
        list->removeItemAtIndexes(all);
    }
    return manager;
}

struct HeldCase {
    const char *name;
    bool updateCompletedCallback;  // else only the retry tick ends the hold
    uint32_t serverStatus;  // what the server answers a report or revoke
};

// The update is over, told as the gateway's monitor thread tells it.
void endUpdate(FakeEngineState &state, bool updateCompletedCallback)
{
    state.createResult = QVSE_OK;
    if (!updateCompletedCallback)
        return;
    ASSERT_NE(state.callbacks.update_completed, nullptr);
    std::thread monitor(state.callbacks.update_completed);
    monitor.join();
}

// The engine calls that send something to the servers, in order.
QStringList sent(const FakeEngineState &state)
{
    QStringList requests;
    for (const QString &call : state.calls) {
        if (call == u"lookup" || call == u"report" || call == u"revoke")
            requests << call;
    }
    return requests;
}

void PrintTo(const HeldCase &row, std::ostream *out)
{
    *out << row.name;
}

class VerdictDuringUpdate : public ::testing::TestWithParam<HeldCase> {};

TEST_P(VerdictDuringUpdate, HeldThenSentInOrder)
{
    FakeEngineState state;
    state.score = 100;
    auto manager = makeManager(state);
    state.createResult = QVSE_E_IN_USE;
    std::vector<int> judged;
    QElapsedTimer clock;
    for (int i = 0; i < 3; ++i) {
        clock.start();
        manager->determineSpamForMessageData(message(i), QStringLiteral("<%1@x>").arg(i), QStringLiteral("a@x.com"),
                                             QStringLiteral("x.com"), [&judged, i](bool spam) {
                                                 EXPECT_TRUE(spam);
                                                 judged.push_back(i);
                                             });
        EXPECT_LT(clock.elapsed(), 100) << "the caller waited for the update";
    }
    EXPECT_TRUE(judged.empty());
    EXPECT_EQ(state.count(QStringLiteral("destroy")), 0) << "a context never made is not destroyed";

    // The update is over: a message that comes now is judged after the held
    // ones, not before.
    state.createResult = QVSE_OK;
    manager->determineSpamForMessageData(message(3), QStringLiteral("<3@x>"), QStringLiteral("a@x.com"),
                                         QStringLiteral("x.com"), [&judged](bool) { judged.push_back(3); });
    EXPECT_TRUE(judged.empty());
    endUpdate(state, GetParam().updateCompletedCallback);
    ASSERT_TRUE(waitFor([&] { return judged.size() == 4; }, 5000));
    // Sent in the order they came (their answers are put in order by the
    // notification handler).
    ASSERT_EQ(state.bound.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(state.bound[i], message(i).toStdString());
    EXPECT_EQ(state.contextsAlive, 0);
}

// The user's Block and Unblock take the same road as the verdicts: held
// while the engine is updated (not failed for a passing reason), then sent
// in their place among the lookups, and ended with the server's status.
TEST_P(VerdictDuringUpdate, ReportsAndRevokesAreHeldInOrderWithTheLookups)
{
    FakeEngineState state;
    state.completionStatus = GetParam().serverStatus;
    auto manager = makeManager(state);
    state.createResult = QVSE_E_IN_USE;
    std::vector<int> judged;
    std::vector<std::pair<int, uint32_t>> ended;  // request, status
    const auto judge = [&](int i) {
        manager->determineSpamForMessageData(message(i), QStringLiteral("<%1@x>").arg(i), QStringLiteral("a@x.com"),
                                             QStringLiteral("x.com"), [&judged, i](bool) { judged.push_back(i); });
    };
    const auto end = [&ended](int i) { return [&ended, i](uint32_t status) { ended.emplace_back(i, status); }; };
    judge(0);
    EXPECT_TRUE(manager->reportSpamForData(message(1), end(1))) << "a Block failed for the update";
    judge(2);
    EXPECT_TRUE(manager->revokeSpamForData(message(3), end(3))) << "an Unblock failed for the update";
    EXPECT_TRUE(state.bound.empty());
    EXPECT_TRUE(ended.empty());
    EXPECT_EQ(manager->requestsInFlight(), 4) << "held work counts against the bound of what may wait";

    endUpdate(state, GetParam().updateCompletedCallback);
    ASSERT_TRUE(waitFor([&] { return judged.size() == 2 && ended.size() == 2; }, 5000));
    EXPECT_EQ(sent(state), (QStringList{"lookup", "report", "lookup", "revoke"}));
    ASSERT_EQ(state.bound.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(state.bound[i], message(i).toStdString());
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(ended,
              (std::vector<std::pair<int, uint32_t>>{{1, GetParam().serverStatus}, {3, GetParam().serverStatus}}));
    ASSERT_TRUE(waitFor([&] { return manager->requestsInFlight() == 0; }));
    EXPECT_EQ(state.contextsAlive, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, VerdictDuringUpdate,
                         ::testing::Values(HeldCase{"update_completed", true, QVSE_OK},
                                           HeldCase{"retry_tick", false, QVSE_E_SERVERS_EXHAUSTED}),
                         [](const auto &info) { return std::string(info.param.name); });

// A held request that cannot be sent once the update is over ends through
// its completion with the engine's code, never as a success.
TEST(VerdictDuringUpdate, AHeldRequestThatCannotBeSentEndsWithItsFailure)
{
    FakeEngineState state;
    auto manager = makeManager(state);
    state.createResult = QVSE_E_IN_USE;
    std::optional<uint32_t> status;
    ASSERT_TRUE(manager->reportSpamForData(message(0), [&status](uint32_t s) { status = s; }));
    state.requestResult = QVSE_E_NO_SERVERS;
    endUpdate(state, true);
    ASSERT_TRUE(waitFor([&] { return status.has_value(); }, 5000));
    EXPECT_EQ(*status, QVSE_E_NO_SERVERS);
    EXPECT_EQ(manager->requestsInFlight(), 0);
    EXPECT_EQ(state.contextsAlive, 0);
}

// Each manager holds its own work: a second one (with an engine that is not
// being updated) sends at once, never behind the first one's held work, and
// never sends it; what is held when a manager goes is dropped untried.
TEST(VerdictDuringUpdate, HeldWorkIsTheManagersOwnAndGoesWithIt)
{
    FakeEngineState updating;
    FakeEngineState running;
    auto first = makeManager(updating);
    updating.createResult = QVSE_E_IN_USE;
    bool firstEnded = false;
    first->determineSpamForMessageData(message(0), QStringLiteral("<0@x>"), QStringLiteral("a@x.com"),
                                       QStringLiteral("x.com"), [&firstEnded](bool) { firstEnded = true; });
    ASSERT_TRUE(first->reportSpamForData(message(1), [&firstEnded](uint32_t) { firstEnded = true; }));
    const int firstCalls = updating.calls.size();

    auto second = makeManager(running);
    std::optional<bool> verdict;
    second->determineSpamForMessageData(message(2), QStringLiteral("<2@x>"), QStringLiteral("a@x.com"),
                                        QStringLiteral("x.com"), [&verdict](bool spam) { verdict = spam; });
    EXPECT_EQ(running.count(QStringLiteral("lookup")), 1) << "held behind another manager's work";
    ASSERT_TRUE(waitFor([&] { return verdict.has_value(); }, 5000));
    // The update ends for the second manager's engine: the first one's work
    // is not sent with it.
    endUpdate(running, true);
    QCoreApplication::processEvents();
    ASSERT_EQ(running.bound.size(), 1u);
    EXPECT_EQ(running.bound[0], message(2).toStdString());
    EXPECT_EQ(updating.calls.size(), firstCalls) << "another manager's update sent the first one's work";

    first.reset();
    updating.createResult = QVSE_OK;
    endUpdate(running, true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(firstEnded);
    EXPECT_TRUE(updating.bound.empty()) << "held work was sent after its manager went";
    EXPECT_EQ(updating.count(QStringLiteral("report")), 0);
}

}  // namespace
