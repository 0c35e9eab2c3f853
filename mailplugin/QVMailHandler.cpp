#include "QVMailHandler.h"

#include "QVDistributedNotificationCenter.h"
#include "QVLogger.h"
#include "QVNotificationCenter.h"
#include "QVNotificationProtocol.h"
#include "QVRunningApplications.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QDateTime>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <iterator>

using QVObjC::id;
using QVObjC::ObjectList;

namespace {

const QString kJunkMailboxName = QStringLiteral("Quorvane");
const QString kMessageIDKey = QString::fromLatin1(kQVUserInfoMessageIDKey);

QVMailHandler *sharedHandler = nullptr;

// How often a junk mailbox that could not be made is asked for again.
constexpr qint64 kJunkRetryMs = 1000;

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QVObjC::Class *mailClass(const char *name)
{
    return QVObjC::NSClassFromString(QString::fromLatin1(name));
}

QString text(const id &object, const char *selector)
{
    return QVObjC::send<QString>(object, QString::fromLatin1(selector));
}

id object(const id &receiver, const char *selector)
{
    return QVObjC::send<id>(receiver, QString::fromLatin1(selector));
}

QString describe(const id &object)
{
    return object ? text(object, "description") : QStringLiteral("(null)");
}

// The message's entry in the record of posts not yet finished.
QByteArray postedKey(const id &message, const QByteArray &fingerprint)
{
    return QVPostedRecord::key(QVMailHandler::travellingMessageID(text(message, "messageID")), fingerprint);
}

bool isJunkMailbox(const id &mailbox)
{
    return mailbox && text(mailbox, "accountRelativePath").compare(kJunkMailboxName, Qt::CaseInsensitive) == 0;
}

}  // namespace

QVMailHandler *QVMailHandler::defaultHandler()
{
    if (!sharedHandler)
        sharedHandler = new QVMailHandler;
    return sharedHandler;
}

void QVMailHandler::shutDownPluginMail()
{
    delete std::exchange(sharedHandler, nullptr);
}

QString QVMailHandler::addressFromSender(const QString &sender)
{
    const qsizetype open = sender.indexOf(u'<');
    if (open < 0)
        return sender;
    const qsizetype close = sender.indexOf(u'>', open + 1);
    return close < 0 ? sender.mid(open + 1) : sender.mid(open + 1, close - open - 1);
}

QString QVMailHandler::domainFromSender(const QString &sender)
{
    const QString address = addressFromSender(sender);
    const qsizetype at = address.indexOf(u'@');
    return at < 0 ? QStringLiteral("") : address.mid(at + 1);
}

QByteArray QVMailHandler::messageData(const id &message, qsizetype bodyLimit)
{
    // Null when the file cannot be read now (another program moved it): a
    // message is never posted without its bytes.
    QByteArray bytes = QVObjC::send<QByteArray>(message, QStringLiteral("headerData"));
    if (bytes.isEmpty())
        return {};
    if (bytes.size() > kHeaderLimit)
        bytes.truncate(kHeaderLimit);
    // Only the bytes that are posted are read, where the host can do that.
    const QString limited = QStringLiteral("bodyDataWithLimit:");
    const QByteArray body = QVObjC::respondsToSelector(message, limited)
        ? QVObjC::send<QByteArray>(message, limited, qint64(bodyLimit))
        : QVObjC::send<QByteArray>(message, QStringLiteral("bodyData"));
    if (body.isNull())
        return {};
    bytes.append(QByteArrayView(body).first(std::min(body.size(), bodyLimit)));
    return bytes;
}

