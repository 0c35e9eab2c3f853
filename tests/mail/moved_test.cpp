// Mail that another program moves, renames or writes while the host lists
// the folders, and what the host announces across its restarts: every file
// shown once, every new unread inbox message announced once.
#include "mail_fixture.h"

#include "AnnouncedRecord.h"
#include "Maildir.h"
#include "QVNotificationCenter.h"
#include "QVNotificationProtocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <random>
#include <thread>

using namespace Qt::StringLiterals;
using QVMailHost::MFMessage;

namespace {

QStringList *capturedLog = nullptr;

void capture(QtMsgType, const QMessageLogContext &, const QString &text)
{
    if (capturedLog)
        capturedLog->append(text);
}

class Moved : public MailHostTest {
protected:
    void SetUp() override
    {
        MailHostTest::SetUp();
        capturedLog = &log_;
        previous_ = qInstallMessageHandler(capture);
        observe();
    }
    void TearDown() override
    {
        QVNotificationCenter::defaultCenter().removeObserver(this);
        qInstallMessageHandler(previous_);
        capturedLog = nullptr;
        MailHostTest::TearDown();
    }
    // Records the unique names of messages announced as new mail.
    void observe()
    {
        QVNotificationCenter::defaultCenter().addObserver(
            this, u"MessageStoreMessagesAdded_inMainThread_"_s, nullptr, [this](const QVNotification &n) {
                if (n.userInfo.value(u"MessageStoreMessagesAddedDuringOpen"_s).toBool())
                    return;
                for (const auto &object : n.userInfo.value(u"messages"_s).value<QVObjC::ObjectList>())
                    announced_.append(QVObjC::cast<MFMessage>(object)->uniqueName());
            });
    }
    // Stops the host as a quit would, and starts another over the same
    // Library and Maildir.
    void restart()
    {
        settle(100);
        viewer_.reset();
        account_.reset();
        host_.reset();
        announced_.clear();
        host_ = std::make_unique<QVMailHost::MailHost>(library());
        account_ = host_->addAccount(u"Work"_s, root());
        ASSERT_TRUE(account_);
    }
    qsizetype logged(const QString &text) const
    {
        return std::count_if(log_.begin(), log_.end(), [&](const QString &line) { return line.contains(text); });
    }
    QString recordPath() const
    {
        const QDir folder(library() + u"/Mail/Host"_s);
        const QStringList files = folder.entryList(QDir::Files);
        return files.size() == 1 ? folder.filePath(files[0]) : QString();
    }
    QString aged(const QString &file)
    {
        ageFile(file);
        return file;
    }
    static QString uniqueOf(const QString &path) { return Maildir::uniqueName(QFileInfo(path).fileName()); }

    QStringList announced_;
    QStringList log_;
    QtMessageHandler previous_ = nullptr;
};

// Another program (an IMAP server, a phone) takes every new message into
// cur/ while the host lists the inbox again and again.
TEST_F(Moved, MailRenamedIntoCurWhileTheHostListsIsShownAndAnnouncedOnce)
{
    host_->openStores();
    constexpr int kMessages = 2000;
    QStringList names;
    for (int i = 0; i < kMessages; ++i)
        names << QFileInfo(deliver(u"INBOX"_s, mailMessage(u"<r%1@x>"_s.arg(i), u"a@x"_s, u"R"_s, "x"))).fileName();
    std::atomic<bool> done = false;
    std::thread mover([&] {
        std::vector<QString> order(names.begin(), names.end());
        std::shuffle(order.begin(), order.end(), std::mt19937(38));
        for (const QString &name : order) {
            // Seen by the other program, not read by the user.
            QFile::rename(root() + u"/new/"_s + name, root() + u"/cur/"_s + name + u":2,"_s);
            std::this_thread::sleep_for(std::chrono::microseconds(40));
        }
        done = true;
    });
    while (!done)
        host_->rescan(account_);
    mover.join();
    const auto inbox = account_->inbox()->store();
    ASSERT_TRUE(waitFor([&] { return inbox->count() == kMessages && announced_.size() >= kMessages; }));
    settle();
    EXPECT_EQ(inbox->count(), kMessages);
    EXPECT_EQ(announced_.size(), kMessages);
    EXPECT_EQ(QSet<QString>(announced_.begin(), announced_.end()).size(), kMessages);
    for (const auto &object : inbox->copyOfAllMessages())
        EXPECT_TRUE(QVObjC::cast<MFMessage>(object)->path().contains(u"/cur/"_s));
    EXPECT_EQ(logged(u"same unique name"_s), 0);
}

// Two files that both exist under one name: one is shown, the other is
// said once and taken when the first goes.
TEST_F(Moved, ASecondFileUnderAKnownNameIsRefusedUntilTheFirstGoes)
{
    const QString first = aged(deliver(u"INBOX"_s, mailMessage(u"<twin@x>"_s, u"a@x"_s, u"Twin"_s, "x")));
    const QString second = root() + u"/cur/"_s + QFileInfo(first).fileName() + u":2,S"_s;
    ASSERT_TRUE(QFile::copy(first, second));
    host_->openStores();
    host_->rescan(account_);
    host_->rescan(account_);
    const auto inbox = account_->inbox()->store();
    EXPECT_EQ(inbox->count(), 1);
    const auto message = host_->messageWithMessageID(u"<twin@x>"_s);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->path(), first);
    EXPECT_EQ(logged(u"same unique name"_s), 1);

