// A spam the plug-in moved into junk and the user (or another program) took
// out again is never sent back, however the copy comes back: much later
// than its junk file goes, across restarts of the mail host and the
// application, or away for a while and put back.
#include "mail_fixture.h"

#include "Maildir.h"
#include "QVMailList.h"
#include "QVNotificationProtocol.h"
#include "QVSpamManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

const QString kSpammer = u"Offers <deal@spammer.example>"_s;

class Rescue : public MailHostTest {
protected:
    void SetUp() override
    {
        MailHostTest::SetUp();
        startApplication();
    }
    void TearDown() override
    {
        manager_.reset();
        MailHostTest::TearDown();
    }
    void startApplication()
    {
        manager_ = makeManager(false);
        manager_->blackList()->addItem(u"spammer.example"_s);
    }
    QString junkCur() const { return root() + u"/.Quorvane/cur"_s; }
    qsizetype inJunk() const { return filesIn(junkCur()).size(); }
    size_t posted() const { return received(kQVPluginDidReceiveNewMessageNotification).size(); }

    // A spam delivered and moved into junk by its verdict: its junk file.
    QString spamInJunk(const QString &messageID)
    {
        const qsizetype before = inJunk();
        deliver(u"INBOX"_s, mailMessage(messageID, kSpammer, u"Win"_s, "Buy now\r\n"));
        if (!waitFor([&] { return inJunk() == before + 1; }))
            return {};
        for (const QString &name : filesIn(junkCur())) {
            QFile file(junkCur() + u'/' + name);
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(messageID.toUtf8()))
                return file.fileName();
        }
        return {};
    }
    // A copy of the file, written into the inbox as a new message.
    QString copyIntoInbox(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return deliver(u"INBOX"_s, file.readAll());
    }
    // The mail host quits and starts again over the same folders and
    // Library; `whileDown` runs in between.
    void restartHost(const std::function<void()> &whileDown = {})
    {
        viewer_.reset();
        host_.reset();
        if (whileDown)
            whileDown();
        host_ = std::make_unique<QVMailHost::MailHost>(library());
        account_ = host_->addAccount(u"Work"_s, root());
        ASSERT_TRUE(account_);
        ASSERT_EQ(host_->loadBundles(), 1);
        viewer_ = host_->newViewer();
        host_->openStores();
        viewer_->setSelection(account_->inbox(), {});
    }

    std::unique_ptr<QVSpamManager> manager_;
};

// The copy comes back at once, its junk file is deleted long after (an
// IMAP client that purges later): held unjudged all the while, and not
// judged once its twin has left.
TEST_F(Rescue, ACopyWhoseJunkFileIsDeletedMuchLaterIsNeverJudged)
{
    start();
    const QString inJunkFile = spamInJunk(u"<late@spammer.example>"_s);
    ASSERT_FALSE(inJunkFile.isEmpty());
    ASSERT_EQ(posted(), 1u);
    const QString back = copyIntoInbox(inJunkFile);
    ASSERT_TRUE(waitFor([&] { return account_->inbox()->store()->count() == 1; }));
    settle(4500);  // longer than any deadline: it is still held
    EXPECT_EQ(posted(), 1u);
    EXPECT_TRUE(QFile::exists(back));
    ASSERT_TRUE(QFile::remove(inJunkFile));
    ASSERT_TRUE(waitFor([&] { return inJunk() == 0; }));
    settle(1000);
    EXPECT_EQ(posted(), 1u);
    EXPECT_TRUE(QFile::exists(back));
}

// The plug-in's record outlives the host and the application: a copy taken
// out while both were down, or after they started again, stays out.
TEST_F(Rescue, ARescueHoldsAcrossRestartsOfTheHostAndTheApplication)
{
    start();
    const QString first = spamInJunk(u"<restart-1@spammer.example>"_s);
    const QString second = spamInJunk(u"<restart-2@spammer.example>"_s);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    ASSERT_EQ(posted(), 2u);

    // Taken out while nothing runs: a copy written, the junk file deleted.
    QString firstBack;
    manager_.reset();
    restartHost([&] {
        firstBack = copyIntoInbox(first);
        QFile::remove(first);
    });
    startApplication();
    ASSERT_TRUE(waitFor([&] { return account_->inbox()->store()->count() == 1; }));
    // Taken out after both started again, its junk file deleted later.
    const QString secondBack = copyIntoInbox(second);
    ASSERT_TRUE(waitFor([&] { return account_->inbox()->store()->count() == 2; }));
    settle(500);
    ASSERT_TRUE(QFile::remove(second));
    settle(1000);
    EXPECT_EQ(posted(), 2u);
    EXPECT_TRUE(QFile::exists(firstBack));
    EXPECT_TRUE(QFile::exists(secondBack));
    EXPECT_EQ(inJunk(), 0);

    // And once more after another start, which announces the unread inbox.
    restartHost();
    settle(1000);
    EXPECT_EQ(posted(), 2u);
    EXPECT_EQ(inJunk(), 0);

    // New spam is judged as ever.
    ASSERT_FALSE(spamInJunk(u"<after@spammer.example>"_s).isEmpty());
    EXPECT_EQ(posted(), 3u);
}

// A rescued file that another program keeps away for a while (longer than
// the host's two scans) and puts back is the same message again.
TEST_F(Rescue, ARescuedCopyAwayForAWhileAndPutBackIsNotJudgedAgain)
{
    start();
    const QString inJunkFile = spamInJunk(u"<away@spammer.example>"_s);
    ASSERT_FALSE(inJunkFile.isEmpty());
    const QString back = copyIntoInbox(inJunkFile);
    ASSERT_TRUE(QFile::remove(inJunkFile));
    ASSERT_TRUE(waitFor([&] { return account_->inbox()->store()->count() == 1; }));
    settle(500);
    const QString away = dir_.path() + u"/away"_s;
    ASSERT_TRUE(QFile::rename(back, away));
    ASSERT_TRUE(waitFor([&] { return account_->inbox()->store()->count() == 0; }));
    settle(500);
    ASSERT_TRUE(QFile::rename(away, back));
    ASSERT_TRUE(waitFor([&] { return account_->inbox()->store()->count() == 1; }));
    settle(1000);
    EXPECT_EQ(posted(), 1u);
    EXPECT_TRUE(QFile::exists(back));
    EXPECT_EQ(inJunk(), 0);
}

// Unblocked (moved back by the plug-in) and announced again: the user's
// "not spam" stands, it is not judged back into junk.
TEST_F(Rescue, AnUnblockedMessageIsNotJudgedBackIntoJunk)
{
    manager_ = makeManager(true);  // reports and revocations succeed
    manager_->blackList()->addItem(u"spammer.example"_s);
    start();
    const QString inJunkFile = spamInJunk(u"<unblocked@spammer.example>"_s);
    ASSERT_FALSE(inJunkFile.isEmpty());
    const auto message = host_->messageWithMessageID(u"<unblocked@spammer.example>"_s);
    ASSERT_TRUE(message);
    ASSERT_TRUE(host_->setRead(message, false));
    viewer_->setSelection(account_->mailboxWithPath(u"Quorvane"_s), {message});
    const auto segment = pluginSegment(0);
    ASSERT_TRUE(segment);
    segment->perform(segment);
    ASSERT_TRUE(waitFor([&] { return message->currentMailbox()->accountRelativePath() == u"INBOX"_s; }));
    restartHost();
    settle(1000);
    EXPECT_EQ(posted(), 1u);
    EXPECT_EQ(inJunk(), 0);
}

}  // namespace