QString QVMailHandler::travellingMessageID(const QString &messageID)
{
    if (messageID.size() <= kLongestMessageID && !messageID.contains(QChar(0)))
        return messageID;
    const QByteArray digest = QCryptographicHash::hash(messageID.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("<%1@message-id.quorvane.invalid>").arg(QString::fromLatin1(digest));
}

QVariantMap QVMailHandler::messageUserInfo(const id &message, qsizetype bodyLimit)
{
    const QByteArray bytes = messageData(message, bodyLimit);
    if (bytes.isNull())
        return {};
    const QString sender = text(message, "sender");
    const QString messageID = travellingMessageID(text(message, "messageID"));
    const QVariant values[] = {
        bytes,
        messageID.isNull() ? QVariant() : QVariant(messageID),
        sender.isNull() ? QVariant() : QVariant(addressFromSender(sender)),
        sender.isNull() ? QVariant() : QVariant(domainFromSender(sender)),
    };
    const char *const keys[] = {kQVUserInfoMessageKey, kQVUserInfoMessageIDKey, kQVUserInfoAddressKey,
                                kQVUserInfoDomainKey};
    QVariantMap userInfo;
    for (size_t i = 0; i < std::size(values) && values[i].isValid(); ++i)
        userInfo.insert(QString::fromLatin1(keys[i]), values[i]);
    return userInfo;
}

QVMailHandler::QVMailHandler(const QString &junkRecordPath, const QString &postedRecordPath)
    : junk_(junkRecordPath), posted_(postedRecordPath)
{
    junk_.load();
    posted_.load();
    auto &center = QVNotificationCenter::defaultCenter();
    center.addObserver(this, QStringLiteral("MessageStoreMessagesAdded_inMainThread_"), nullptr,
                       [this](const QVNotification &n) { messageStoreDidAddMessages(n); });
    center.addObserver(this, QStringLiteral("MonitoredActivityStarted_inMainThread_"), nullptr,
                       [this](const QVNotification &n) { monitoredActivityStarted(n); });
    center.addObserver(this, QStringLiteral("MonitoredActivityEnded_inMainThread_"), nullptr,
                       [this](const QVNotification &n) { monitoredActivityEnded(n); });
    subscribeForNotifications();
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &QVMailHandler::runRetries);
    // When the application (re)appears on the bus, what it had not judged
    // is posted again: a crash loses its waiting requests.
    // The watcher also keeps whether it runs, so that a batch of new mail
    // does not wait for the bus to be asked.
    const QString application = QString::fromLatin1(QVRunningApplications::kApplicationBundleIdentifier);
    applicationWatcher_ = new QDBusServiceWatcher(application, QDBusConnection::sessionBus(),
                                                  QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(applicationWatcher_, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        applicationRunning_ = true;
        posted_.setApplicationPresent(true);
        relaunchTimer_.stop();
        applicationAppeared();
    });
    connect(applicationWatcher_, &QDBusServiceWatcher::serviceUnregistered, this, &QVMailHandler::applicationVanished);
    relaunchTimer_.setSingleShot(true);
    connect(&relaunchTimer_, &QTimer::timeout, this, &QVMailHandler::relaunchIfWaiting);
    applicationRunning_ = QVRunningApplications::isRunning(application);
    posted_.setApplicationPresent(applicationRunning_);
    launchCore();
    // The host may have opened its inboxes before this handler was made; its
    // opening batch then came unseen.
    if (posted_.hasLeftOvers()) {
        const ObjectList inboxes =
            QVObjC::sendClass<ObjectList>(mailClass("MFMailAccount"), QStringLiteral("inboxMailboxes"));
        for (const id &inbox : inboxes) {
            const id store = QVObjC::sendClass<id>(mailClass("MFMessageStore"),
                                                   QStringLiteral("currentlyAvailableStoreForMailbox:"), inbox);
            if (store)
                collectLeftOvers(QVObjC::send<ObjectList>(store, QStringLiteral("copyOfAllMessages")));
        }
        collectLeftOvers({});
    }
}

QVMailHandler::~QVMailHandler()
{
    unsubscribeForNotifications();
    QVNotificationCenter::defaultCenter().removeObserver(this);
}

