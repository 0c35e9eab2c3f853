// The head of a plain-HTTP answer comes from whatever holds a loopback
// port: any bytes must parse or be refused, and what parses has a status of
// three digits and no negative length.
#include <cstddef>
#include <cstdint>

#include "QVHttpResponseHead.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto head = QVHttpResponseHead::parse(
        QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (!head) return 0;
    if (head->status < 0 || head->status > 999) __builtin_trap();
    if (head->contentLength < -1) __builtin_trap();
    return 0;
}
