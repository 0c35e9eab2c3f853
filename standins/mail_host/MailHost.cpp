#include "MailHost.h"

#include "Maildir.h"
#include "MessageViewer.h"
#include "PropertyList.h"
#include "QVNotificationCenter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>

#include <dlfcn.h>
#include <malloc.h>

Q_LOGGING_CATEGORY(lcMailHost, "quorvane.mailhost")

namespace QVMailHost {

namespace {

const QString kMessagesAdded = QStringLiteral("MessageStoreMessagesAdded_inMainThread_");
const QString kWillTerminate = QStringLiteral("NSApplicationWillTerminateNotification");

MailHost *currentHost = nullptr;

}  // namespace

// The host

MailHost::MailHost(QString library, QObject *parent) : QObject(parent), library_(std::move(library))
{
    registerHostClasses();
    currentHost = this;
    rescanTimer_.setSingleShot(true);
    rescanTimer_.setInterval(kRescanDelay);
    connect(&rescanTimer_, &QTimer::timeout, this, [this] {
        firstPendingChange_ = 0;
        scanDirectories(std::exchange(pendingDirectories_, {}));
    });
    // Young files get their second look soon, however steadily other
    // changes hold the rescan back.
    recheckTimer_.setSingleShot(true);
    recheckTimer_.setInterval(kRescanDelay);
    connect(&recheckTimer_, &QTimer::timeout, this,
            [this] { scanDirectories(std::exchange(recheckDirectories_, {})); });
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &MailHost::scheduleRescan);
}

void MailHost::scanDirectories(const QSet<QString> &directories)
{
    for (const auto &account : accounts()) {
        QSet<QString> own;
        for (const QString &directory : directories) {
            if (directory == account->root() || directory.startsWith(account->root() + u'/'))
                own.insert(directory);
        }
        if (!own.isEmpty())
            scan(account, &own);
    }
}

MailHost::~MailHost()
{
    terminate();
    while (!viewers_.empty())
        closeViewer(viewers_.back());
    QVDispatch::drainGlobal();
    if (currentHost == this)
        currentHost = nullptr;
}

MailHost *MailHost::current()
{
    return currentHost;
}

QVObjC::id MailHost::application()
{
    static const QVObjC::id application =
        std::make_shared<QVObjC::Object>(QVObjC::NSClassFromString(QStringLiteral("NSApplication")));
    return application;
}

std::vector<std::shared_ptr<MFMailAccount>> MailHost::accounts() const
{
    std::lock_guard lock(mutex_);
    return accounts_;
}

std::shared_ptr<MFMailAccount> MailHost::addAccount(const QString &name, const QString &root, bool mailAccount)
{
    const QString absoluteRoot = QDir(root).absolutePath();
    {
        std::lock_guard lock(mutex_);
        for (const auto &account : accounts_) {
            // One name or one folder for two accounts would mix their mail.
            if (account->name() == name || account->root() == absoluteRoot) {
                qCWarning(lcMailHost) << "Refused account" << name << "at" << absoluteRoot
                                      << ": an account of that name or folder exists";
                return nullptr;
            }
        }
    }
    if (name.isEmpty() || name.contains(u'/')
        || !Maildir::createMailbox(absoluteRoot, QLatin1String(Maildir::kInboxPath))) {
        qCWarning(lcMailHost) << "Could not use" << root << "as the Maildir of account" << name;
        return nullptr;
    }
    auto account = std::make_shared<MFMailAccount>(
        QVObjC::NSClassFromString(mailAccount ? QStringLiteral("MFMailAccount") : QStringLiteral("MFAccount")), name,
        absoluteRoot);
    auto root_ =
        std::make_shared<MFMailbox>(QVObjC::NSClassFromString(QStringLiteral("MFMailbox")), account, QString());
    account->setRootMailbox(root_);
    // Kept with the host's other files, by the folder's stable identity.
    auto record =
        std::make_shared<AnnouncedRecord>(library_ + QStringLiteral("/Mail/Host/announced-") + root_->uuid().toLower());
    std::lock_guard lock(mutex_);
    accounts_.push_back(account);
    records_.insert(name, std::move(record));
    return account;
}

void MailHost::openStores()
{
    for (const auto &account : accounts()) {
        const auto record = records_.value(account->name());
        const AnnouncedRecord::Contents before = record ? record->load() : AnnouncedRecord::Contents();
        scan(account, nullptr, &before);
    }
    emit mailboxesChanged();
    // Queued after what the open found new is announced: then the records
    // hold every message the host knows, and nothing it no longer has.
    QPointer<MailHost> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self)
                return;
            for (const auto &account : self->accounts())
                self->rewriteRecord(account->name());
        },
        Qt::QueuedConnection);
    // Reading every folder made many short-lived texts: what they took goes
    // back to the system rather than staying with the host.
    ::malloc_trim(0);
}