    ASSERT_TRUE(QFile::remove(first));
    host_->rescan(account_);
    EXPECT_EQ(message->path(), second);
    EXPECT_TRUE(message->isRead());
    EXPECT_EQ(inbox->count(), 1);
    settle();
    EXPECT_EQ(announced_, QStringList{uniqueOf(first)});  // at the open, once
}

// The record of announced messages across restarts: what is new at a
// start is exactly the unread inbox mail no earlier run announced.
TEST_F(Moved, AStartAnnouncesOnlyUnreadInboxMailNoEarlierRunAnnounced)
{
    // The first start: mail in new/ is new; mail in cur/ was seen by
    // another program before.
    const QString waiting = aged(deliver(u"INBOX"_s, mailMessage(u"<a@x>"_s, u"a@x"_s, u"A"_s, "x")));
    aged(deliver(u"INBOX"_s, mailMessage(u"<old@x>"_s, u"o@x"_s, u"Old"_s, "x"), u""_s));
    host_->openStores();
    ASSERT_TRUE(waitFor([&] { return announced_.size() == 1; }));
    EXPECT_EQ(announced_, QStringList{uniqueOf(waiting)});
    const QString live = deliver(u"INBOX"_s, mailMessage(u"<live@x>"_s, u"l@x"_s, u"Live"_s, "x"));
    ASSERT_TRUE(waitFor([&] { return announced_.size() == 2; }));

    // While the host is away another program files unread mail into cur/,
    // a delivery agent into new/, and read mail arrives.
    restart();
    const QString filed = aged(deliver(u"INBOX"_s, mailMessage(u"<filed@x>"_s, u"f@x"_s, u"Filed"_s, "x"), u""_s));
    const QString fresh = aged(deliver(u"INBOX"_s, mailMessage(u"<fresh@x>"_s, u"n@x"_s, u"Fresh"_s, "x")));
    aged(deliver(u"INBOX"_s, mailMessage(u"<read@x>"_s, u"r@x"_s, u"Read"_s, "x"), u"S"_s));
    aged(deliver(u"Archive"_s, mailMessage(u"<archived@x>"_s, u"r@x"_s, u"Archived"_s, "x")));
    host_->openStores();
    ASSERT_TRUE(waitFor([&] { return announced_.size() >= 2; }));
    settle();
    announced_.sort();
    QStringList expected{uniqueOf(filed), uniqueOf(fresh)};
    expected.sort();
    EXPECT_EQ(announced_, expected);
    EXPECT_FALSE(announced_.contains(uniqueOf(waiting)));
    EXPECT_FALSE(announced_.contains(uniqueOf(live)));

    // And a third start announces nothing at all.
    restart();
    host_->openStores();
    settle();
    EXPECT_TRUE(announced_.isEmpty()) << announced_.join(u' ');
}