void QVMailHandler::subscribeForNotifications()
{
    auto *center = QVDistributedNotificationCenter::defaultCenter();
    center->addObserver(this, QString::fromLatin1(kQVClientDidDetermineSpamNotification),
                        [this](const QVDistributedNotification &n) { spamDetectedNotification(n); });
    center->addObserver(this, QString::fromLatin1(kQVClientDidBlockLetterNotification),
                        [this](const QVDistributedNotification &n) { letterBlockedNotification(n); });
    center->addObserver(this, QString::fromLatin1(kQVClientDidUnblockLetterNotification),
                        [this](const QVDistributedNotification &n) { letterUnblockedNotification(n); });
    center->addObserver(this, QString::fromLatin1(kQVClientDidDropMessageNotification),
                        [this](const QVDistributedNotification &n) { messageDroppedNotification(n); });
}

void QVMailHandler::unsubscribeForNotifications()
{
    QVDistributedNotificationCenter::defaultCenter()->removeObserver(this);
}

void QVMailHandler::launchCore()
{
    if (applicationRunning_)
        return;
    QVDistributedNotificationCenter::defaultCenter()->postNotificationName(
        QString::fromLatin1(kQVPluginNeedsToLaunchClientNotification));
    QThread::msleep(1000);
}

void QVMailHandler::rememberRequest(QVPendingAnswers::Kind kind, const id &message, const QVariantMap &userInfo,
                                    QByteArray digest)
{
    // Copies of one message may stand for each other; different messages
    // under one Message-ID may not.
    if (kind != QVPendingAnswers::Kind::Unblock && digest.isNull())
        digest = fingerprint(userInfo);
    pending_.add(kind, userInfo.value(kMessageIDKey).toString(), message,
                 kind == QVPendingAnswers::Kind::Unblock ? QByteArray() : digest);
}

QByteArray QVMailHandler::fingerprint(const QVariantMap &userInfo)
{
    return QCryptographicHash::hash(userInfo.value(QString::fromLatin1(kQVUserInfoMessageKey)).toByteArray(),
                                    QCryptographicHash::Sha256);
}

bool QVMailHandler::post(const char *notification, const QVariantMap &userInfo)
{
    const QString name = QString::fromLatin1(notification);
    if (QVDistributedNotificationCenter::defaultCenter()->postNotificationName(name, userInfo))
        return true;
    QVLogPlugin(QStringLiteral("*** ERROR: Could not post %1: the session bus did not take it"), name);
    return false;
}

bool QVMailHandler::isInboxMessage(const id &message) const
{
    const id mailbox = object(message, "mailbox");
    if (!mailbox)
        return false;
    const QString uuid = text(mailbox, "uuid");
    const ObjectList inboxes =
        QVObjC::sendClass<ObjectList>(mailClass("MFMailAccount"), QStringLiteral("inboxMailboxes"));
    return std::any_of(inboxes.begin(), inboxes.end(), [&](const id &inbox) { return text(inbox, "uuid") == uuid; });
}

bool QVMailHandler::isMessageInQuorvaneFolder(const id &message) const
{
    if (isJunkMailbox(object(message, "mailbox")))
        return true;
    const ObjectList labels = QVObjC::send<ObjectList>(message, QStringLiteral("gmailLabels"));
    return std::any_of(labels.begin(), labels.end(), isJunkMailbox);
}

id QVMailHandler::quorvaneMailboxForAccount(const id &account)
{
    const ObjectList mailboxes = QVObjC::send<ObjectList>(account, QStringLiteral("allMailboxes"));
    for (const id &mailbox : mailboxes) {
        if (isJunkMailbox(mailbox))
            return mailbox;
    }
    // A name that stays taken (a file of that name, say) fails each retry of
    // a move: it is tried at most once a second for all of them, and logged
    // once until it can be made.
    const auto failed = missingJunk_.constFind(account.get());
    const bool failedBefore = failed != missingJunk_.cend();
    if (failedBefore && now() - failed.value() < kJunkRetryMs)
        return nullptr;
    const id created = QVObjC::send<id>(account, QStringLiteral("createMailboxWithParent:name:"),
                                        object(account, "rootMailbox"), kJunkMailboxName);
    if (created)
        missingJunk_.remove(account.get());
    else
        missingJunk_.insert(account.get(), now());
    if (failedBefore && !created)
        return nullptr;
    QVLogPlugin(QStringLiteral("*** Creating the spam folder: %1"), describe(created));
    if (created)
        return created;
    QVLogPlugin(QStringLiteral("*** ERROR: Could not find the spam folder for account: %1"), describe(account));
    return nullptr;
}