void MailHost::rescan(const std::shared_ptr<MFMailAccount> &account)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, account] { rescan(account); }, Qt::QueuedConnection);
        return;
    }
    if (!account) {
        for (const auto &each : accounts())
            scan(each, nullptr);
        return;
    }
    scan(account, nullptr);
}

void MailHost::rescanLater(const std::shared_ptr<MFMailbox> &mailbox)
{
    if (!mailbox)
        return;
    const QString folder = mailbox->folder();
    QPointer<MailHost> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, folder] {
            if (!self)
                return;
            self->scheduleRescan(folder + QStringLiteral("/new"));
            self->scheduleRescan(folder + QStringLiteral("/cur"));
        },
        Qt::QueuedConnection);
}

void MailHost::scheduleRescan(const QString &path)
{
    // Only the folder that changed is read again: the account's root (its
    // mailboxes), or one mailbox's new/ or cur/.
    pendingDirectories_.insert(path);
    // Quiet time after each change, but never longer than the ceiling after
    // the first: a steady stream must not hold every message back.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (!rescanTimer_.isActive() || firstPendingChange_ == 0) {
        firstPendingChange_ = now;
        rescanTimer_.start(kRescanDelay);
    } else if (now - firstPendingChange_ + kRescanDelay <= kRescanCeiling) {
        rescanTimer_.start(kRescanDelay);
    }
}

void MailHost::watch(const std::shared_ptr<MFMailAccount> &account)
{
    QStringList paths{account->root()};
    for (const auto &mailbox : account->mailboxes())
        paths << mailbox->folder() + QStringLiteral("/new") << mailbox->folder() + QStringLiteral("/cur");
    const QStringList watched = watcher_.directories();
    QStringList wanted;
    for (const QString &path : std::as_const(paths)) {
        if (!watched.contains(path) && QFileInfo(path).isDir())
            wanted << path;
    }
    if (!wanted.isEmpty())
        watcher_.addPaths(wanted);
}

void MailHost::announce(const Changes &changes, bool duringOpen)
{
    if (changes.mailboxes)
        emit mailboxesChanged();
    for (auto it = changes.removed.cbegin(); it != changes.removed.cend(); ++it)
        emit messagesRemoved(it.key(), it.value());
    for (auto it = changes.added.cbegin(); it != changes.added.cend(); ++it)
        emit messagesAdded(it.key(), it.value());
    for (const auto &[uuid, message] : changes.changed)
        emit messageChanged(uuid, message);
    if (!changes.rescan.isEmpty()) {
        if (!rescanTimer_.isActive())
            firstPendingChange_ = QDateTime::currentMSecsSinceEpoch();
        rescanTimer_.start(kRescanDelay);
        pendingDirectories_.unite(changes.rescan);
    }
    if (!changes.recheck.isEmpty()) {
        recheckDirectories_.unite(changes.recheck);
        if (!recheckTimer_.isActive())
            recheckTimer_.start();
    }
    for (const auto &[store, messages] : changes.arrived) {
        QVNotificationCenter::defaultCenter().postNotification(
            kMessagesAdded, store,
            {{QStringLiteral("messages"), QVariant::fromValue(messages)},
             {QStringLiteral("MessageStoreMessagesAddedDuringOpen"), duringOpen}});
    }
    // Only once the bundles have them: a kill before announces them again
    // at the next start rather than never.
    for (auto it = changes.recorded.cbegin(); it != changes.recorded.cend(); ++it)
        recordAnnounced(it.key(), it.value());
    // After the open, as mail fetched at start: bundles that start watching
    // while the host opens (with its first viewer) see it too.
    for (const auto &[store, messages] : changes.unseen) {
        QMetaObject::invokeMethod(
            this,
            [store = store, messages = messages] {
                QVNotificationCenter::defaultCenter().postNotification(
                    kMessagesAdded, store,
                    {{QStringLiteral("messages"), QVariant::fromValue(messages)},
                     {QStringLiteral("MessageStoreMessagesAddedDuringOpen"), false}});
            },
            Qt::QueuedConnection);
    }
}

QString MailHost::directoryOf(const QString &path)
{
    return path.left(path.lastIndexOf(u'/'));
}