// The record is the host's only memory of what it announced: damaged, it
// is read as far as it can be and written afresh; what it no longer names
// is announced again rather than never.
TEST_F(Moved, ADamagedRecordIsReadAsFarAsItCanBeAndWrittenAfresh)
{
    const QString first = aged(deliver(u"INBOX"_s, mailMessage(u"<one@x>"_s, u"a@x"_s, u"One"_s, "x")));
    const QString second = aged(deliver(u"INBOX"_s, mailMessage(u"<two@x>"_s, u"a@x"_s, u"Two"_s, "x")));
    host_->openStores();
    ASSERT_TRUE(waitFor([&] { return announced_.size() == 2; }));
    restart();
    const QString record = recordPath();
    ASSERT_FALSE(record.isEmpty());
    {
        // The first name survives; the second is lost in the damage, and a
        // write was cut short.
        QFile file(record);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("qv-mail-host announced 1\n" + AnnouncedRecord::encode(uniqueOf(first))
                   + "\x01\xff%zz/..\n\n../x\nhalf-written");
    }
    host_->openStores();
    ASSERT_TRUE(waitFor([&] { return announced_.size() == 1; }));
    settle();
    EXPECT_EQ(announced_, QStringList{uniqueOf(second)});
    EXPECT_EQ(logged(u"was damaged"_s), 1);
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto contents = AnnouncedRecord::parse(file.readAll());
    EXPECT_EQ(contents.damagedLines, 0);
    EXPECT_EQ(contents.names, (QSet<QString>{uniqueOf(first), uniqueOf(second)}));
}

// The record names only messages the account still has, once a start has
// written it afresh.
TEST_F(Moved, TheRecordHoldsOnlyWhatTheAccountStillHas)
{
    host_->openStores();
    QStringList files;
    for (int i = 0; i < 20; ++i)
        files << deliver(u"INBOX"_s, mailMessage(u"<k%1@x>"_s.arg(i), u"a@x"_s, u"K"_s, "x"));
    ASSERT_TRUE(waitFor([&] { return announced_.size() == 20; }));
    for (int i = 0; i < 15; ++i)
        ASSERT_TRUE(QFile::remove(files[i]));
    restart();
    host_->openStores();
    settle();
    QFile file(recordPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(AnnouncedRecord::parse(file.readAll()).names.size(), 5);
    EXPECT_TRUE(announced_.isEmpty());
}

// A Library the host cannot write to costs the record, said once, and
// nothing else: mail is announced as ever.
TEST_F(Moved, ARecordThatCannotBeWrittenIsSaidOnceAndMailStillFlows)
{
    QDir().mkpath(library() + u"/Mail"_s);
    QFile blocker(library() + u"/Mail/Host"_s);  // a file where the folder would be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    host_->openStores();
    for (int i = 0; i < 3; ++i) {
        deliver(u"INBOX"_s, mailMessage(u"<w%1@x>"_s.arg(i), u"a@x"_s, u"W"_s, "x"));
        ASSERT_TRUE(waitFor([&] { return announced_.size() == i + 1; }));
    }
    settle();
    EXPECT_EQ(logged(u"record of announced messages"_s), 1);
}

// A file written in place in new/ (not through tmp/) is taken once it
// stops changing, never half written.
TEST_F(Moved, AFileWrittenInPlaceIsTakenOnceComplete)
{
    host_->openStores();
    const QByteArray message = mailMessage(u"<inplace@x>"_s, u"Writer <w@x>"_s, u"In place"_s, "body");
    QFile file(root() + u"/new/1700000100.M1P1Q1.writer"_s);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered));
    const qsizetype half = message.indexOf("Subject");
    for (const QByteArray &part : {QByteArray(), message.left(half), message.mid(half, 20)}) {
        file.write(part);
        host_->rescan(account_);
        EXPECT_EQ(account_->inbox()->store()->count(), 0);
    }
    file.write(message.mid(half + 20));
    file.close();
    ASSERT_TRUE(waitFor([&] { return announced_.size() == 1; }));
    const auto taken = host_->messageWithMessageID(u"<inplace@x>"_s);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->sender(), u"Writer <w@x>"_s);
    EXPECT_EQ(taken->headerData() + taken->bodyData(), message);
    EXPECT_EQ(logged(u"not a mail message"_s), 0);
}

