// The helper reads its requests, and the application the helper's replies,
// as frames: any bytes must decode or be refused, and what decodes must
// encode back to a frame that decodes to the same message. The application
// reads them piecewise from its event loop: however the bytes are cut, it
// takes the same messages as a reader of whole frames.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <sys/socket.h>
#include <unistd.h>

#include "QVHelperChannel.h"

namespace {

void readPiecewise(QByteArrayView bytes) {
    // The first byte says where to cut, the rest is what arrives.
    if (bytes.isEmpty() || bytes.size() > 128 * 1024) return;
    const qsizetype cut = 1 + static_cast<unsigned char>(bytes[0]);
    bytes = bytes.sliced(1);
    int ends[2];
    if (!QVHelperChannel::makePair(ends)) return;
    QVHelperChannel reader(ends[0]);
    qsizetype at = 0;
    QVariantMap message;
    auto progress = QVHelperChannel::Progress::Pending;
    while (progress != QVHelperChannel::Progress::Failed) {
        if (at < bytes.size()) {
            const qsizetype piece = std::min(cut, bytes.size() - at);
            if (::write(ends[1], bytes.data() + at, static_cast<size_t>(piece)) != piece) break;
            at += piece;
        } else if (ends[1] >= 0) {
            ::close(ends[1]);
            ends[1] = -1;
        }
        while ((progress = reader.readAvailable(&message)) == QVHelperChannel::Progress::Message) {
            if (QVHelperChannel::decodeFrame(QVHelperChannel::encode(message)) != message)
                __builtin_trap();
        }
        if (ends[1] < 0 && progress == QVHelperChannel::Progress::Pending) __builtin_trap();
    }
    if (ends[1] >= 0) ::close(ends[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const auto& message :
         {QVHelperChannel::decodeFrame(bytes), QVHelperChannel::decodeBody(bytes)}) {
        if (!message) continue;
        if (message->size() > QVHelperChannel::kMaxEntries) __builtin_trap();
        const QByteArray again = QVHelperChannel::encode(*message);
        if (again.isEmpty() || QVHelperChannel::decodeFrame(again) != message) __builtin_trap();
    }
    readPiecewise(bytes);
    return 0;
}
