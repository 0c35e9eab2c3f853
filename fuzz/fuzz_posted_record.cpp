// The plug-in's record of messages posted for a verdict is a file in the
// user's data folder that anything may have damaged or replaced: any bytes
// must read as damaged, or as distinct whole entries within the bound, the
// same as a record replaying them keeps.
#include <cstddef>
#include <cstdint>
#include <set>

#include "QVPostedRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    constexpr qsizetype kCapacity = 4;
    const QVPostedRecord::Contents contents = QVPostedRecord::parse(bytes, kCapacity);
    const qsizetype count = static_cast<qsizetype>(contents.keys.size());
    const qsizetype body = bytes.size() - QVPostedRecord::kMagicSize;
    switch (contents.status) {
    case QVPostedRecord::Contents::Damaged:
        if (count != 0) __builtin_trap();
        return 0;
    case QVPostedRecord::Contents::Whole:
        if (body % QVPostedRecord::kOperationSize != 0) __builtin_trap();
        break;
    case QVPostedRecord::Contents::CutShort:
        if (body % QVPostedRecord::kOperationSize == 0) __builtin_trap();
        break;
    case QVPostedRecord::Contents::Missing:
        __builtin_trap();
    }
    if (bytes.size() > QVPostedRecord::largestFile(kCapacity)) __builtin_trap();
    if (count > kCapacity || count > body / QVPostedRecord::kOperationSize) __builtin_trap();
    std::set<QByteArray> distinct;
    QVPostedRecord record(QString(), kCapacity);
    for (const QByteArray& key : contents.keys) {
        if (key.size() != QVPostedRecord::kKeySize || !distinct.insert(key).second)
            __builtin_trap();
        record.add(key);
    }
    if (record.size() != count) __builtin_trap();
    for (const QByteArray& key : contents.keys) {
        if (!record.contains(key)) __builtin_trap();
        record.finish(key);
    }
    if (record.size() != 0) __builtin_trap();
    return 0;
}