void MailHost::locate(MFMessage &message, const QString &path, const std::shared_ptr<MFMailbox> &mailbox)
{
    const QString previous = directoryOf(message.path());
    const QString next = directoryOf(path);
    if (previous != next) {
        countOut(previous);
        ++filesIn_[next];
    }
    message.setLocation(path, mailbox);
}

void MailHost::countOut(const QString &directory)
{
    const auto count = filesIn_.find(directory);
    if (count != filesIn_.end() && --*count <= 0)
        filesIn_.erase(count);
}

void MailHost::index(const MFMailAccount &account, const std::shared_ptr<MFMessage> &message)
{
    ++filesIn_[directoryOf(message->path())];
    messagesByAccount_[account.name()].insert(message->uniqueName(), message);
    if (message->messageID().isEmpty())
        return;
    // Most Message-IDs are one message's: the others wait in a second table.
    const auto first = messagesByID_.find(message->messageID());
    if (first == messagesByID_.end())
        messagesByID_.insert(message->messageID(), message);
    else
        laterByID_.insert(message->messageID(), message);
}

void MailHost::unindex(const MFMailAccount &account, const std::shared_ptr<MFMessage> &message)
{
    countOut(directoryOf(message->path()));
    messagesByAccount_[account.name()].remove(message->uniqueName());
    const QString &messageID = message->messageID();
    for (auto it = laterByID_.find(messageID); it != laterByID_.end() && it.key() == messageID;) {
        const auto other = it.value().lock();
        it = !other || other == message ? laterByID_.erase(it) : std::next(it);
    }
    const auto first = messagesByID_.find(messageID);
    if (first == messagesByID_.end())
        return;
    const auto held = first->lock();
    if (held && held != message)
        return;
    // The earliest of the others takes its place (laterByID_ holds the
    // newest first).
    std::weak_ptr<MFMessage> next;
    auto nextIt = laterByID_.end();
    for (auto it = laterByID_.find(messageID); it != laterByID_.end() && it.key() == messageID; ++it)
        nextIt = it;
    if (nextIt != laterByID_.end()) {
        next = nextIt.value();
        laterByID_.erase(nextIt);
        *first = next;
    } else {
        messagesByID_.erase(first);
    }
}

qint64 MailHost::transferMessages(const QVObjC::ObjectList &messages, const QVObjC::id &target, bool deleteOriginals)
{
    auto targetBox = QVObjC::cast<MFMailbox>(target);
    if (!targetBox || !targetBox->store() || !targetBox->mailAccount() || targetBox->accountRelativePath().isEmpty()) {
        qCWarning(lcMailHost) << "Refused to move messages into something that is not a mailbox";
        return 0;
    }
    qint64 moved = 0;
    Changes changes;
    std::vector<std::shared_ptr<MFMailbox>> lookAgain;  // where a file was not found
    {
        std::lock_guard lock(mutex_);
        if (!makeFolderAgain(targetBox, changes))
            return 0;
        for (const auto &object : messages) {
            const auto message = QVObjC::cast<MFMessage>(object);
            if (!message)
                continue;
            if (message->currentMailbox() == targetBox)
                ++moved;
            else if (deleteOriginals ? moveMessage(message, targetBox, changes, lookAgain)
                                     : copyMessage(*message, *targetBox))
                ++moved;
        }
    }
    // Announced on the main thread: moves also come from worker threads.
    announceLater(std::move(changes), std::move(lookAgain));
    return moved;
}

bool MailHost::makeFolderAgain(std::shared_ptr<MFMailbox> &target, Changes &changes)
{
    if (Maildir::isMailboxFolder(target->folder()))
        return true;
    // Removed by another program since: a move needs it, so it is made
    // again rather than failing every move from now on.
    const auto account = target->mailAccount();
    if (!Maildir::createMailbox(account->root(), target->accountRelativePath())) {
        qCWarning(lcMailHost) << "Could not make the folder of mailbox" << target->description() << "again";
        return false;
    }
    qCInfo(lcMailHost) << "Made the folder of mailbox" << target->description() << "again";
    target = account->adoptMailbox(target);
    changes.mailboxes = true;
    return true;
}

bool MailHost::copyMessage(const MFMessage &message, const MFMailbox &target)
{
    // A copy is a new message: the rescan announces it.
    const QByteArray header = message.headerData();
    const QByteArray body = message.bodyData();
    const QString flags = Maildir::flags(QFileInfo(message.path()).fileName());
    if (header.isNull() || body.isNull() || Maildir::deliver(target.folder(), header + body, flags).isEmpty()) {
        qCWarning(lcMailHost) << "Could not copy" << message.path() << "to" << target.description();
        return false;
    }
    return true;
}