id QVMailHandler::inboxMailboxForAccount(const id &account) const
{
    const ObjectList inboxes =
        QVObjC::sendClass<ObjectList>(mailClass("MFMailAccount"), QStringLiteral("inboxMailboxes"));
    for (const id &inbox : inboxes) {
        if (object(inbox, "account") == account)
            return inbox;
    }
    return nullptr;
}

id QVMailHandler::availableMessageViewer() const
{
    QVObjC::Class *viewerClass = mailClass("MessageViewer");
    const ObjectList viewers = QVObjC::sendClass<ObjectList>(viewerClass, QStringLiteral("allMessageViewers"));
    const ObjectList single = QVObjC::sendClass<ObjectList>(viewerClass, QStringLiteral("allSingleMessageViewers"));
    for (const id &viewer : viewers) {
        if (!single.contains(viewer))
            return viewer;
    }
    return QVObjC::sendClass<id>(viewerClass, QStringLiteral("newDefaultMessageViewer"));
}

bool QVMailHandler::moveMessageToQuorvaneFolder(const id &message)
{
    return moveMessage(message, Destination::Junk, QByteArray());
}

bool QVMailHandler::moveMessageToInbox(const id &message)
{
    return moveMessage(message, Destination::Inbox, QByteArray());
}

// Moves

bool QVMailHandler::moveMessage(const id &message, Destination destination, const QByteArray &fingerprint,
                                const QVRetry *previous)
{
    QVRetry next(QVRetry::Work::Move, message);
    next.destination = destination;
    next.fingerprint = fingerprint;
    if (previous) {
        next.inboxOnly = previous->inboxOnly;
        next.wasRead = previous->wasRead;
        next.attempts = previous->attempts;
        next.due = previous->due;
    } else {
        next.inboxOnly = destination == Destination::Junk && answeringVerdict_;
        next.wasRead = QVObjC::send<bool>(message, QStringLiteral("isRead"));
    }
    const id account = object(object(message, "mailbox"), "account");
    if (!QVObjC::isKindOfClass(account, mailClass("MFMailAccount")))
        return false;
    const id target =
        destination == Destination::Junk ? quorvaneMailboxForAccount(account) : inboxMailboxForAccount(account);
    if (!target) {
        moved(next, false);
        return false;
    }
    const QString messageID = text(message, "messageID");
    if (const id viewer = availableMessageViewer()) {
        const bool result = QVObjC::send<bool>(
            viewer,
            QStringLiteral(
                "transferMessages:toMailbox:deleteOriginals:allowUndo:isDeleteOperation:isArchiveOperation:"),
            ObjectList{message}, target, true, false, false, false);
        // A move that keeps failing is logged at its first try, not at each.
        if (result || next.attempts == 0)
            QVLogPlugin(destination == Destination::Junk
                            ? QStringLiteral("*** Transfered message %1 to the spam folder %2 with result: %3")
                            : QStringLiteral("*** Transfered message %1 to the inbox folder %2 with result: %3"),
                        messageID, describe(target), result ? QStringLiteral("YES") : QStringLiteral("NO"));
        moved(next, result);
        return result;
    }
    QPointer<QVMailHandler> self(this);
    QVDispatch::asyncGlobal([self, message, target, messageID, destination, next] {
        const qint64 result = QVObjC::sendClass<qint64>(mailClass("MFMessageStore"),
                                                        QStringLiteral("copyMessages:toMailbox:shouldDelete:"),
                                                        ObjectList{message}, target, true);
        if (result == 1 || next.attempts == 0)
            QVLogPlugin(destination == Destination::Junk
                            ? QStringLiteral("*** Copied message %1 to the spam folder %2 with result: %3")
                            : QStringLiteral("*** Copied message %1 to the inbox %2 with result: %3"),
                        messageID, describe(target), result);
        QVDispatch::asyncMain([self, next, result] {
            if (self)
                self->moved(next, result == 1);
        });
    });
    return true;
}

