#include "QVListFile.h"

#include "PropertyList.h"
#include "QVLogger.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <atomic>

namespace QVListFile {
namespace {

// Far beyond any real list; more of a file is not read into memory.
constexpr qint64 kMaximumFileSize = 64 * 1024 * 1024;
std::atomic<qint64> maximumFileSize{kMaximumFileSize};
constexpr int maximumAsideCopies = 1000;

QList<SetAside> &setAsideFiles()
{
    static QList<SetAside> files;
    return files;
}

// The array's elements that are still whole in a file the parser refused:
// each <string> and each <dict> (the lists hold no other kind) is read on its
// own, in file order. Bytes that are not UTF-8 spoil only the element they
// sit in.
QVariantList salvage(const QByteArray &bytes, const std::atomic<bool> *stop)
{
    static const QRegularExpression element(QStringLiteral("<dict>(?:(?!<dict>).)*?</dict>|<string>[^<]*</string>"),
                                            QRegularExpression::DotMatchesEverythingOption);
    const QString text = QString::fromUtf8(bytes);
    QVariantList items;
    for (auto it = element.globalMatch(text); it.hasNext();) {
        if (stop && stop->load(std::memory_order_relaxed))
            return {};
        const QString chunk = it.next().captured();
        if (chunk.contains(QChar::ReplacementCharacter))
            continue;
        std::optional<QVariant> value = PropertyList::fromXml(QByteArray("<plist>" + chunk.toUtf8() + "</plist>"));
        if (value)
            items.append(std::move(*value));
    }
    return items;
}

}  // namespace

Contents read(const QString &path, const std::atomic<bool> *stop)
{
    Contents contents;
    const QFileInfo item(path);
    if (!item.exists())
        return contents;
    contents.status = Contents::Unusable;
    // A folder, a FIFO or a device: opening could block, reading makes no sense.
    if (!item.isFile()) {
        contents.problem = QStringLiteral("not a regular file");
        return contents;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        contents.problem = file.errorString();
        return contents;
    }
    // A file past the limit keeps the whole entries of its first part.
    const qint64 limit = maximumFileSize.load();
    const bool tooLarge = file.size() > limit;
    const QByteArray bytes = file.read(limit);
    if (file.error() != QFileDevice::NoError) {
        contents.problem = file.errorString();
        return contents;
    }
    if (tooLarge) {
        contents.items = salvage(bytes, stop);
        contents.problem =
            QStringLiteral("the file is larger than %1 bytes; the entries in its first %1 bytes were kept").arg(limit);
        if (!contents.items.isEmpty())
            contents.status = Contents::Damaged;
        return contents;
    }
    std::optional<QVariant> value = PropertyList::fromXml(bytes, &contents.problem);
    if (!value) {
        contents.items = salvage(bytes, stop);
        if (!contents.items.isEmpty())
            contents.status = Contents::Damaged;
        return contents;
    }
    if (value->typeId() != QMetaType::QVariantList) {
        contents.problem = QStringLiteral("the file holds no array");
        return contents;
    }
    contents.status = Contents::Loaded;
    contents.items = value->toList();
    return contents;
}

QString moveAside(const QString &path, const QString &problem)
{
    for (int copy = 1; copy <= maximumAsideCopies; ++copy) {
        const QString aside = path + QStringLiteral(".corrupt") + (copy > 1 ? u'-' + QString::number(copy) : QString());
        if (QFile::exists(aside))
            continue;
        if (!QFile::rename(path, aside))
            break;
        QVLogCore(QStringLiteral("The list file %1 could not be used (%2); it was kept as %3."), path, problem, aside);
        return aside;
    }
    QVLogCore(QStringLiteral("The list file %1 could not be used (%2) nor moved aside."), path, problem);
    return QString();
}

void noteSetAside(const SetAside &file)
{
    setAsideFiles().append(file);
}

bool keepAside(const QString &path, const QString &problem, qsizetype kept)
{
    const QString aside = moveAside(path, problem);
    if (aside.isEmpty())
        return false;
    noteSetAside({path, aside, kept});
    return true;
}

void setMaximumFileSizeForTesting(qint64 bytes)
{
    maximumFileSize = bytes > 0 ? bytes : kMaximumFileSize;
}

QList<SetAside> takeSetAsideFiles()
{
    return std::exchange(setAsideFiles(), {});
}

bool write(const QString &path, const QVariantList &items)
{
    std::optional<QByteArray> xml = PropertyList::toXml(items);
    if (!xml) {
        QVLogCore(QStringLiteral("The list file %1 was not written: an entry cannot be stored."), path);
        return false;
    }
    // The lists name the user's correspondents: the file is the user's alone,
    // whatever the umask. The new file takes the old one's permissions, so
    // an older file readable by others is closed first.
    constexpr auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (QFile::exists(path) && QFile::permissions(path) != ownerOnly)
        QFile::setPermissions(path, ownerOnly);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(ownerOnly) || file.write(*xml) != xml->size()
        || !file.commit()) {
        QVLogCore(QStringLiteral("The list file %1 was not written: %2"), path, file.errorString());
        return false;
    }
    return true;
}

}  // namespace QVListFile
