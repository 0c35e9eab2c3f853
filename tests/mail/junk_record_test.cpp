// The plug-in's record of spam it moved into junk: bounded, kept across
// loads, written whole or appended, and a damaged or planted file is set
// aside or refused, never trusted or followed.
#include "QVJunkRecord.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

QByteArray print(int n)
{
    return QCryptographicHash::hash(QByteArray::number(n), QCryptographicHash::Sha256);
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

class JunkRecord : public ::testing::Test {
protected:
    QString path() const { return dir_.path() + u"/MailPlugin/JunkRecord"_s; }
    QTemporaryDir dir_;
};

TEST_F(JunkRecord, KeepsTheNewestUpToItsCapacityAcrossLoads)
{
    {
        QVJunkRecord record(path(), 4);
        record.load();
        for (int n = 0; n < 50; ++n)
            record.remember(print(n));
        EXPECT_EQ(record.size(), 4);
        EXPECT_TRUE(record.contains(print(49)));
        EXPECT_FALSE(record.contains(print(45)));
    }
    EXPECT_LE(QFileInfo(path()).size(), QVJunkRecord::largestFile(4));
    EXPECT_EQ(QFileInfo(path()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
    QVJunkRecord again(path(), 4);
    again.load();
    EXPECT_EQ(again.size(), 4);
    for (int n = 46; n < 50; ++n)
        EXPECT_TRUE(again.contains(print(n))) << n;
    EXPECT_FALSE(again.contains(print(45)));
}

// A message moved into junk again (its copy rescued, blocked once more) is
// kept from its latest move: the earlier one does not evict it early.
TEST_F(JunkRecord, AFingerprintRememberedAgainCountsFromItsLatestMove)
{
    QVJunkRecord record(path(), 3);
    record.load();
    record.remember(print(1));
    record.remember(print(2));
    record.remember(print(3));
    record.remember(print(1));
    record.remember(print(4));
    EXPECT_TRUE(record.contains(print(1)));
    EXPECT_FALSE(record.contains(print(2)));
    QVJunkRecord again(path(), 3);
    again.load();
    EXPECT_TRUE(again.contains(print(1)));
    EXPECT_TRUE(again.contains(print(4)));
    EXPECT_FALSE(again.contains(print(2)));
}

TEST_F(JunkRecord, ADamagedFileIsSetAsideAndANewOneBegun)
{
    const QByteArray magic(QVJunkRecord::kMagic, QVJunkRecord::kMagicSize);
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"empty", QByteArray()},
        {"another file", "<plist>not this</plist>"},
        {"magic cut short", magic.left(5)},
        {"larger than it can grow", magic + QByteArray(QVJunkRecord::largestFile(4), 'x')},
    };
    for (const Case &c : cases) {
        QDir().mkpath(QFileInfo(path()).absolutePath());
        write(path(), c.bytes);
        QVJunkRecord record(path(), 4);
        record.load();
        EXPECT_EQ(record.size(), 0) << c.name;
        EXPECT_EQ(fileBytes(path() + u".damaged"_s), c.bytes) << c.name;
        record.remember(print(1));
        QVJunkRecord again(path(), 4);
        again.load();
        EXPECT_TRUE(again.contains(print(1))) << c.name;
        QFile::remove(path());
        QFile::remove(path() + u".damaged"_s);
    }
}

// A write cut off by a kill: the whole entries before it are kept.
TEST_F(JunkRecord, ACutOffLastEntryIsDroppedAndTheRestKept)
{
    {
        QVJunkRecord record(path(), 8);
        record.load();
        record.remember(print(1));
        record.remember(print(2));
    }
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(print(3).left(7));
    file.close();
    QVJunkRecord record(path(), 8);
    record.load();
    EXPECT_EQ(record.size(), 2);
    EXPECT_TRUE(record.contains(print(2)));
    EXPECT_EQ(QFileInfo(path()).size(), QVJunkRecord::kMagicSize + 2 * QVJunkRecord::kFingerprintSize);
    EXPECT_FALSE(QFile::exists(path() + u".damaged"_s));
}

// Another program plants a link where the record lies: it is not read
// through, and writing replaces the link, never the file it points to.
TEST_F(JunkRecord, ALinkInItsPlaceIsNeitherReadNorWrittenThrough)
{
    const QString target = dir_.path() + u"/precious"_s;
    const QByteArray precious = QByteArray(QVJunkRecord::kMagic, QVJunkRecord::kMagicSize) + print(7);
    write(target, precious);
    QDir().mkpath(QFileInfo(path()).absolutePath());
    ASSERT_TRUE(QFile::link(target, path()));
    QVJunkRecord record(path(), 4);
    record.load();
    EXPECT_FALSE(record.contains(print(7)));
    record.remember(print(1));
    record.remember(print(2));
    EXPECT_EQ(fileBytes(target), precious);
    EXPECT_FALSE(QFileInfo(path()).isSymLink());
    QVJunkRecord again(path(), 4);
    again.load();
    EXPECT_TRUE(again.contains(print(2)));
}

// A folder that cannot be written: the record still holds what it was
// given for this run.
TEST_F(JunkRecord, AFileThatCannotBeWrittenKeepsTheRecordInMemory)
{
    write(dir_.path() + u"/MailPlugin"_s, "a file where the folder belongs");
    QVJunkRecord record(path(), 4);
    record.load();
    for (int n = 0; n < 6; ++n)
        record.remember(print(n));
    EXPECT_TRUE(record.contains(print(5)));
    EXPECT_EQ(record.size(), 4);
    // Only fingerprints are taken.
    record.remember("short");
    EXPECT_FALSE(record.contains("short"));
}

}  // namespace