void QVMailHandler::moved(const QVRetry &move, bool success)
{
    const id message = move.message.lock();
    if (!message)
        return;
    if (success) {
        // A copy of it found later in an inbox was taken out of the junk
        // mailbox: never judged again. One that was moved back stays known,
        // so that it does not go back either.
        if (move.destination == Destination::Junk) {
            junk_.remember(move.fingerprint);
            posted_.finish(postedKey(message, move.fingerprint));
        }
        return;
    }
    // Not done: the host looks for the file again (by its unique name) and
    // the move is tried again while the message still wants it.
    if (move.attempts == 0)
        QVLogPlugin(QStringLiteral("*** ERROR: Could not move %1; it is tried again"), text(message, "messageID"));
    schedule(move);
}

// Retries

void QVMailHandler::schedule(QVRetry retry)
{
    const id message = retry.message.lock();
    if (!message)
        return;
    if (retry.due == 0)
        retry.due = now() + QVRetryQueue::kFirstMs;
    if (retries_.schedule(std::move(retry)) == QVRetryQueue::Added::Full)
        QVLogPlugin(QStringLiteral("*** ERROR: Too much work waits for a retry; %1 is left where it is"),
                    text(message, "messageID"));
    armRetryTimer();
}

void QVMailHandler::armRetryTimer()
{
    const auto next = retries_.nextDue();
    if (!next)
        return;
    const int wait = int(std::clamp<qint64>(*next - now(), 0, QVRetryQueue::kCeilingMs));
    if (!retryTimer_.isActive() || retryTimer_.remainingTime() > wait)
        retryTimer_.start(wait);
}

bool QVMailHandler::stillWanted(const QVRetry &retry) const
{
    const id message = retry.message.lock();
    if (!message)
        return false;  // gone
    switch (retry.work) {
    case QVRetry::Work::Submit:
    case QVRetry::Work::Repost: return isWaitingForVerdict(message);
    case QVRetry::Work::Move:
        if (!retry.wasRead && QVObjC::send<bool>(message, QStringLiteral("isRead")))
            return false;  // read since: the user has seen it
        if (retry.inboxOnly)
            return isInboxMessage(message);  // a verdict's move: filed elsewhere meanwhile
        return retry.destination == Destination::Junk ? !isMessageInQuorvaneFolder(message)
                                                      : isMessageInQuorvaneFolder(message);
    }
    return false;
}

void QVMailHandler::runRetries()
{
    const qint64 time = now();
    for (QVRetry &retry : retries_.takeDue(time)) {
        if (!stillWanted(retry))
            continue;
        const id message = retry.message.lock();
        retry.due = time + QVRetryQueue::backoff(++retry.attempts);
        switch (retry.work) {
        case QVRetry::Work::Submit:
            if (submit(message) == Submission::Unreadable)
                schedule(std::move(retry));
            break;
        case QVRetry::Work::Repost:
            if (!repost(message, retry.travellingID))
                schedule(std::move(retry));
            break;
        case QVRetry::Work::Move:
            // A failure schedules the next try itself.
            moveMessage(message, retry.destination, retry.fingerprint, &retry);
            break;
        }
    }
    armRetryTimer();
}

