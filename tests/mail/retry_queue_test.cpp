// The plug-in's queue of work tried again later: due in order, each kind of
// work once per message, bounded.
#include "QVRetryQueue.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QVObjC::id newObject()
{
    return std::make_shared<QVObjC::Object>(QVObjC::NSClassFromString(u"NSObject"_s));
}

QVRetry retry(QVRetry::Work work, const QVObjC::id &message, qint64 due)
{
    QVRetry r(work, message);
    r.due = due;
    return r;
}

TEST(RetryQueue, HandsOutWhatIsDueInTheOrderItFellDue)
{
    QVRetryQueue queue;
    const auto a = newObject(), b = newObject(), c = newObject();
    queue.schedule(retry(QVRetry::Work::Move, a, 300));
    queue.schedule(retry(QVRetry::Work::Submit, b, 100));
    queue.schedule(retry(QVRetry::Work::Repost, c, 200));
    EXPECT_EQ(queue.nextDue(), 100);
    EXPECT_TRUE(queue.takeDue(99).empty());
    const auto due = queue.takeDue(250);
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0].message.lock(), b);
    EXPECT_EQ(due[1].message.lock(), c);
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.nextDue(), 300);
    EXPECT_EQ(queue.takeDue(1000).size(), 1u);
    EXPECT_FALSE(queue.nextDue());
}

TEST(RetryQueue, AMessageWaitsOnceForEachKindOfWork)
{
    QVRetryQueue queue;
    const auto a = newObject();
    EXPECT_EQ(queue.schedule(retry(QVRetry::Work::Move, a, 10)), QVRetryQueue::Added::Queued);
    EXPECT_EQ(queue.schedule(retry(QVRetry::Work::Move, a, 5)), QVRetryQueue::Added::AlreadyWaiting);
    EXPECT_EQ(queue.schedule(retry(QVRetry::Work::Submit, a, 5)), QVRetryQueue::Added::Queued);
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue.takeDue(10).size(), 2u);
    // Taken out, it may wait again.
    EXPECT_EQ(queue.schedule(retry(QVRetry::Work::Move, a, 20)), QVRetryQueue::Added::Queued);
}

TEST(RetryQueue, IsBoundedAndTakesNoGoneMessage)
{
    QVRetryQueue queue(3);
    std::vector<QVObjC::id> messages;
    for (int n = 0; n < 4; ++n)
        messages.push_back(newObject());
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(queue.schedule(retry(QVRetry::Work::Move, messages[size_t(n)], n)), QVRetryQueue::Added::Queued);
    EXPECT_EQ(queue.schedule(retry(QVRetry::Work::Move, messages[3], 0)), QVRetryQueue::Added::Full);
    EXPECT_EQ(queue.size(), 3u);
    queue.takeDue(0);
    EXPECT_EQ(queue.schedule(retry(QVRetry::Work::Move, messages[3], 5)), QVRetryQueue::Added::Queued);

    QVRetryQueue open;
    auto gone = newObject();
    QVRetry late = retry(QVRetry::Work::Submit, gone, 1);
    gone.reset();
    EXPECT_NE(open.schedule(std::move(late)), QVRetryQueue::Added::Queued);
    EXPECT_EQ(open.size(), 0u);
}

TEST(RetryQueue, WaitsLongerAfterEachFailureUpToACeiling)
{
    qint64 previous = 0;
    for (int attempts = 0; attempts < 20; ++attempts) {
        const qint64 wait = QVRetryQueue::backoff(attempts);
        EXPECT_GE(wait, previous);
        EXPECT_LE(wait, QVRetryQueue::kCeilingMs);
        previous = wait;
    }
    EXPECT_EQ(QVRetryQueue::backoff(0), QVRetryQueue::kFirstMs);
    EXPECT_EQ(previous, QVRetryQueue::kCeilingMs);
}

}  // namespace
