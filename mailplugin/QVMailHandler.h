// The plug-in's core inside the mail host: submits every new unread inbox
// message to the application for a verdict, and moves messages into or out
// of the account's junk mailbox "Quorvane" when the application answers.
// Host objects are reached through the object runtime only.
#pragma once

#include "QVObjectRuntime.h"
#include "QVJunkRecord.h"
#include "QVPendingAnswers.h"
#include "QVPostedRecord.h"
#include "QVRetryQueue.h"

#include <QObject>
#include <QHash>
#include <QTimer>
#include <QVariantMap>

#include <functional>

class QDBusServiceWatcher;

struct QVDistributedNotification;
struct QVNotification;

class QVMailHandler final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QVMailHandler)

public:
    static QVMailHandler *defaultHandler();
    static void shutDownPluginMail();

    // The sender's bare address: between the first "<" and the next ">",
    // the rest after "<" without ">", the whole text without "<".
    static QString addressFromSender(const QString &sender);
    // The part of that address after its first "@", or "".
    static QString domainFromSender(const QString &sender);

    // A header longer than this is cut here, so that a message without a
    // header end cannot make a post that the bus refuses.
    static constexpr qsizetype kHeaderLimit = 256 * 1024;

    // Header bytes (at most kHeaderLimit) followed by at most `bodyLimit`
    // body bytes.
    static QByteArray messageData(const QVObjC::id &message, qsizetype bodyLimit);
    // {"Message", "MessageID", "Address", "Domain"}, ended by the first
    // missing value. Empty when the message's file cannot be read now.
    static QVariantMap messageUserInfo(const QVObjC::id &message, qsizetype bodyLimit);
    // The Message-ID as it travels: one that the bus or the application
    // cannot carry (a NUL, more than kLongestMessageID characters) is
    // replaced by a digest of itself, so that its answer still comes back.
    static QString travellingMessageID(const QString &messageID);
    static constexpr qsizetype kLongestMessageID = 64 * 1024;

    // `junkRecordPath`: where the fingerprints of the messages moved into a
    // junk mailbox are kept (QVJunkRecord); `postedRecordPath`: where the
    // messages posted for a verdict and not yet finished are kept
    // (QVPostedRecord).
    explicit QVMailHandler(const QString &junkRecordPath = QVJunkRecord::defaultPath(),
                           const QString &postedRecordPath = QVPostedRecord::defaultPath());
    ~QVMailHandler() override;

    void subscribeForNotifications();
    void unsubscribeForNotifications();

    // Asks the launch agent to start the application when it is not
    // running, then gives it one second.
    void launchCore();

    bool isInboxMessage(const QVObjC::id &message) const;
    bool isMessageInQuorvaneFolder(const QVObjC::id &message) const;
    // An unread inbox message: one that is submitted.
    bool isWaitingForVerdict(const QVObjC::id &message) const;
    QVObjC::id quorvaneMailboxForAccount(const QVObjC::id &account);
    QVObjC::id inboxMailboxForAccount(const QVObjC::id &account) const;
    QVObjC::id availableMessageViewer() const;

    // Remembers a message posted for an answer (the user info as posted):
    // only a remembered message is moved by an answer.
    // `digest`: the fingerprint of userInfo when the caller has it already.
    void rememberRequest(QVPendingAnswers::Kind kind, const QVObjC::id &message, const QVariantMap &userInfo,
                         QByteArray digest = QByteArray());
    // Posts a request; a post the bus does not take is logged.
    static bool post(const char *notification, const QVariantMap &userInfo = {});

    bool moveMessageToQuorvaneFolder(const QVObjC::id &message);
    bool moveMessageToInbox(const QVObjC::id &message);
    bool removeAllMessagesFromQuorvaneFolderForAccount(const QVObjC::id &account);

    void messageStoreDidAddMessages(const QVNotification &notification);
    void monitoredActivityStarted(const QVNotification &) {}
    void monitoredActivityEnded(const QVNotification &) {}
    void spamDetectedNotification(const QVDistributedNotification &notification);
    void letterBlockedNotification(const QVDistributedNotification &notification);
    void letterUnblockedNotification(const QVDistributedNotification &notification);
    void messageDroppedNotification(const QVDistributedNotification &notification);

    // How long a request that the application dropped waits to be posted
    // again (in place of the dropped one).
    static constexpr int kRepostDelayMs = 1000;
    // When the application goes away with messages unjudged, the launch
    // agent is asked to start it again after this, then less and less often
    // while it stays away.
    static constexpr int kRelaunchFirstMs = 1000;
    static constexpr int kRelaunchCeilingMs = 60'000;

private:
    using Destination = QVRetry::Destination;
    // Whether the host moved the message; without a viewer the result comes
    // later on the global queue, and a failure is retried from there.
    // `previous`: the failed try this one repeats.
    bool moveMessage(const QVObjC::id &message, Destination destination, const QByteArray &fingerprint,
                     const QVRetry *previous = nullptr);
    void moved(const QVRetry &move, bool success);
    void processAddedMessages(const QVariantMap &userInfo);
    enum class Submission { Posted, Rescued, Unreadable, NotPosted };
    // Posts a new message for a verdict, unless it is a copy of one moved
    // into the junk mailbox. `leftOverOnly`: only when it is one that the
    // last run posted and never saw finished.
    Submission submit(const QVObjC::id &message, bool leftOverOnly = false);
    // Of these messages, those that may be left over from the last run are
    // looked at soon (resumeLeftOvers), once each.
    void collectLeftOvers(const QVObjC::ObjectList &messages);
    void resumeLeftOvers();
    // Posts the message again under the identifier of its first post.
    bool repost(const QVObjC::id &message, const QString &travellingID);
    // The message the answer is for, after logging; null when no message
    // posted under that Message-ID waits for it.
    QVPendingAnswers::Answer answeredMessage(const QVDistributedNotification &notification, const QString &logFormat,
                                             QVPendingAnswers::Kind kind,
                                             const std::function<bool(const QVObjC::id &)> &waiting);

    void schedule(QVRetry retry);
    void runRetries();
    void armRetryTimer();
    bool stillWanted(const QVRetry &retry) const;
    static QByteArray fingerprint(const QVariantMap &userInfo);

    // The application came (back): what it had not judged is posted again.
    void applicationAppeared();
    // It went away: while messages wait for its verdicts, it is asked to
    // start again.
    void applicationVanished();
    void relaunchIfWaiting();
    bool verdictsWaiting() const;

    QVPendingAnswers pending_;
    QVJunkRecord junk_;
    QVPostedRecord posted_;
    QVObjC::ObjectList leftOverCandidates_;
    bool resumeScheduled_ = false;  // once per load: then the left-overs are forgotten
    QVRetryQueue retries_;
    QTimer retryTimer_;
    bool answeringVerdict_ = false;
    // Accounts whose junk mailbox could not be found or made, with when it
    // was last tried.
    QHash<const QVObjC::Object *, qint64> missingJunk_;
    QDBusServiceWatcher *applicationWatcher_ = nullptr;
    bool applicationRunning_ = false;  // its bus name is owned
    // Verdict requests numbered above this were posted after the
    // application last appeared.
    quint64 postedBeforeApplication_ = 0;
    QTimer relaunchTimer_;
    int relaunchDelayMs_ = kRelaunchFirstMs;
};