bool QVMailHandler::removeAllMessagesFromQuorvaneFolderForAccount(const id &account)
{
    QVObjC::Class *mailAccount = mailClass("MFMailAccount");
    if (!QVObjC::isKindOfClass(account, mailAccount))
        return false;
    const id target = quorvaneMailboxForAccount(account);
    if (!target)
        return false;
    QVDispatch::asyncGlobal([target] {
        QVObjC::Class *messageClass = mailClass("MFMessage");
        const id store = QVObjC::sendClass<id>(mailClass("MFMessageStore"),
                                               QStringLiteral("currentlyAvailableStoreForMailbox:"), target);
        const ObjectList messages = QVObjC::send<ObjectList>(store, QStringLiteral("copyOfAllMessages"));
        for (const id &message : messages) {
            if (QVObjC::isKindOfClass(message, messageClass))
                QVObjC::send(store, QStringLiteral("deleteMessages:moveToTrash:"), ObjectList{message}, false);
        }
    });
    return true;
}

// New messages

void QVMailHandler::messageStoreDidAddMessages(const QVNotification &notification)
{
    if (notification.userInfo.isEmpty())
        return;
    if (notification.userInfo.value(QStringLiteral("MessageStoreMessagesAddedDuringOpen")).toBool()) {
        // Mail the host had before: not new, but some of it the last run
        // posted and never saw judged.
        if (posted_.hasLeftOvers())
            collectLeftOvers(notification.userInfo.value(QStringLiteral("messages")).value<ObjectList>());
        return;
    }
    QPointer<QVMailHandler> self(this);
    const QVariantMap userInfo = notification.userInfo;
    QVDispatch::asyncMain([self, userInfo] {
        if (self)
            self->processAddedMessages(userInfo);
    });
}

void QVMailHandler::processAddedMessages(const QVariantMap &userInfo)
{
    launchCore();
    const ObjectList messages = userInfo.value(QStringLiteral("messages")).value<ObjectList>();
    for (const id &message : messages) {
        if (!isWaitingForVerdict(message))
            continue;
        // A file that could not be read (moved meanwhile) is read again
        // once the host has found it.
        if (submit(message) == Submission::Unreadable)
            schedule(QVRetry(QVRetry::Work::Submit, message));
    }
}

void QVMailHandler::collectLeftOvers(const ObjectList &messages)
{
    // Only the Message-ID is looked at here; the bytes are read once the
    // batch is done.
    for (const id &message : messages) {
        if (posted_.isLeftOver(QVPostedRecord::messageIDDigest(travellingMessageID(text(message, "messageID")))))
            leftOverCandidates_.append(message);
    }
    if (std::exchange(resumeScheduled_, true))
        return;
    QPointer<QVMailHandler> self(this);
    QVDispatch::asyncMain([self] {
        if (self)
            self->resumeLeftOvers();
    });
}

void QVMailHandler::resumeLeftOvers()
{
    const ObjectList candidates = std::exchange(leftOverCandidates_, {});
    int again = 0;
    for (const id &message : candidates) {
        if (!isWaitingForVerdict(message))
            continue;
        const Submission submission = submit(message, true);
        if (submission == Submission::Posted)
            ++again;
        else if (submission == Submission::Unreadable)
            schedule(QVRetry(QVRetry::Work::Submit, message));
    }
    // The others were read, filed or deleted meanwhile, or judged and left.
    posted_.forgetLeftOvers();
    if (again > 0)
        QVLogPlugin(QStringLiteral("*** %1 messages posted before the mail program ended had no verdict; they are "
                                   "posted again"),
                    again);
}

