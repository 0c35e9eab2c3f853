// Verdicts while the engine is being updated: a context refused for the
// update holds the message, the caller never waits, and every held message
// is sent to the engine, in the order it came, once the update is over.
#include "QVSpamManager.h"
#include "QVMailList.h"
#include "fake_engine.h"
#include "support.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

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
};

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
    if (GetParam().updateCompletedCallback) {
        ASSERT_NE(state.callbacks.update_completed, nullptr);
        std::thread monitor(state.callbacks.update_completed);
        monitor.join();
    }
    ASSERT_TRUE(waitFor([&] { return judged.size() == 4; }, 5000));
    // Sent in the order they came (their answers are put in order by the
    // notification handler).
    ASSERT_EQ(state.bound.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(state.bound[i], message(i).toStdString());
    EXPECT_EQ(state.contextsAlive, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, VerdictDuringUpdate,
                         ::testing::Values(HeldCase{"update_completed", true}, HeldCase{"retry_tick", false}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