bool MailHost::moveMessage(const std::shared_ptr<MFMessage> &message, const std::shared_ptr<MFMailbox> &target,
                           Changes &changes, std::vector<std::shared_ptr<MFMailbox>> &lookAgain)
{
    const auto source = message->currentMailbox();
    QString newPath, error;
    if (!Maildir::moveIntoFolder(message->path(), target->folder(), &newPath, &error)) {
        // Most likely another program moved or deleted it: the rescan
        // finds out where it went.
        qCWarning(lcMailHost) << "Could not move" << message->path() << "to" << target->description() << ":" << error;
        lookAgain.push_back(source);
        return false;
    }
    if (source) {
        source->store()->remove(message.get());
        changes.removed[source->uuid()].append(message->uniqueName());
    }
    target->store()->add(message);
    locate(*message, newPath, target);
    changes.added[target->uuid()].append(message);
    const auto sourceAccount = source ? source->mailAccount() : nullptr;
    const auto targetAccount = target->mailAccount();
    if (sourceAccount && sourceAccount != targetAccount) {
        messagesByAccount_[sourceAccount->name()].remove(message->uniqueName());
        messagesByAccount_[targetAccount->name()].insert(message->uniqueName(), message);
        message->missing_ = false;
        // Known to the other account from now on, not new mail there.
        changes.recorded[targetAccount->name()].append(message->uniqueName());
    }
    return true;
}

void MailHost::announceLater(Changes changes, std::vector<std::shared_ptr<MFMailbox>> lookAgain)
{
    QPointer<MailHost> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, changes = std::move(changes), lookAgain = std::move(lookAgain)] {
            if (!self)
                return;
            self->announce(changes, false);
            for (const auto &mailbox : lookAgain)
                self->rescanLater(mailbox);
        },
        Qt::QueuedConnection);
}

void MailHost::recordAnnounced(const QString &accountName, const QStringList &names)
{
    const auto record = records_.value(accountName);
    if (!record || names.isEmpty())
        return;
    qsizetype known = 0;
    {
        std::lock_guard lock(mutex_);
        known = messagesByAccount_.value(accountName).size();
    }
    // Written afresh when it could not be added to (once: a Library that
    // cannot be written is not tried again until the next start), or when
    // it holds far more names than the account has messages.
    const bool wasFailing = record->failing();
    if (record->append(names) ? record->lines() > 2 * known + kRecordSlack : !wasFailing)
        rewriteRecord(accountName);
}

void MailHost::rewriteRecord(const QString &accountName)
{
    const auto record = records_.value(accountName);
    if (!record)
        return;
    QStringList names;
    {
        std::lock_guard lock(mutex_);
        names = messagesByAccount_.value(accountName).keys();
    }
    record->rewrite(names);
}

void MailHost::deleteMessages(MFMessageStore &store, const QVObjC::ObjectList &messages)
{
    const auto mailbox = store.mailbox();
    const auto account = mailbox ? mailbox->mailAccount() : nullptr;
    if (!account)
        return;
    Changes changes;
    {
        std::lock_guard lock(mutex_);
        for (const auto &object : messages) {
            const auto message = QVObjC::cast<MFMessage>(object);
            if (!message || message->currentMailbox() != mailbox)
                continue;
            const QString path = message->path();
            if (!QFile::remove(path) && QFileInfo::exists(path)) {
                qCWarning(lcMailHost) << "Could not delete" << path;
                continue;
            }
            mailbox->store()->remove(message.get());
            changes.removed[mailbox->uuid()].append(message->uniqueName());
            unindex(*account, message);
        }
    }
    announceLater(std::move(changes));
}

bool MailHost::setRead(const std::shared_ptr<MFMessage> &message, bool read)
{
    QString newPath, error;
    bool marked = false;
    {
        std::lock_guard lock(mutex_);
        marked = Maildir::setSeen(message->path(), read, &newPath, &error);
        if (marked)
            locate(*message, newPath, message->currentMailbox());
    }
    if (!marked) {
        qCWarning(lcMailHost) << "Could not mark" << message->path() << ":" << error;
        rescanLater(message->currentMailbox());
        return false;
    }
    if (const auto mailbox = message->currentMailbox())
        emit messageChanged(mailbox->uuid(), message);
    return true;
}

