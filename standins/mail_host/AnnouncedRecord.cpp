#include "AnnouncedRecord.h"

#include "MailMessageHeader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>

namespace {

using MailMessageHeader::hexValue;

Q_LOGGING_CATEGORY(lcRecord, "quorvane.mailhost")

constexpr QByteArrayView kFirstLine = "qv-mail-host announced 1";
constexpr qsizetype kLongestName = 1024;  // longer lines are no file name

// A line back to a unique name; empty when it cannot be one.
QString decode(QByteArrayView line)
{
    if (line.isEmpty() || line.size() > 3 * kLongestName)
        return {};
    QByteArray bytes;
    bytes.reserve(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c != '%') {
            bytes += c;
            continue;
        }
        if (i + 2 >= line.size() || hexValue(line[i + 1]) < 0 || hexValue(line[i + 2]) < 0)
            return {};
        bytes += char(hexValue(line[i + 1]) * 16 + hexValue(line[i + 2]));
        i += 2;
    }
    // What Maildir lists as a message: a UTF-8 name, not hidden, no folder
    // part and no flags.
    if (bytes.size() > kLongestName || bytes.startsWith('.') || bytes.contains('/') || bytes.contains(':')
        || bytes.contains('\0') || !QByteArrayView(bytes).isValidUtf8())
        return {};
    return QString::fromUtf8(bytes);
}

}  // namespace

AnnouncedRecord::AnnouncedRecord(QString path) : path_(std::move(path)) {}

QByteArray AnnouncedRecord::encode(const QString &name)
{
    const QByteArray utf8 = name.toUtf8();
    QByteArray line;
    line.reserve(utf8.size() + 1);
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127 || c == '%')
            line += '%' + QByteArray::number(byte, 16).rightJustified(2, '0').toUpper();
        else
            line += c;
    }
    return line += '\n';
}

AnnouncedRecord::Contents AnnouncedRecord::parse(QByteArrayView bytes)
{
    Contents contents;
    contents.found = true;
    qsizetype start = 0;
    bool first = true;
    while (start < bytes.size()) {
        const qsizetype newline = bytes.indexOf('\n', start);
        // A last line without its end was being written when the writer
        // stopped: it was never complete.
        if (newline < 0) {
            ++contents.damagedLines;
            break;
        }
        QByteArrayView line = bytes.sliced(start, newline - start);
        start = newline + 1;
        ++contents.lines;
        if (std::exchange(first, false) && line == kFirstLine)
            continue;
        const QString name = decode(line);
        if (name.isEmpty())
            ++contents.damagedLines;
        else
            contents.names.insert(name);
    }
    if (first && bytes.isEmpty())
        contents.found = false;  // an empty file says nothing
    return contents;
}

AnnouncedRecord::Contents AnnouncedRecord::load()
{
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        if (file.exists())
            qCWarning(lcRecord) << "Could not read the record of announced messages" << path_ << ":"
                                << file.errorString();
        lines_ = 0;
        return {};
    }
    const QByteArray bytes = file.read(kMaxFileSize);
    Contents contents = parse(bytes);
    if (contents.found && !bytes.startsWith(QByteArray(kFirstLine.data(), kFirstLine.size()) + '\n'))
        ++contents.damagedLines;
    if (file.size() > kMaxFileSize)
        qCWarning(lcRecord) << "The record of announced messages" << path_ << "is larger than" << kMaxFileSize
                            << "bytes; the rest is not read";
    if (contents.damagedLines > 0)
        qCWarning(lcRecord) << "The record of announced messages" << path_ << "was damaged:" << contents.damagedLines
                            << "lines were not read; it is written afresh";
    lines_ = contents.lines;
    return contents;
}

bool AnnouncedRecord::rewrite(const QStringList &names)
{
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QSaveFile file(path_);
    QByteArray bytes = QByteArray(kFirstLine.data(), kFirstLine.size()) + '\n';
    bytes.reserve(bytes.size() + names.size() * 40);
    for (const QString &name : names)
        bytes += encode(name);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (!std::exchange(failed_, true))
            qCWarning(lcRecord) << "Could not write the record of announced messages" << path_ << ":"
                                << file.errorString();
        return false;
    }
    failed_ = false;
    lines_ = names.size() + 1;
    return true;
}

bool AnnouncedRecord::append(const QStringList &names)
{
    if (names.isEmpty())
        return true;
    QFile file(path_);
    QByteArray bytes;
    for (const QString &name : names)
        bytes += encode(name);
    // One write, so that a kill leaves at most its last line half done.
    if (!file.exists() || !file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) != bytes.size()
        || !file.flush()) {
        if (!std::exchange(failed_, true))
            qCWarning(lcRecord) << "Could not add to the record of announced messages" << path_ << ":"
                                << file.errorString();
        return false;
    }
    failed_ = false;
    lines_ += names.size();
    return true;
}
