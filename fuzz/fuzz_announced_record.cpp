// The mail host's record of announced messages lies in the user's Library,
// where any program of the user may write: any bytes must read as a set of
// names that each could be a message file's unique name, and each name must
// read back the same once written.
#include <cstddef>
#include <cstdint>

#include "AnnouncedRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const AnnouncedRecord::Contents contents = AnnouncedRecord::parse(bytes);
    if (contents.names.size() > contents.lines || contents.damagedLines > contents.lines + 1)
        __builtin_trap();
    QByteArray written = "qv-mail-host announced 1\n";
    for (const QString& name : contents.names) {
        if (name.isEmpty() || name.startsWith(u'.') || name.contains(u'/') || name.contains(u':'))
            __builtin_trap();
        written += AnnouncedRecord::encode(name);
    }
    const AnnouncedRecord::Contents again = AnnouncedRecord::parse(written);
    if (again.names != contents.names || again.damagedLines != 0) __builtin_trap();
    return 0;
}
