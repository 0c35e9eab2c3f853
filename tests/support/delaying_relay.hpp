// A relay that plays a real network path between the engine and a server on
// loopback: it listens on one address and port for UDP and TCP alike, as a
// classification server does, and forwards everything to the server and
// back, each way after half the round trip. Bytes a TCP client sends leave
// as a sender in slow start on an uplink of limited rate would send them:
// after the handshake's round trip, a first window of ten segments, then
// windows that double every round trip.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace quorvane::testing {

struct path_type {
    std::chrono::milliseconds round_trip{0};
    std::uint64_t uplink_bytes_per_second = 1'250'000;  // 10 Mbit/s
    std::uint64_t initial_window = 10 * 1460;
    // The server's time to answer, drawn for each reply between the two.
    std::chrono::milliseconds reply_delay_min{0};
    std::chrono::milliseconds reply_delay_max{0};
};

class delaying_relay {
public:
    // Listens on address at port (0: any free port, the same for both
    // protocols); throws when it cannot bind.
    delaying_relay(const std::string& address, std::uint16_t port, const std::string& server,
                   std::uint16_t server_port, path_type path);
    ~delaying_relay();
    delaying_relay(const delaying_relay&) = delete;
    delaying_relay& operator=(const delaying_relay&) = delete;

    std::uint16_t port() const;

    struct implementation;

private:
    std::unique_ptr<implementation> self_;
};

}  // namespace quorvane::testing
