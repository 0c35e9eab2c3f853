// Messages the plug-in posted for a verdict when the mail host ended before
// the answer came (the application answering nothing): the host never
// announces them again, so the plug-in's own record has them posted once
// more at its next load, if they are still unread in an inbox, and never a
// different message that took their Message-ID. A message judged not spam
// (no answer) is not posted again once the application ran for the grace
// after its post.
#include "mail_fixture.h"

#include "Maildir.h"
#include "QVMailList.h"
#include "QVNotificationProtocol.h"
#include "QVPostedRecord.h"
#include "QVRunningApplications.h"
#include "QVSpamManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString kApplication = QString::fromLatin1(QVRunningApplications::kApplicationBundleIdentifier);

const QString kSpammer = u"Offers <deal@spammer.example>"_s;
const QString kFriend = u"Ann <ann@friend.example>"_s;

class Resume : public MailHostTest {
protected:
    void SetUp() override
    {
        QFile::remove(QVPostedRecord::defaultPath());
        MailHostTest::SetUp();
    }
    void TearDown() override
    {
        setGrace(QVPostedRecord::kDefaultGrace);
        manager_.reset();
        MailHostTest::TearDown();
    }
    // For the loaded plug-in, from its next post on.
    static void setGrace(std::chrono::milliseconds grace)
    {
        QVObjC::sendClass(QVObjC::NSClassFromString(u"QVQuorvanePluginMailCore"_s), u"setVerdictGraceForTesting:"_s,
                          qint64(grace.count()));
    }
    // The entries of the plug-in's record of posts not yet finished.
    static std::vector<QByteArray> recorded()
    {
        QFile file(QVPostedRecord::defaultPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QVPostedRecord::parse(file.readAll(), QVPostedRecord::kDefaultCapacity).keys;
    }
    // The application, answering from here on.
    void startApplication()
    {
        manager_ = makeManager(false);
        manager_->blackList()->addItem(u"spammer.example"_s);
    }
    QString inbox(const char *folder) const { return root() + u'/' + QLatin1String(folder); }
    qsizetype inJunk() const { return filesIn(root() + u"/.Quorvane/cur"_s).size(); }
    // How often each Message-ID was posted for a verdict.
    int postsOf(const QString &messageID) const
    {
        int count = 0;
        for (const auto &n : received(kQVPluginDidReceiveNewMessageNotification))
            count += n.stringValue(QString::fromLatin1(kQVUserInfoMessageIDKey)) == messageID;
        return count;
    }
    QString deliverFrom(const QString &sender, const QString &messageID, const QByteArray &body = "Hello\r\n")
    {
        return deliver(u"INBOX"_s, mailMessage(messageID, sender, u"Subject"_s, body));
    }
    // The host ends with no verdict come back and starts again over the same
    // folders and Library; `whileDown` runs in between.
    void restartHost(const std::function<void()> &whileDown = {})
    {
        viewer_.reset();
        account_.reset();
        host_.reset();
        if (whileDown)
            whileDown();
        host_ = std::make_unique<QVMailHost::MailHost>(library());
        account_ = host_->addAccount(u"Work"_s, root());
        ASSERT_TRUE(account_);
        ASSERT_EQ(host_->loadBundles(), 1);
        // The program opens its inboxes before its first viewer makes the
        // plug-in's handler, so the handler never sees the opening batch.
        if (viewerFirst_)
            viewer_ = host_->newViewer();
        host_->openStores();
        if (!viewerFirst_)
            viewer_ = host_->newViewer();
        viewer_->setSelection(account_->inbox(), {});
    }
    void judgedOnceAfterTheHostEnds();

    std::unique_ptr<QVSpamManager> manager_;
    bool viewerFirst_ = true;
};

// Posted, no answer, the host ends: each still unread in the inbox is judged
// once at the next start and the spam among them is moved; one the user
// read, filed or deleted meanwhile is not posted again.
void Resume::judgedOnceAfterTheHostEnds()
{
    start();  // the application's name is owned, but nothing answers
    struct Case {
        QString messageID;
        QString sender;
        enum { Left, Read, Filed, Deleted } whileDown;
        int postsAfter;
        const char *endsIn;  // folder below the Maildir, or nullptr when deleted
    };
    const Case cases[] = {
        {u"<spam-1@spammer.example>"_s, kSpammer, Case::Left, 1, ".Quorvane/cur"},
        {u"<spam-2@spammer.example>"_s, kSpammer, Case::Left, 1, ".Quorvane/cur"},
        {u"<ham@friend.example>"_s, kFriend, Case::Left, 1, "new"},
        {u"<read@spammer.example>"_s, kSpammer, Case::Read, 0, "cur"},
        {u"<filed@spammer.example>"_s, kSpammer, Case::Filed, 0, ".Archive/cur"},
        {u"<deleted@spammer.example>"_s, kSpammer, Case::Deleted, 0, nullptr},
    };
    std::vector<QString> files;
    for (const Case &each : cases)
        files.push_back(deliverFrom(each.sender, each.messageID));
    ASSERT_TRUE(
        waitFor([&] { return received(kQVPluginDidReceiveNewMessageNotification).size() == std::size(cases); }));
    settle(200);

    restartHost([&] {
        clearReceived();
        ASSERT_TRUE(Maildir::createMailbox(root(), u"Archive"_s));
        for (size_t i = 0; i < std::size(cases); ++i) {
            const QString name = QFileInfo(files[i]).fileName();
            switch (cases[i].whileDown) {
            case Case::Left: break;
            case Case::Read: ASSERT_TRUE(QFile::rename(files[i], inbox("cur/") + name + u":2,S"_s)); break;
            case Case::Filed: ASSERT_TRUE(QFile::rename(files[i], inbox(".Archive/cur/") + name + u":2,"_s)); break;
            case Case::Deleted: ASSERT_TRUE(QFile::remove(files[i])); break;
            }
        }
        startApplication();
    });
    ASSERT_TRUE(waitFor([&] { return inJunk() == 2; }));
    settle(1000);
    for (const Case &each : cases) {
        EXPECT_EQ(postsOf(each.messageID), each.postsAfter) << each.messageID;
        if (!each.endsIn)
            continue;
        const auto message = host_->messageWithMessageID(each.messageID);
        ASSERT_TRUE(message) << each.messageID;
        EXPECT_TRUE(QFileInfo(message->path()).path().endsWith(QLatin1String(each.endsIn)))
            << each.messageID << " is in " << message->path();
    }
    EXPECT_EQ(inJunk(), 2);

    // Judged and moved: not posted again at a later start.
    clearReceived();
    restartHost();
    settle(1000);
    EXPECT_EQ(postsOf(cases[0].messageID), 0);
    EXPECT_EQ(postsOf(cases[1].messageID), 0);
    EXPECT_EQ(inJunk(), 2);
}

TEST_F(Resume, MessagesPostedWithoutAVerdictAreJudgedOnceAfterTheHostEnds)
{
    judgedOnceAfterTheHostEnds();
}

TEST_F(Resume, MessagesPostedWithoutAVerdictAreJudgedOnceWhenTheHostOpensItsInboxesBeforeItsViewer)
{
    viewerFirst_ = false;
    judgedOnceAfterTheHostEnds();
}

// Another message that carries the Message-ID of one left without a verdict
// (forged, or a different copy the user had read) is not posted in its
// place: the posted bytes differ.
TEST_F(Resume, AnotherMessageUnderTheMessageIDOfOneLeftOverIsNotPostedForIt)
{
    const QString shared = u"<shared@spammer.example>"_s;
    const QString other = deliver(u"INBOX"_s, mailMessage(shared, kSpammer, u"Other"_s, "Another body\r\n"), u"S"_s);
    start();
    ASSERT_TRUE(waitForMessage(shared));
    const QString posted = deliverFrom(kSpammer, shared);
    ASSERT_TRUE(waitFor([&] { return received(kQVPluginDidReceiveNewMessageNotification).size() == 1; }));
    settle(200);

    restartHost([&] {
        clearReceived();
        ASSERT_TRUE(QFile::remove(posted));
        // Unread again, already announced: only a post of the plug-in's
        // own would judge it.
        ASSERT_TRUE(QFile::rename(other, other.left(other.lastIndexOf(u':')) + u":2,"_s));
        startApplication();
    });
    settle(1500);
    EXPECT_EQ(postsOf(shared), 0);
    EXPECT_EQ(inJunk(), 0);
}

// Judged not spam (no answer) while the application ran for the grace after
// the post: finished, so a later start does not post it again although it
// stays unread in the inbox.
TEST_F(Resume, AHamIsNotPostedAgainOnceTheApplicationRanForTheGraceAfterItsPost)
{
    start();
    setGrace(300ms);
    startApplication();
    const QString ham = u"<ham@friend.example>"_s;
    deliverFrom(kFriend, ham);
    ASSERT_TRUE(waitFor([&] { return postsOf(ham) == 1; }));
    ASSERT_TRUE(waitFor([&] { return recorded().empty(); }));

    restartHost([&] { clearReceived(); });
    settle(1000);
    EXPECT_EQ(postsOf(ham), 0);
    const auto message = host_->messageWithMessageID(ham);
    ASSERT_TRUE(message);
    EXPECT_TRUE(QFileInfo(message->path()).path().endsWith(u"/new"_s)) << message->path();
}

// The host ends within the grace: the message is posted again once at the
// next start, and that post starts its grace again.
TEST_F(Resume, AMessageWhoseGraceHadNotPassedIsPostedAgainOnce)
{
    start();
    setGrace(10min);
    startApplication();
    const QString ham = u"<ham@friend.example>"_s;
    deliverFrom(kFriend, ham);
    ASSERT_TRUE(waitFor([&] { return postsOf(ham) == 1; }));
    EXPECT_EQ(recorded().size(), 1U);

    restartHost([&] {
        clearReceived();
        setGrace(300ms);
    });
    ASSERT_TRUE(waitFor([&] { return postsOf(ham) == 1; }));
    ASSERT_TRUE(waitFor([&] { return recorded().empty(); }));
    settle(500);
    EXPECT_EQ(postsOf(ham), 1);

    clearReceived();
    restartHost();
    settle(1000);
    EXPECT_EQ(postsOf(ham), 0);
}

// While the application's name is not on the bus its verdicts cannot come:
// the grace waits for it.
TEST_F(Resume, TheGraceDoesNotRunWhileTheApplicationIsAbsent)
{
    start(false);
    setGrace(300ms);
    const QString ham = u"<ham@friend.example>"_s;
    deliverFrom(kFriend, ham);
    ASSERT_TRUE(waitFor([&] { return postsOf(ham) == 1; }));
    settle(1500);
    EXPECT_EQ(recorded().size(), 1U);

    // It comes: the message is posted again and, with nothing answered,
    // finished after the grace.
    ownsApplicationName_ = QVRunningApplications::claimBundleIdentifier(kApplication);
    ASSERT_TRUE(ownsApplicationName_);
    ASSERT_TRUE(waitFor([&] { return recorded().empty(); }));
    clearReceived();
    restartHost();
    settle(1000);
    EXPECT_EQ(postsOf(ham), 0);
}

// A damaged record is set aside with a log line; mail still flows.
TEST_F(Resume, ADamagedRecordIsSetAsideAndMailStillFlows)
{
    start();
    deliverFrom(kSpammer, u"<before@spammer.example>"_s);
    ASSERT_TRUE(waitFor([&] { return received(kQVPluginDidReceiveNewMessageNotification).size() == 1; }));
    settle(200);
    const QString path = QVPostedRecord::defaultPath();
    restartHost([&] {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(QVPostedRecord::kMagic) + QByteArray(QVPostedRecord::kOperationSize, '?'));
        file.close();
        startApplication();
    });
    EXPECT_TRUE(QFile::exists(path + u".damaged"_s));
    deliverFrom(kSpammer, u"<after@spammer.example>"_s);
    EXPECT_TRUE(waitFor([&] { return inJunk() == 1; }));
}

}  // namespace
