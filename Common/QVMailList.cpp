#include "QVMailList.h"

#include "PropertyList.h"
#include "QVBundleExtensions.h"
#include "QVListFile.h"
#include "QVLogger.h"

#include <QAbstractEventDispatcher>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

// Text a list can neither match sensibly nor store: blank, holding control
// characters, or not representable in the file.
bool isStorable(const QString &entry)
{
    if (entry.trimmed().isEmpty())
        return false;
    if (std::any_of(entry.cbegin(), entry.cend(), [](QChar c) { return c.category() == QChar::Other_Control; }))
        return false;
    return PropertyList::toXml(entry).has_value();
}

QString additionsPath(const QString &path)
{
    return path + QStringLiteral(".added");
}

// Appends the storable strings among `elements`, lower-cased, that are not
// entries yet; counts the others as refused.
void appendEntries(QVMailList::Contents &contents, const QVariantList &elements, const std::atomic<bool> *stop)
{
    contents.items.reserve(contents.items.size() + elements.size());
    for (const QVariant &element : elements) {
        if (stop && stop->load(std::memory_order_relaxed))
            return;
        const QString lowered = element.typeId() == QMetaType::QString ? element.toString().toLower() : QString();
        if (!isStorable(lowered)) {
            ++contents.refused;
            continue;
        }
        if (!contents.members.contains(lowered)) {
            contents.members.insert(lowered);
            contents.items.append(lowered);
        }
    }
}

}  // namespace

QString QVMailList::filePathForName(const QString &name)
{
    return QVNSBundleExtensions::applicationSupportDirectory() + u'/' + name + QStringLiteral(".plist");
}

QVMailList::QVMailList(const QString &name, QObject *parent, Loading loading)
    : QObject(parent), name_(name), filePath_(filePathForName(name))
{
    saveTimer_.setSingleShot(true);
    saveTimer_.setInterval(kSaveDelay);
    connect(&saveTimer_, &QTimer::timeout, this, &QVMailList::saveToFile);
    if (loading == Loading::Now)
        loadFromFile();
}

QVMailList::~QVMailList()
{
    if (!loaded_)
        keepAdditions();
    else if (unsaved_)
        saveToFile();
}

QString QVMailList::itemAtIndex(qsizetype index) const
{
    return index >= 0 && index < items_.size() ? items_.at(index) : QString();
}

void QVMailList::addItem(const QString &item)
{
    const QString lowered = item.toLower();
    if (!isStorable(lowered)) {
        QVLogCore(QStringLiteral("Refused to add an empty, blank or unstorable entry to %1."), name_);
        return;
    }
    const qsizetype before = items_.size();
    append(lowered);
    if (items_.size() != before)
        scheduleSave();
    emit VQMailListDidChange();
}

void QVMailList::removeItem(const QString &item)
{
    const QString lowered = item.toLower();
    if (members_.remove(lowered)) {
        items_.removeOne(lowered);
        scheduleSave();
    }
    emit VQMailListDidChange();
}

void QVMailList::removeItemAtIndexes(const QList<qsizetype> &indexes)
{
    QList<qsizetype> sorted = indexes;
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    const qsizetype before = items_.size();
    for (qsizetype index : sorted) {
        if (index < 0 || index >= items_.size()) {
            QVLogCore(QStringLiteral("Ignored removing entry %1 of %2, which has %3."), index, name_, items_.size());
            continue;
        }
        members_.remove(items_.takeAt(index));
    }
    if (items_.size() != before)
        scheduleSave();
    emit VQMailListDidChange();
}

bool QVMailList::containsItem(const QString &item) const
{
    const QString lowered = item.toLower();
    if (lowered.trimmed().isEmpty())
        return false;
    if (members_.contains(lowered))
        return true;
    // "*@domain" entries, which the add dialog accepts, stand for the domain.
    const QString domain = lowered.sliced(lowered.lastIndexOf(u'@') + 1);
    return !domain.isEmpty() && members_.contains(QStringLiteral("*@") + domain);
}

bool QVMailList::append(const QString &lowered)
{
    if (!isStorable(lowered))
        return false;
    if (!members_.contains(lowered)) {
        members_.insert(lowered);
        items_.append(lowered);
    }
    return true;
}