QVMailHandler::Submission QVMailHandler::submit(const id &message, bool leftOverOnly)
{
    QVariantMap info = messageUserInfo(message, qsizetype(kQVMessageBodyLimit));
    if (info.isEmpty()) {
        QVLogPlugin(QStringLiteral("*** Could not read %1 now; it is read again later"), text(message, "messageID"));
        return Submission::Unreadable;
    }
    // Hashed once: for the rescue check and for the answer's match.
    const QByteArray digest = fingerprint(info);
    const QString messageID = info.value(kMessageIDKey).toString();
    const QByteArray key = QVPostedRecord::key(messageID, digest);
    // Taken either way, so that it is posted once.
    if (!posted_.takeLeftOver(key) && leftOverOnly)
        return Submission::NotPosted;  // another message under its Message-ID
    if (junk_.contains(digest)) {
        posted_.finish(key);
        // Its twin lies in the junk mailbox, or lay there until the user or
        // another program took it out: the same message, not new mail.
        QVLogPlugin(QStringLiteral("*** %1 is a copy of a message moved to the spam folder; it is not judged again"),
                    text(message, "messageID"));
        return Submission::Rescued;
    }
    const QString travelling = pending_.travellingID(QVPendingAnswers::Kind::Verdict, messageID, digest);
    if (travelling == messageID) {
        QVLogPlugin(QStringLiteral("*** PROCESSING: %1"), text(message, "messageID"));
    } else {
        QVLogPlugin(QStringLiteral("*** PROCESSING: %1 (as %2: another message waits under its Message-ID)"),
                    text(message, "messageID"), travelling);
        info.insert(kMessageIDKey, travelling);
    }
    if (!post(kQVPluginDidReceiveNewMessageNotification, info))
        return Submission::NotPosted;
    rememberRequest(QVPendingAnswers::Kind::Verdict, message, info, digest);
    posted_.add(key);
    return Submission::Posted;
}

bool QVMailHandler::repost(const id &message, const QString &travellingID)
{
    QVariantMap info = messageUserInfo(message, qsizetype(kQVMessageBodyLimit));
    if (info.isEmpty())
        return false;
    const QByteArray key = QVPostedRecord::key(info.value(kMessageIDKey).toString(), fingerprint(info));
    info.insert(kMessageIDKey, travellingID);
    if (!post(kQVPluginDidReceiveNewMessageNotification, info))
        return false;
    pending_.reposted(QVPendingAnswers::Kind::Verdict, travellingID, message);
    posted_.add(key);
    return true;
}

bool QVMailHandler::isWaitingForVerdict(const id &message) const
{
    return isInboxMessage(message) && !QVObjC::send<bool>(message, QStringLiteral("isRead"));
}

void QVMailHandler::applicationAppeared()
{
    // Everything posted since it last appeared, and still unread in an
    // inbox, may have been lost with it (a verdict of not spam has no
    // answer, so the judged ones cannot be told apart): posted again. A
    // second verdict moves nothing twice; the first one took the entry.
    const auto posted = pending_.addedAfter(QVPendingAnswers::Kind::Verdict, postedBeforeApplication_);
    postedBeforeApplication_ = pending_.lastSequence();
    int again = 0;
    for (const auto &[travellingID, message] : posted) {
        if (isWaitingForVerdict(message) && repost(message, travellingID))
            ++again;
    }
    if (again > 0)
        QVLogPlugin(QStringLiteral("*** The application started again; %1 messages are posted again"), again);
    postedBeforeApplication_ = pending_.lastSequence();
}

void QVMailHandler::applicationVanished()
{
    applicationRunning_ = false;
    posted_.setApplicationPresent(false);
    relaunchDelayMs_ = kRelaunchFirstMs;
    relaunchTimer_.start(relaunchDelayMs_);
}

bool QVMailHandler::verdictsWaiting() const
{
    // Those posted since it last appeared and still unread in an inbox: it
    // may have died before it judged them (a verdict of not spam has no
    // answer, so the judged ones cannot be told apart).
    const auto posted = pending_.addedAfter(QVPendingAnswers::Kind::Verdict, postedBeforeApplication_);
    return std::any_of(posted.begin(), posted.end(),
                       [this](const auto &entry) { return isWaitingForVerdict(entry.second); });
}

