// The plug-in's record of spam moved into junk is a file in the user's data
// folder that anything may have damaged or replaced: any bytes must read as
// damaged, or as whole fingerprints that the record then keeps within its
// bound.
#include <cstddef>
#include <cstdint>

#include "QVJunkRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    constexpr qsizetype kCapacity = 8;
    const QVJunkRecord::Contents contents = QVJunkRecord::parse(bytes, kCapacity);
    const qsizetype count = static_cast<qsizetype>(contents.fingerprints.size());
    switch (contents.status) {
    case QVJunkRecord::Contents::Damaged:
        if (count != 0) __builtin_trap();
        return 0;
    case QVJunkRecord::Contents::Whole:
        if (QVJunkRecord::kMagicSize + count * QVJunkRecord::kFingerprintSize != bytes.size())
            __builtin_trap();
        break;
    case QVJunkRecord::Contents::CutShort:
        if (QVJunkRecord::kMagicSize + count * QVJunkRecord::kFingerprintSize >= bytes.size())
            __builtin_trap();
        break;
    case QVJunkRecord::Contents::Missing:
        __builtin_trap();
    }
    if (bytes.size() > QVJunkRecord::largestFile(kCapacity)) __builtin_trap();
    QVJunkRecord record(QString(), kCapacity);
    for (const QByteArray& fingerprint : contents.fingerprints) {
        if (fingerprint.size() != QVJunkRecord::kFingerprintSize) __builtin_trap();
        record.remember(fingerprint);
    }
    if (record.size() > kCapacity) __builtin_trap();
    if (count > 0 && !record.contains(contents.fingerprints.back())) __builtin_trap();
    return 0;
}