QVMailList::Contents QVMailList::readFile(const QString &path, const std::atomic<bool> *stop)
{
    Contents contents;
    contents.path = path;
    const QVListFile::Contents file = QVListFile::read(path, stop);
    const auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
    if (file.status == QVListFile::Contents::Unusable) {
        contents.unusable = true;
        contents.problem = file.problem;
        if (!stopped())
            contents.aside = QVListFile::moveAside(path, contents.problem);
    } else {
        appendEntries(contents, file.items, stop);
        if (stopped())
            return contents;
        // The original is kept before the next save drops what could not be
        // loaded.
        contents.problem = file.problem;
        if (contents.refused > 0)
            contents.problem += (contents.problem.isEmpty() ? QString() : QStringLiteral("; "))
                + QStringLiteral("%1 entries are not addresses or domains").arg(contents.refused);
        if (!contents.problem.isEmpty() && !stopped()) {
            contents.aside = QVListFile::moveAside(path, contents.problem);
            if (!contents.aside.isEmpty())
                QVListFile::write(path, QVariantList(contents.items.cbegin(), contents.items.cend()));
        }
    }
    contents.fileEntries = contents.items.size();
    // Entries an earlier quit kept beside the file come after the file's.
    // That file is only read here: it goes once the list holds them.
    const QVListFile::Contents added = QVListFile::read(additionsPath(path), stop);
    if (added.status != QVListFile::Contents::Missing) {
        contents.additions = true;
        contents.additionsProblem = added.problem;
        appendEntries(contents, added.items, stop);
    }
    return contents;
}

void QVMailList::loadFromFile()
{
    // The file's entries replace the list's, unwritten changes included.
    saveTimer_.stop();
    unsaved_ = false;
    items_.clear();
    members_.clear();
    loaded_ = false;
    adoptContents(readFile(filePath_));
}

void QVMailList::adoptContents(Contents contents)
{
    // Entries added while the file was read (the list was not written
    // meanwhile) come after the file's.
    const qsizetype fileEntries = contents.fileEntries;
    const QStringList added = std::exchange(items_, std::move(contents.items));
    members_ = std::move(contents.members);
    loaded_ = true;
    additionsTaken_ = contents.additions;
    additionsProblem_ = contents.additionsProblem;
    bool changed = contents.additions;
    for (const QString &entry : added) {
        if (!members_.contains(entry)) {
            members_.insert(entry);
            items_.append(entry);
            changed = true;
        }
    }
    if (!contents.aside.isEmpty())
        QVListFile::noteSetAside({filePath_, contents.aside, contents.unusable ? 0 : fileEntries});
    if (changed || unsaved_)
        saveToFile();
    emit VQMailListDidChange();
}

void QVMailList::scheduleSave()
{
    unsaved_ = true;
    if (!QAbstractEventDispatcher::instance(thread()) || thread() != QThread::currentThread()) {
        saveToFile();
        return;
    }
    // Not restarted by later changes: a steady flood still writes every
    // kSaveDelay.
    if (!saveTimer_.isActive())
        saveTimer_.start();
}

void QVMailList::saveToFile() const
{
    // Before the file is in, writing would lose its entries.
    if (!loaded_)
        return;
    saveTimer_.stop();
    unsaved_ = false;
    if (!QVListFile::write(filePath_, QVariantList(items_.cbegin(), items_.cend())) || !additionsTaken_)
        return;
    // The list file holds the entries kept beside it now.
    additionsTaken_ = false;
    const QString added = additionsPath(filePath_);
    if (!additionsProblem_.isEmpty())
        QVListFile::moveAside(added, additionsProblem_);
    else if (!QFile::remove(added) && QFile::exists(added))
        QVLogCore(QStringLiteral("The file %1 could not be removed; its entries are in the list."), added);
}

void QVMailList::keepAdditions() const
{
    // Writing the list over a file not read whole would lose the file's
    // entries: the new ones are kept beside it, with those an earlier such
    // quit kept there.
    if (items_.isEmpty())
        return;
    const QString path = additionsPath(filePath_);
    const QVListFile::Contents kept = QVListFile::read(path);
    if (kept.status == QVListFile::Contents::Damaged || kept.status == QVListFile::Contents::Unusable)
        QVListFile::moveAside(path, kept.problem);
    Contents all;
    appendEntries(all, kept.items, nullptr);
    appendEntries(all, QVariantList(items_.cbegin(), items_.cend()), nullptr);
    if (QVListFile::write(path, QVariantList(all.items.cbegin(), all.items.cend())))
        QVLogCore(QStringLiteral("%1 entries added to %2 before it was read are kept in %3 for the next start."),
                  items_.size(), name_, path);
}