void QVMailHandler::relaunchIfWaiting()
{
    if (applicationRunning_ || !verdictsWaiting())
        return;
    // The launch agent starts it; once its name is back, applicationAppeared
    // posts them again. Asked again, less often, while it stays away.
    if (relaunchDelayMs_ == kRelaunchFirstMs)
        QVLogPlugin(QStringLiteral("*** The application went away with messages waiting for a verdict; it is asked "
                                   "to start again"));
    post(kQVPluginNeedsToLaunchClientNotification);
    relaunchDelayMs_ = std::min(relaunchDelayMs_ * 2, kRelaunchCeilingMs);
    relaunchTimer_.start(relaunchDelayMs_);
}

// Answers

QVPendingAnswers::Answer QVMailHandler::answeredMessage(const QVDistributedNotification &notification,
                                                        const QString &logFormat, QVPendingAnswers::Kind kind,
                                                        const std::function<bool(const id &)> &waiting)
{
    const QString messageID = notification.stringValue(kMessageIDKey);
    QVLogPlugin(logFormat, messageID);
    if (messageID.isEmpty())
        return {};
    QVPendingAnswers::Answer answer = pending_.take(kind, messageID, waiting);
    switch (answer.outcome) {
    case QVPendingAnswers::Outcome::Found: return answer;
    case QVPendingAnswers::Outcome::Ambiguous:
        QVLogPlugin(QStringLiteral("*** Different messages wait under the Message-ID %1; none is moved before each "
                                   "has its answer"),
                    messageID);
        return {};
    case QVPendingAnswers::Outcome::None:
        QVLogPlugin(QStringLiteral("*** No message posted under the Message-ID %1 waits for this answer"), messageID);
        return {};
    }
    return {};
}

void QVMailHandler::spamDetectedNotification(const QVDistributedNotification &notification)
{
    // Only a message still in an inbox, read or not: the user may have filed
    // it meanwhile.
    const auto answer =
        answeredMessage(notification, QStringLiteral("*** DETECTED AS SPAM: %1"), QVPendingAnswers::Kind::Verdict,
                        [this](const id &m) { return isInboxMessage(m); });
    answeringVerdict_ = true;
    for (size_t i = 0; i < answer.messages.size(); ++i) {
        posted_.hold(postedKey(answer.messages[i], answer.fingerprints[i]));
        moveMessage(answer.messages[i], Destination::Junk, answer.fingerprints[i]);
    }
    answeringVerdict_ = false;
}

void QVMailHandler::letterBlockedNotification(const QVDistributedNotification &notification)
{
    const auto answer = answeredMessage(notification, QStringLiteral("*** BLOCKED: %1"), QVPendingAnswers::Kind::Block,
                                        [](const id &) { return true; });
    for (size_t i = 0; i < answer.messages.size(); ++i)
        moveMessage(answer.messages[i], Destination::Junk, answer.fingerprints[i]);
}

void QVMailHandler::letterUnblockedNotification(const QVDistributedNotification &notification)
{
    const auto answer =
        answeredMessage(notification, QStringLiteral("*** UNBLOCKED: %1"), QVPendingAnswers::Kind::Unblock,
                        [this](const id &m) { return isMessageInQuorvaneFolder(m); });
    for (const id &message : answer.messages)
        moveMessage(message, Destination::Inbox, QByteArray());
}

void QVMailHandler::messageDroppedNotification(const QVDistributedNotification &notification)
{
    // The application's queue was full: the messages posted under that
    // Message-ID that still wait are posted again a little later.
    const QString messageID = notification.stringValue(kMessageIDKey);
    if (messageID.isEmpty())
        return;
    for (const auto &[message, digest] : pending_.messages(QVPendingAnswers::Kind::Verdict, messageID)) {
        posted_.hold(postedKey(message, digest));  // until posted again
        QVRetry again(QVRetry::Work::Repost, message);
        again.travellingID = messageID;
        again.due = now() + kRepostDelayMs;
        schedule(std::move(again));
    }
}