// A sender folded over many lines is found whole (its address comes last),
// so the lists decide; one cut by the host's header limit is unknown, never
// a part that may name someone else.
TEST_F(Moved, ASenderOfAnyLengthTheHostHoldsIsFoundWhole)
{
    start();
    QByteArray folded = "From: ";
    while (folded.size() < 100 * 1024)
        folded += "Very Long Display Name Of A Sender\r\n ";
    folded += "<bulk@spam.example>\r\n";
    const QByteArray rest = "Subject: Offer\r\nMessage-ID: <folded@spam.example>\r\n\r\nBuy";
    deliver(u"INBOX"_s, folded + rest);

    // Cut inside its From field: the address that the cut leaves is not the
    // sender's.
    QByteArray cut = "Message-ID: <cut@spam.example>\r\nFrom: ";
    while (cut.size() < MFMessage::kHeaderLimit - 40)
        cut += "Name\r\n ";
    cut += "<friend@example.org";
    cut += QByteArray(MFMessage::kHeaderLimit - cut.size(), 'x') + ".evil.example>\r\n\r\nBuy";
    deliver(u"INBOX"_s, cut);

    ASSERT_TRUE(waitFor([&] { return received(kQVPluginDidReceiveNewMessageNotification).size() == 2; }));
    for (const auto &request : received(kQVPluginDidReceiveNewMessageNotification)) {
        if (request.stringValue(u"MessageID"_s) == u"<folded@spam.example>"_s) {
            EXPECT_EQ(request.stringValue(u"Address"_s), u"bulk@spam.example"_s);
            EXPECT_EQ(request.stringValue(u"Domain"_s), u"spam.example"_s);
        } else {
            EXPECT_EQ(request.stringValue(u"MessageID"_s), u"<cut@spam.example>"_s);
            EXPECT_TRUE(request.stringValue(u"Address"_s).isEmpty());
        }
    }
    EXPECT_EQ(logged(u"its sender is unknown"_s), 1);
}

struct RecordCase {
    const char *name;
    QByteArray bytes;
    QSet<QString> names;
    qsizetype damagedLines;
};

TEST(AnnouncedRecord, FilesOfTable)
{
    const QString odd = u"1.M2P3\nQ4%.h\x7fost"_s;
    const RecordCase cases[] = {
        {"names", "qv-mail-host announced 1\na\nb\n", {u"a"_s, u"b"_s}, 0},
        {"escaped", "qv-mail-host announced 1\n" + AnnouncedRecord::encode(odd), {odd}, 0},
        {"torn last line", "qv-mail-host announced 1\na\nb", {u"a"_s}, 1},
        {"not names", "qv-mail-host announced 1\n.hidden\na/b\nc:2,S\n%4\n%zz\n\n", {}, 6},
        {"no first line", "a\n", {u"a"_s}, 0},
        {"not utf-8", "qv-mail-host announced 1\n%FF\n\xfe\n", {}, 2},
    };
    for (const RecordCase &c : cases) {
        const auto contents = AnnouncedRecord::parse(c.bytes);
        EXPECT_TRUE(contents.found) << c.name;
        EXPECT_EQ(contents.names, c.names) << c.name;
        EXPECT_EQ(contents.damagedLines, c.damagedLines) << c.name;
    }
    EXPECT_FALSE(AnnouncedRecord::parse("").found);
}

TEST(AnnouncedRecord, AppendsAfterARewriteAndSaysWhenItCannotWrite)
{
    QTemporaryDir dir;
    AnnouncedRecord record(dir.path() + u"/Mail/Host/announced"_s);
    EXPECT_FALSE(record.load().found);
    EXPECT_FALSE(record.append({u"a"_s}));  // no file to add to yet
    ASSERT_TRUE(record.rewrite({u"a"_s, u"b"_s}));
    ASSERT_TRUE(record.append({u"c"_s}));
    EXPECT_EQ(record.lines(), 4);
    const auto contents = AnnouncedRecord(record.path()).load();
    EXPECT_EQ(contents.names, (QSet<QString>{u"a"_s, u"b"_s, u"c"_s}));
    EXPECT_EQ(contents.damagedLines, 0);

    AnnouncedRecord nowhere(u"/proc/no-such-folder/announced"_s);
    EXPECT_FALSE(nowhere.rewrite({u"a"_s}));
}

}  // namespace
