// How the host keeps its model in step with the folders. A scan lists the
// folders that changed; a unique name met twice is one message that moved
// unless both files are there; files another program moved are followed,
// new files are taken once complete, and a known file is dropped only when
// two scans running miss it.
#include "MailHost.h"

#include "Maildir.h"

#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>

#include <sys/stat.h>

Q_DECLARE_LOGGING_CATEGORY(lcMailHost)

namespace QVMailHost {

namespace {

bool fileExists(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// Whether `other` is another name of the file at `path`: a rename done as
// link and unlink (as Maildir programs long did), halfway.
bool isSameFile(const QString &path, const QString &other)
{
    struct stat first {
    }, second{};
    return ::lstat(QFile::encodeName(path).constData(), &first) == 0
        && ::lstat(QFile::encodeName(other).constData(), &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}

const QString kSameUniqueName = QStringLiteral("another file has the same unique name");

}  // namespace

// A file whose unique name the host does not know yet. At the open every
// file is one: its folder is shared and its name, in new/, is its unique
// name, so a large mailbox costs little more while it is read.
struct MailHost::Arrival {
    QString directory;
    QString name;
    QString uniqueName;
    std::shared_ptr<MFMailbox> mailbox;
    bool inCur = false;

    QString path() const { return directory + u'/' + name; }
};

// One scan of one account, with mutex_ held.
struct MailHost::ScanPass {
    MFMailAccount &account;
    bool duringOpen = false;
    const AnnouncedRecord::Contents *before = nullptr;
    QHash<QString, Arrival> fresh;  // by unique name
    QSet<QString> listed;  // refused and pending files still there
    QStringList scanned;  // the folders read, and those gone
    QHash<QString, qsizetype> seen;  // known files found in each folder read
    qint64 now = 0;  // ms since the epoch, one time for the whole scan
};

void MailHost::scan(const std::shared_ptr<MFMailAccount> &account, const QSet<QString> *directories,
                    const AnnouncedRecord::Contents *before)
{
    const bool duringOpen = before != nullptr;
    Changes changes;
    {
        std::lock_guard lock(mutex_);
        ScanPass pass{*account, duringOpen, before, {}, {}, {}, {}, QDateTime::currentMSecsSinceEpoch()};
        QStringList added;
        if (!directories || directories->contains(account->root()))
            changes.mailboxes = discoverMailboxes(*account, added, pass.scanned);
        ++scanGeneration_;
        for (const auto &mailbox : account->mailboxes()) {
            const QString folder = mailbox->folder();
            const bool whole = !directories || added.contains(mailbox->accountRelativePath());
            const bool readNew = whole || directories->contains(folder + QStringLiteral("/new"));
            const bool readCur = whole || directories->contains(folder + QStringLiteral("/cur"));
            if (duringOpen)
                changes.arrived.emplace_back(mailbox->store(), QVObjC::ObjectList());
            if (readNew || readCur)
                listMailbox(pass, mailbox, readNew, readCur, changes);
        }
        adoptArrivals(pass, changes);
        dropVanished(pass, changes);
        forgetLeftFiles(pass);
    }
    watch(account);
    announce(changes, duringOpen);
}

bool MailHost::discoverMailboxes(MFMailAccount &account, QStringList &added, QStringList &removedFolders)
{
    const QStringList onDisk = Maildir::mailboxPaths(account.root());
    bool changed = false;
    for (const QString &path : onDisk) {
        if (!account.mailboxWithPath(path)) {
            account.addMailbox(path);
            added << path;
            changed = true;
        }
    }
    // A folder that another program removed is no mailbox any more: a
    // bundle that needs it makes it again.
    for (const auto &mailbox : account.mailboxes()) {
        const QString path = mailbox->accountRelativePath();
        if (!onDisk.contains(path) && account.removeMailbox(path)) {
            qCInfo(lcMailHost) << "Mailbox" << mailbox->description() << "is gone from the disk";
            removedFolders << mailbox->folder() + QStringLiteral("/new") << mailbox->folder() + QStringLiteral("/cur");
            changed = true;
        }
    }
    return changed;
}

void MailHost::refuse(const QString &path, const QString &reason, ScanPass &pass, bool skip)
{
    pass.listed.insert(path);
    const auto known = refusedFiles_.find(path);
    if (known != refusedFiles_.end()) {
        *known = skip;
        return;
    }
    refusedFiles_.insert(path, skip);
    qCWarning(lcMailHost).noquote() << "Skipped" << path << ":" << reason;
}

void MailHost::listMailbox(ScanPass &pass, const std::shared_ptr<MFMailbox> &mailbox, bool readNew, bool readCur,
                           Changes &changes)
{
    const QString folder = mailbox->folder();
    if (readNew)
        pass.scanned << folder + QStringLiteral("/new");
    if (readCur)
        pass.scanned << folder + QStringLiteral("/cur");
    QList<Maildir::Skipped> skipped;
    const auto &known = messagesByAccount_[pass.account.name()];
    Maildir::forEachMessageFile(
        folder,
        [&](const Maildir::Entry &entry) {
            const auto found = known.constFind(entry.uniqueName);
            if (found != known.cend())
                sightKnown(pass, *found, mailbox, entry, changes);
            else
                sightNew(pass, mailbox, entry, changes);
        },
        &skipped, readNew, readCur);
    for (const auto &odd : std::as_const(skipped))
        refuse(odd.path, odd.reason, pass, true);
}

void MailHost::sightKnown(ScanPass &pass, const std::shared_ptr<MFMessage> &message,
                          const std::shared_ptr<MFMailbox> &mailbox, const Maildir::Entry &entry, Changes &changes)
{
    const bool seenBefore = message->lastSeen_ == scanGeneration_;
    if (!seenBefore && message->isAt(entry.path)) {
        message->lastSeen_ = scanGeneration_;
        message->missing_ = false;
        ++pass.seen[directoryOf(entry.path)];
        return;
    }
    // Not where the host knew it. Only a file that is gone from there has
    // moved (even when the listing met it there too, before the rename);
    // else this is a second file under its name, or the same file halfway
    // through a rename, which the next scan sees done.
    if (fileExists(message->path())) {
        if (isSameFile(message->path(), entry.path))
            changes.rescan.insert(directoryOf(entry.path));
        else
            refuse(entry.path, kSameUniqueName, pass, false);
        return;
    }
    if (seenBefore)
        --pass.seen[directoryOf(message->path())];
    message->lastSeen_ = scanGeneration_;
    message->missing_ = false;
    ++pass.seen[directoryOf(entry.path)];
    follow(message, mailbox, entry.path, changes);
}

void MailHost::follow(const std::shared_ptr<MFMessage> &message, const std::shared_ptr<MFMailbox> &mailbox,
                      const QString &path, Changes &changes)
{
    // Moved, or its flags changed, by another program.
    const auto previous = message->currentMailbox();
    locate(*message, path, mailbox);
    if (previous == mailbox) {
        changes.changed.append({mailbox->uuid(), message});
        return;
    }
    if (previous) {
        previous->store()->remove(message.get());
        changes.removed[previous->uuid()].append(message->uniqueName());
    }
    mailbox->store()->add(message);
    changes.added[mailbox->uuid()].append(message);
}

void MailHost::sightNew(ScanPass &pass, const std::shared_ptr<MFMailbox> &mailbox, const Maildir::Entry &entry,
                        Changes &changes)
{
    if (refusedFiles_.value(entry.path, false)) {
        pass.listed.insert(entry.path);
        return;
    }
    Arrival arrival{entry.directory, entry.name, entry.uniqueName, mailbox, entry.inCur};
    const auto met = pass.fresh.find(entry.uniqueName);
    if (met == pass.fresh.end()) {
        pass.fresh.insert(entry.uniqueName, std::move(arrival));
        return;
    }
    // Met before in this listing: moved since, halfway through a rename,
    // or a second file.
    const QString metPath = met->path();
    if (!fileExists(metPath))
        *met = std::move(arrival);
    else if (isSameFile(metPath, entry.path))
        changes.rescan.insert(directoryOf(entry.path));
    else
        refuse(entry.path, kSameUniqueName, pass, false);
}

bool MailHost::isComplete(ScanPass &pass, const Arrival &arrival, const QString &path, Changes &changes)
{
    // Delivery agents rename finished files into new/; a file written there
    // in place may not be finished yet. A file in cur/ was renamed there,
    // and one an earlier run announced was finished then.
    if (arrival.inCur || (pass.before && pass.before->names.contains(arrival.uniqueName)))
        return true;
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return true;  // gone: loading it says so
    const FileState state{qint64(status.st_size),
                          qint64(status.st_mtim.tv_sec) * 1'000'000'000 + qint64(status.st_mtim.tv_nsec), pass.now};
    const auto pending = pendingFiles_.find(path);
    // Old enough, or unchanged since an earlier scan, the one that the
    // second look was timed by or a later one: files that came together
    // are taken together.
    if (pass.now - state.modified / 1'000'000 >= kSettledAge
        || (pending != pendingFiles_.end() && pending->isUnchanged(state)
            && pass.now - pending->firstSeen >= kRescanDelay / 2)) {
        if (pending != pendingFiles_.end())
            pendingFiles_.erase(pending);
        return true;
    }
    if (pending == pendingFiles_.end() || !pending->isUnchanged(state))
        pendingFiles_.insert(path, state);
    pass.listed.insert(path);
    changes.recheck.insert(arrival.directory);
    return false;
}

bool MailHost::isNewMailAtOpen(const ScanPass &pass, const Arrival &arrival, const MFMessage &message) const
{
    if (arrival.mailbox->accountRelativePath() != QLatin1String(Maildir::kInboxPath) || message.isRead())
        return false;
    // Unread inbox mail that no earlier run announced. Without a record
    // (the first start) only new/ holds mail no program has seen.
    return pass.before->found ? !pass.before->names.contains(arrival.uniqueName) : !arrival.inCur;
}

void MailHost::adoptArrivals(ScanPass &pass, Changes &changes)
{
    // In delivery order, which their names give (each is one name's).
    std::vector<const Arrival *> order;
    order.reserve(size_t(pass.fresh.size()));
    for (const Arrival &arrival : std::as_const(pass.fresh))
        order.push_back(&arrival);
    std::sort(order.begin(), order.end(),
              [](const Arrival *a, const Arrival *b) { return a->uniqueName < b->uniqueName; });
    const auto batchOf = [](auto &batches, const std::shared_ptr<MFMessageStore> &store) -> QVObjC::ObjectList & {
        for (auto &[each, messages] : batches) {
            if (each == store)
                return messages;
        }
        return batches.emplace_back(store, QVObjC::ObjectList()).second;
    };
    for (const Arrival *arrival : order) {
        const QString path = arrival->path();
        if (!isComplete(pass, *arrival, path, changes))
            continue;
        auto message = std::make_shared<MFMessage>(QVObjC::NSClassFromString(QStringLiteral("MFMessage")),
                                                   arrival->uniqueName, path, arrival->mailbox);
        QString error;
        if (!message->load(&error)) {
            if (fileExists(path))
                refuse(path, error, pass, true);
            else
                changes.rescan.insert(arrival->directory);  // moved while we looked
            continue;
        }
        message->lastSeen_ = scanGeneration_;
        ++pass.seen[arrival->directory];
        index(pass.account, message);
        const auto store = arrival->mailbox->store();
        store->add(message);
        changes.added[arrival->mailbox->uuid()].append(message);
        if (pass.duringOpen && isNewMailAtOpen(pass, *arrival, *message))
            batchOf(changes.unseen, store).append(message);
        else
            batchOf(changes.arrived, store).append(message);
        if (!pass.duringOpen)
            changes.recorded[pass.account.name()].append(arrival->uniqueName);
    }
}

void MailHost::dropVanished(ScanPass &pass, Changes &changes)
{
    // Only a folder that holds fewer of its known files than it should is
    // looked at file by file (rare: another program deleted or moved some).
    QSet<QString> short_;
    for (const QString &directory : std::as_const(pass.scanned)) {
        if (filesIn_.value(directory) != pass.seen.value(directory))
            short_.insert(directory);
    }
    if (short_.isEmpty())
        return;
    std::vector<std::shared_ptr<MFMessage>> gone;
    for (const auto &message : std::as_const(messagesByAccount_[pass.account.name()])) {
        if (message->lastSeen_ == scanGeneration_ || !short_.contains(directoryOf(message->path())))
            continue;
        // Missed once: it may be on its way between two folders.
        if (!message->missing_) {
            message->missing_ = true;
            changes.rescan.insert(directoryOf(message->path()));
            continue;
        }
        gone.push_back(message);
    }
    for (const auto &message : gone) {
        qCInfo(lcMailHost) << "Message" << message->path() << "is gone from account" << pass.account.name();
        if (const auto mailbox = message->currentMailbox()) {
            mailbox->store()->remove(message.get());
            changes.removed[mailbox->uuid()].append(message->uniqueName());
        }
        unindex(pass.account, message);
    }
}

void MailHost::forgetLeftFiles(const ScanPass &pass)
{
    // Refused and pending files are forgotten once they are gone, so both
    // stay as small as the folders' odd files.
    const auto left = [&pass](const QString &path) {
        return pass.scanned.contains(directoryOf(path)) && !pass.listed.contains(path);
    };
    for (auto it = refusedFiles_.begin(); it != refusedFiles_.end();)
        it = left(it.key()) ? refusedFiles_.erase(it) : std::next(it);
    for (auto it = pendingFiles_.begin(); it != pendingFiles_.end();)
        it = left(it.key()) ? pendingFiles_.erase(it) : std::next(it);
}

}  // namespace QVMailHost
