// The plug-in's record of messages posted for a verdict and not finished:
// kept across loads and bounded, what a load finds is left over once, and a
// damaged or cut-off file is set aside or read up to its last whole entry;
// an entry ends once the application ran for the grace after its last post,
// unless it is held.
#include "QVPostedRecord.h"

#include "wait_for.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QByteArray keyOf(int n)
{
    return QVPostedRecord::key(u"<%1@example.org>"_s.arg(n),
                               QCryptographicHash::hash(QByteArray::number(n), QCryptographicHash::Sha256));
}

QByteArray added(int n)
{
    return QVPostedRecord::kAdded + keyOf(n);
}

QByteArray finished(int n)
{
    return QVPostedRecord::kFinished + keyOf(n);
}

const QByteArray kMagic(QVPostedRecord::kMagic, QVPostedRecord::kMagicSize);

TEST(PostedRecordParse, ReadsWhatTheOperationsLeave)
{
    using Contents = QVPostedRecord::Contents;
    struct Case {
        const char *name;
        QByteArray bytes;
        Contents::Status status;
        std::vector<int> keys;
    };
    const Case cases[] = {
        {"empty record", kMagic, Contents::Whole, {}},
        {"added", kMagic + added(1) + added(2), Contents::Whole, {1, 2}},
        {"finished", kMagic + added(1) + added(2) + finished(1), Contents::Whole, {2}},
        {"finished unknown", kMagic + finished(7) + added(3), Contents::Whole, {3}},
        {"added twice", kMagic + added(1) + added(1), Contents::Whole, {1}},
        {"oldest beyond capacity",
         kMagic + added(1) + added(2) + added(3) + added(4) + added(5),
         Contents::Whole,
         {2, 3, 4, 5}},
        {"cut short", kMagic + added(1) + added(2).left(9), Contents::CutShort, {1}},
        {"wrong magic", "QVJUNK1\n" + added(1), Contents::Damaged, {}},
        {"unknown operation",
         kMagic + added(1) + QByteArray(QVPostedRecord::kOperationSize, '*'),
         Contents::Damaged,
         {}},
        {"too large", kMagic + QByteArray(QVPostedRecord::largestFile(4), '+'), Contents::Damaged, {}},
    };
    for (const Case &each : cases) {
        const Contents contents = QVPostedRecord::parse(each.bytes, 4);
        EXPECT_EQ(contents.status, each.status) << each.name;
        std::vector<QByteArray> expected;
        for (int n : each.keys)
            expected.push_back(keyOf(n));
        EXPECT_EQ(contents.keys, expected) << each.name;
    }
}

class PostedRecord : public ::testing::Test {
protected:
    QString path() const { return dir_.path() + u"/MailPlugin/PostedRecord"_s; }
    QTemporaryDir dir_;
};