std::shared_ptr<MFMessage> MailHost::messageWithMessageID(const QString &messageID) const
{
    if (messageID.isEmpty())
        return nullptr;
    std::lock_guard lock(mutex_);
    if (auto first = messagesByID_.value(messageID).lock())
        return first;
    // The others are held newest first: the last live one arrived earliest.
    std::shared_ptr<MFMessage> earliest;
    for (auto it = laterByID_.constFind(messageID); it != laterByID_.cend() && it.key() == messageID; ++it) {
        if (auto message = it.value().lock())
            earliest = std::move(message);
    }
    return earliest;
}

QVObjC::ObjectList MailHost::inboxMailboxes() const
{
    QVObjC::ObjectList inboxes;
    for (const auto &account : accounts()) {
        if (auto inbox = account->inbox())
            inboxes.append(inbox);
    }
    return inboxes;
}

// Viewers

std::shared_ptr<MessageViewer> MailHost::newViewer()
{
    auto viewer = std::make_shared<MessageViewer>(QVObjC::NSClassFromString(QStringLiteral("MessageViewer")));
    viewers_.push_back(viewer);
    if (const auto all = accounts(); !all.empty())
        viewer->setSelection(all.front()->inbox(), {});
    viewer->buildToolbar();
    if (viewerOpener_)
        viewerOpener_(viewer);
    return viewer;
}

void MailHost::closeViewer(const std::shared_ptr<MessageViewer> &viewer)
{
    if (!viewer)
        return;
    const auto keep = viewer;
    QVObjC::send(QVObjC::id(keep), QStringLiteral("dealloc"));
    forgetViewer(keep.get());  // in case a bundle's dealloc did not hand on
}

void MailHost::forgetViewer(const MessageViewer *viewer)
{
    std::erase_if(viewers_, [viewer](const auto &v) { return v.get() == viewer; });
}

void MailHost::terminate()
{
    if (terminated_)
        return;
    terminated_ = true;
    QVNotificationCenter::defaultCenter().postNotification(kWillTerminate, application());
}

// Bundles

int MailHost::loadBundles()
{
    const QDir bundles(library_ + QStringLiteral("/Mail/Bundles"));
    const QStringList names = bundles.entryList({QStringLiteral("*.mailbundle")}, QDir::Dirs, QDir::Name);
    for (const QString &name : names)
        loadBundle(bundles.filePath(name));
    return int(loadedBundles_.size());
}

void MailHost::loadBundle(const QString &path)
{
    QFile infoFile(path + QStringLiteral("/Contents/Info.plist"));
    if (!infoFile.open(QIODevice::ReadOnly)) {
        qCWarning(lcMailHost) << "Bundle" << path << "has no Contents/Info.plist";
        return;
    }
    QString error;
    const auto info = PropertyList::fromXml(infoFile.read(1024 * 1024), &error);
    const QVariantMap dictionary = info ? info->toMap() : QVariantMap();
    const QString executable = dictionary.value(QStringLiteral("CFBundleExecutable")).toString();
    const QString principal = dictionary.value(QStringLiteral("NSPrincipalClass")).toString();
    if (executable.isEmpty() || executable.contains(u'/') || principal.isEmpty()) {
        qCWarning(lcMailHost) << "Bundle" << path << "does not name its executable and principal class" << error;
        return;
    }
    if (QVObjC::NSClassFromString(principal)) {
        // Loaded before in this process: its classes are in place.
        loadedBundles_.append(path);
        return;
    }
    const QByteArray library = QFile::encodeName(path + QStringLiteral("/Contents/MacOS/") + executable);
    QVObjC::takeClassesAwaitingLoad();  // earlier registrations are not this bundle's
    if (!::dlopen(library.constData(), RTLD_NOW | RTLD_LOCAL)) {
        qCWarning(lcMailHost) << "Could not load bundle" << path << ":" << ::dlerror();
        return;
    }
    for (QVObjC::Class *cls : QVObjC::takeClassesAwaitingLoad()) {
        if (QVObjC::classRespondsToSelector(cls, QStringLiteral("load")))
            QVObjC::sendClass(cls, QStringLiteral("load"));
    }
    QVObjC::Class *principalClass = QVObjC::NSClassFromString(principal);
    if (!principalClass) {
        qCWarning(lcMailHost) << "Bundle" << path << "has no class" << principal;
        return;
    }
    if (QVObjC::classRespondsToSelector(principalClass, QStringLiteral("initialize")))
        QVObjC::sendClass(principalClass, QStringLiteral("initialize"));
    loadedBundles_.append(path);
    qCInfo(lcMailHost) << "Loaded bundle" << path;
}

}  // namespace QVMailHost
