// What waits for the application: each answer tied to the message it was
// posted for, the application asked to start again when it goes away with
// messages unjudged, and a junk mailbox that cannot be made.
#include "mail_fixture.h"

#include "Maildir.h"
#include "QVMailHandler.h"
#include "QVMailList.h"
#include "QVNotificationProtocol.h"
#include "QVRunningApplications.h"
#include "QVSpamManager.h"

#include <QFile>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace {

const QString kApplication = QString::fromLatin1(QVRunningApplications::kApplicationBundleIdentifier);
const QString kSpammer = u"Offers <deal@spammer.example>"_s;

class Waiting : public MailHostTest {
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
    size_t launchRequests() const { return received(kQVPluginNeedsToLaunchClientNotification).size(); }
    QString spam(int n)
    {
        return deliver(u"INBOX"_s, mailMessage(u"<spam%1@spammer.example>"_s.arg(n), kSpammer, u"Win"_s, "Buy"));
    }

    std::unique_ptr<QVSpamManager> manager_;
};

// A spam reusing the Message-ID of a ham that was judged (no answer: not
// spam) and is still in the inbox, read or not: the spam goes, every time,
// and the ham stays.
TEST_F(Waiting, ASpamSharingTheMessageIDOfAJudgedHamIsMovedAndTheHamIsNot)
{
    start();
    struct Case {
        const char *name;
        bool hamRead;
    };
    const Case cases[] = {{"the ham read", true}, {"the ham unread", false}, {"again, read", true}};
    int round = 0;
    for (const Case &c : cases) {
        const QString id = u"<weekly-%1@lists.example.org>"_s.arg(round);
        deliver(u"INBOX"_s, mailMessage(id, u"List <list@lists.example.org>"_s, u"Weekly"_s, "Hello list\r\n"));
        ASSERT_TRUE(waitFor([&] { return posted() == size_t(2 * round + 1); })) << c.name;
        settle();  // judged: not spam, so nothing comes back
        if (c.hamRead) {
            const auto message = host_->messageWithMessageID(id);
            ASSERT_TRUE(message) << c.name;
            ASSERT_TRUE(host_->setRead(message, true)) << c.name;
        }
        deliver(u"INBOX"_s, mailMessage(id, kSpammer, u"Win"_s, "Buy now\r\n"));
        ASSERT_TRUE(waitFor([&] { return inJunk() == round + 1; })) << c.name;
        settle();
        EXPECT_EQ(inJunk(), round + 1) << c.name;
        // The inbox holds the hams, each where the user left it.
        const auto inbox = account_->inbox()->store()->copyOfAllMessages();
        ASSERT_EQ(inbox.size(), round + 1) << c.name;
        for (const auto &object : inbox)
            EXPECT_EQ(QVObjC::cast<QVMailHost::MFMessage>(object)->subject(), u"Weekly"_s) << c.name;
        ++round;
    }
}

// The application dies with verdicts waiting and no more mail comes: the
// plug-in asks for it to be started (the launch agent's road), and once it
// runs the waiting messages are judged.
TEST_F(Waiting, TheApplicationGoneWithVerdictsWaitingIsAskedToStartAgain)
{
    start();
    spam(0);
    ASSERT_TRUE(waitFor([&] { return inJunk() == 1; }));
    // Gone with all judged: nobody is asked to start it.
    manager_.reset();
    QVRunningApplications::releaseBundleIdentifier(kApplication);
    ownsApplicationName_ = false;
    settle(QVMailHandler::kRelaunchFirstMs * 2 + 500);
    EXPECT_EQ(launchRequests(), 0u);
    startApplication();
    ASSERT_TRUE(QVRunningApplications::claimBundleIdentifier(kApplication));
    ownsApplicationName_ = true;
    settle();

    // Requests it never judged: it died before them.
    manager_.reset();
    for (int n = 1; n <= 3; ++n)
        spam(n);
    ASSERT_TRUE(waitFor([&] { return posted() == 4; }));
    QVRunningApplications::releaseBundleIdentifier(kApplication);
    ownsApplicationName_ = false;
    // The launch agent's part: it starts the application when asked.
    ASSERT_TRUE(waitFor([&] { return launchRequests() > 0; }, 5000));
    startApplication();
    ASSERT_TRUE(QVRunningApplications::claimBundleIdentifier(kApplication));
    ownsApplicationName_ = true;
    ASSERT_TRUE(waitFor([&] { return inJunk() == 4; }));
    const size_t asked = launchRequests();
    settle(QVMailHandler::kRelaunchFirstMs * 2 + 500);
    EXPECT_EQ(launchRequests(), asked);  // running again: no more asking
}

// A junk mailbox that cannot be made or written: the moves wait and are
// done once it can, and the failure is logged once, not at every try.
TEST_F(Waiting, AJunkMailboxThatCannotBeUsedIsLoggedOnce)
{
    const QString log =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/Quorvane/Logs/QVMailPlugin.log"_s;
    const QString folder = root() + u"/.Quorvane"_s;
    struct Case {
        const char *name;
        QString blocker;  // a file where a folder belongs
        QByteArray failure;  // the line logged once
    };
    const Case cases[] = {
        {"its name taken", folder, "Could not find the spam folder"},
        {"its cur/ a file", folder + u"/cur"_s, "Could not move"},
    };
    // What each try may log: once at most.
    const char *const tries[] = {"Creating the spam folder", "Could not find the spam folder", "with result: NO",
                                 "Could not move"};
    start();
    int n = 0;
    for (const Case &c : cases) {
        QFile::rename(c.blocker, c.blocker + u".kept"_s);
        QFile blocker(c.blocker);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)) << c.name;
        blocker.close();
        const qint64 before = QFileInfo(log).size();
        const QString file = spam(++n);
        ASSERT_TRUE(waitFor([&] { return received(kQVClientDidDetermineSpamNotification).size() == size_t(n); }));
        settle(2500);  // several tries
        EXPECT_TRUE(QFile::exists(file)) << c.name;
        QFile lines(log);
        ASSERT_TRUE(lines.open(QIODevice::ReadOnly));
        lines.seek(before);
        const QByteArray written = lines.readAll();
        EXPECT_EQ(written.count(c.failure), 1) << c.name << "\n" << written.toStdString();
        for (const char *line : tries)
            EXPECT_LE(written.count(line), 1) << c.name << "\n" << written.toStdString();

        ASSERT_TRUE(QFile::remove(c.blocker));
        QFile::rename(c.blocker + u".kept"_s, c.blocker);
        ASSERT_TRUE(waitFor([&] { return inJunk() == n; }, 15'000)) << c.name;
    }
}

}  // namespace