TEST_F(PostedRecord, WhatWasNotFinishedIsLeftOverOnceAtTheNextLoad)
{
    {
        QVPostedRecord record(path(), 4);
        record.load();
        for (int n = 0; n < 3; ++n)
            record.add(keyOf(n));
        record.finish(keyOf(1));
    }
    EXPECT_EQ(QFileInfo(path()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
    QVPostedRecord again(path(), 4);
    again.load();
    EXPECT_TRUE(again.isLeftOver(keyOf(0).first(QVPostedRecord::kDigestSize)));
    EXPECT_FALSE(again.isLeftOver(keyOf(1).first(QVPostedRecord::kDigestSize)));
    EXPECT_FALSE(again.takeLeftOver(keyOf(1)));
    EXPECT_TRUE(again.takeLeftOver(keyOf(2)));
    EXPECT_FALSE(again.takeLeftOver(keyOf(2)));
    // 0 was not found unread in an inbox: finished. 2 was posted again and
    // waits.
    again.forgetLeftOvers();
    EXPECT_FALSE(again.hasLeftOvers());
    EXPECT_FALSE(again.contains(keyOf(0)));
    EXPECT_TRUE(again.contains(keyOf(2)));

    QVPostedRecord third(path(), 4);
    third.load();
    EXPECT_EQ(third.size(), 1);
    EXPECT_TRUE(third.takeLeftOver(keyOf(2)));
}

TEST_F(PostedRecord, StaysWithinItsBoundsThroughManyPostsAndAnswers)
{
    QVPostedRecord record(path(), 4);
    record.load();
    for (int n = 0; n < 200; ++n) {
        record.add(keyOf(n));
        if (n % 3 != 0)
            record.finish(keyOf(n));
        EXPECT_LE(QFileInfo(path()).size(), QVPostedRecord::largestFile(4)) << n;
    }
    EXPECT_LE(record.size(), 4);
    QVPostedRecord again(path(), 4);
    again.load();
    EXPECT_EQ(again.size(), record.size());
    EXPECT_TRUE(again.contains(keyOf(198)));
    EXPECT_FALSE(QFile::exists(path() + u".damaged"_s));
}

TEST_F(PostedRecord, ACutOffWriteKeepsTheWholeEntriesAndAppendsInStep)
{
    {
        QVPostedRecord record(path(), 4);
        record.load();
        record.add(keyOf(1));
        record.add(keyOf(2));
    }
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(added(3).left(10));
    file.close();
    {
        QVPostedRecord record(path(), 4);
        record.load();
        EXPECT_EQ(record.size(), 2);
        record.add(keyOf(4));
    }
    QVPostedRecord again(path(), 4);
    again.load();
    EXPECT_EQ(again.size(), 3);
    EXPECT_TRUE(again.contains(keyOf(4)));
}

TEST_F(PostedRecord, ADamagedOrPlantedFileIsSetAsideAndANewOneBegun)
{
    const struct {
        const char *name;
        std::function<void(const QString &)> plant;
    } cases[] = {
        {"garbage",
         [](const QString &at) {
             QFile file(at);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("not a record at all");
         }},
        {"too large",
         [](const QString &at) {
             QFile file(at);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(kMagic + QByteArray(QVPostedRecord::largestFile(4), '+'));
         }},
    };
    for (const auto &each : cases) {
        QFile::remove(path());
        QFile::remove(path() + u".damaged"_s);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path()).path()));
        each.plant(path());
        QVPostedRecord record(path(), 4);
        record.load();
        EXPECT_EQ(record.size(), 0) << each.name;
        EXPECT_TRUE(QFile::exists(path() + u".damaged"_s)) << each.name;
        record.add(keyOf(1));
        QVPostedRecord again(path(), 4);
        again.load();
        EXPECT_TRUE(again.contains(keyOf(1))) << each.name;
    }
}

TEST_F(PostedRecord, AnEntryEndsAfterItsGraceWithTheApplicationRunningUnlessHeld)
{
    QVPostedRecord::setGraceForTesting(100ms);
    const struct Restore {
        ~Restore() { QVPostedRecord::setGraceForTesting(QVPostedRecord::kDefaultGrace); }
    } restore;
    // Something that must not happen, given some time.
    const auto staysFor = [](auto condition) { return !waitFor([&] { return !condition(); }, 500); };
    QVPostedRecord record(path(), 4);
    record.load();
    record.add(keyOf(1));
    record.add(keyOf(2));
    record.hold(keyOf(2));  // a spam verdict or a drop came
    EXPECT_TRUE(staysFor([&] { return record.contains(keyOf(1)); }));  // the application does not run

    record.setApplicationPresent(true);
    EXPECT_TRUE(waitFor([&] { return !record.contains(keyOf(1)); }));
    EXPECT_TRUE(staysFor([&] { return record.contains(keyOf(2)); }));
    record.add(keyOf(2));  // posted again
    EXPECT_TRUE(waitFor([&] { return !record.contains(keyOf(2)); }));

    QVPostedRecord again(path(), 4);
    again.load();
    EXPECT_EQ(again.size(), 0);
}

// A link planted in its place is never followed: the record is written
// beside it, the target left as it was.
TEST_F(PostedRecord, ALinkInItsPlaceIsNotFollowed)
{
    const QString target = dir_.path() + u"/target"_s;
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("precious");
    file.close();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path()).path()));
    ASSERT_TRUE(QFile::link(target, path()));
    QVPostedRecord record(path(), 4);
    record.load();
    record.add(keyOf(1));
    record.add(keyOf(2));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "precious");
    EXPECT_FALSE(QFileInfo(path()).isSymLink());
}

}  // namespace
