// A flood against a running classification server, to see what it holds:
// lookups of unique links (or digests) as fast as one client sends them, by
// TCP, each answered before the next is sent.
//
//   classification_flood ADDRESS PORT SECONDS [links|digests] [PER_LOOKUP] [LENGTH]
//   classification_flood ADDRESS PORT report MEGABYTES
//   classification_flood ADDRESS PORT SECONDS large CLIENTS PER_LOOKUP [links|digests|unknown]
//   classification_flood ADDRESS PORT SECONDS combined [RECORDS]
//
// Authenticates as identity 10, user 0, secret "bench". Prints how many
// lookups were answered; or, with "report", sends a report of a message of
// so many megabytes by TCP and meanwhile times lookups of three digests by
// UDP, one after another, until the report is answered; or, with "large",
// CLIENTS clients send lookups of PER_LOOKUP entries by TCP (links of 1 KB
// with a slash every other byte, digests, or a kind without data) while
// lookups of three digests by UDP are timed; or, with "combined", fills the
// store with RECORDS links (default 1,000,000) and then times small lookups
// while 40 clients send lookups of 65,536 new digests and 6 of 12 MiB of
// links, then for half as long while only the 6 do. bench/learning/flood.sh
// starts a server,
// runs this and reads the server's memory and store file.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "wire.hpp"

namespace {

namespace wire = quorvane::standins::classification_server::wire;
namespace asio = boost::asio;

std::string request(std::mt19937_64& random, std::uint8_t type, wire::bytes payload) {
    wire::frame_header header{false, true, 0, type, 0, std::string(10, '\0')};
    for (auto& c : header.id) c = static_cast<char>(random());
    const std::string secret = "bench";
    wire::rc4_drop(wire::md5(header.id + secret), payload);
    wire::bytes block;
    wire::put_number(block, 10);
    wire::put_number(block, 0);
    block += wire::md5(header.id + secret + payload);
    return wire::build_header(header) + block + payload;
}

std::string lookup_request(std::mt19937_64& random, bool links, unsigned count,
                           std::size_t length) {
    wire::bytes payload;
    wire::put_number(payload, count);
    for (unsigned k = 0; k < count; ++k) {
        if (links) {
            wire::put_number(payload, 64);
            std::string link = "com.flood.host" + std::to_string(random()) + "/";
            while (link.size() < length) link += static_cast<char>('a' + random() % 26);
            wire::put_text(payload, link);
        } else {
            wire::put_number(payload, 2);
            for (int b = 0; b < 16; ++b) payload += static_cast<char>(random());
        }
    }
    return request(random, 2, std::move(payload));
}

// A report of a message of words and links, timed against lookups.
int report_beside_lookups(const asio::ip::address& address, unsigned short port,
                          std::size_t megabytes) {
    asio::io_context io;
    std::mt19937_64 random(std::random_device{}());
    std::string message = "From: bench@example.org\r\nSubject: a large report\r\n\r\n";
    while (message.size() < (megabytes << 20))
        message += "word" + std::to_string(random() % 100000) + " see http://host" +
                   std::to_string(random() % 1000) + ".example/page\r\n";
    wire::bytes payload;
    wire::put_number(payload, 1);
    wire::put_number(payload, message.size());
    payload += message;
    const std::string report = request(random, 4, std::move(payload));
    std::atomic<bool> answered{false};
    std::thread reporter([&] {
        asio::ip::tcp::socket socket(io);
        socket.connect({address, port});
        asio::write(socket, asio::buffer(report));
        socket.shutdown(asio::ip::tcp::socket::shutdown_send);
        std::string reply;
        boost::system::error_code error;
        asio::read(socket, asio::dynamic_buffer(reply), error);
        answered = true;
    });
    asio::ip::udp::socket udp(io, asio::ip::udp::v4());
    std::vector<double> times;
    const auto started = std::chrono::steady_clock::now();
    while (!answered) {
        const std::string lookup = lookup_request(random, false, 3, 0);
        const auto sent = std::chrono::steady_clock::now();
        udp.send_to(asio::buffer(lookup), {address, port});
        std::array<char, 2048> reply;
        udp.receive(asio::buffer(reply));
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent)
                .count());
    }
    reporter.join();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::sort(times.begin(), times.end());
    std::printf(
        "report of %zu MB answered after %.2f s; %zu lookups meanwhile: median %.2f ms, "
        "longest %.2f ms\n",
        megabytes, took, times.size(), times.empty() ? 0.0 : times[times.size() / 2],
        times.empty() ? 0.0 : times.back());
    return 0;
}

std::function<bool()> for_seconds(unsigned seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    return [end] { return std::chrono::steady_clock::now() >= end; };
}

// One TCP lookup, answered or not; sent from the source address when one is
// given (the server shares its TCP buffer by client address).
bool send_lookup(asio::io_context& io, const asio::ip::address& address, unsigned short port,
                 const std::string& lookup, const asio::ip::address* source = nullptr) {
    try {
        asio::ip::tcp::socket socket(io);
        if (source != nullptr) {
            socket.open(asio::ip::tcp::v4());
            socket.bind({*source, 0});
        }
        socket.connect({address, port});
        asio::write(socket, asio::buffer(lookup));
        socket.shutdown(asio::ip::tcp::socket::shutdown_send);
        std::string reply;
        boost::system::error_code error;
        asio::read(socket, asio::dynamic_buffer(reply), error);
        const auto header = wire::parse_header(reply);
        return header && header->status == 0;
    } catch (const std::exception&) {
        return false;
    }
}

// Clients that send lookups of PER_LOOKUP entries by TCP until stopped:
// links of 1 KB with a slash every other byte, digests, or a kind without
// data; the same lookup each time, or (fresh) new entries each time. With
// a first source address, client c sends from that address plus c, as if
// from a host of its own.
struct large_clients {
    large_clients(unsigned clients, unsigned per_lookup, std::string kind, bool fresh = false)
        : clients(clients), per_lookup(per_lookup), kind(std::move(kind)), fresh(fresh) {}
    unsigned clients, per_lookup;
    std::string kind;
    bool fresh;
    std::atomic<unsigned> answered{0}, refused{0};
    std::vector<std::thread> senders;

    void start(const asio::ip::address& address, unsigned short port, unsigned seed,
               const std::atomic<bool>& stop, std::uint32_t first_source = 0) {
        for (unsigned c = 0; c < clients; ++c)
            senders.emplace_back([&, address, port, c, seed, first_source] {
                asio::io_context io;
                std::mt19937_64 random(seed + c);
                const asio::ip::address source = asio::ip::address_v4(first_source + c);
                wire::bytes payload;
                while (!stop) {
                    if (payload.empty() || fresh) payload = entries(random);
                    ++(send_lookup(io, address, port, request(random, 2, payload),
                                   first_source != 0 ? &source : nullptr)
                           ? answered
                           : refused);
                }
            });
    }
    wire::bytes entries(std::mt19937_64& random) const {
        wire::bytes payload;
        wire::put_number(payload, per_lookup);
        for (unsigned k = 0; k < per_lookup; ++k) {
            if (kind == "unknown") {
                payload += '\x05';
            } else if (kind == "digests") {
                payload += '\x02';
                for (int b = 0; b < 16; ++b) payload += static_cast<char>(random());
            } else {
                payload += '\x40';
                std::string link = "com.large.host" + std::to_string(random()) + "/";
                while (link.size() < 1024) link += "a/";
                wire::put_text(payload, link);
            }
        }
        return payload;
    }
    void join() {
        for (auto& sender : senders) sender.join();
    }
    void print() const {
        std::printf("%u large lookups of %u %s answered, %u refused\n", answered.load(), per_lookup,
                    kind.c_str(), refused.load());
    }
};

// Times lookups of three digests by UDP, one after another with a pause,
// until done.
void time_small_lookups(const asio::ip::address& address, unsigned short port,
                        const std::function<bool()>& done) {
    asio::io_context io;
    asio::ip::udp::socket udp(io, asio::ip::udp::v4());
    std::mt19937_64 random(std::random_device{}());
    std::vector<double> times;
    while (!done()) {
        const auto sent = std::chrono::steady_clock::now();
        udp.send_to(asio::buffer(lookup_request(random, false, 3, 0)), {address, port});
        std::array<char, 2048> reply;
        udp.receive(asio::buffer(reply));
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent)
                .count());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (times.empty()) times.push_back(0);
    std::sort(times.begin(), times.end());
    const auto slow = times.end() - std::upper_bound(times.begin(), times.end(), 200.0);
    std::printf(
        "%zu small lookups: median %.2f ms, p99 %.2f ms, longest %.2f ms, %td over 200 ms\n",
        times.size(), times[times.size() / 2], times[times.size() * 99 / 100], times.back(), slow);
}

// Times small lookups by UDP while clients send large ones by TCP.
int small_beside_large(const asio::ip::address& address, unsigned short port, unsigned seconds,
                       unsigned clients, unsigned per_lookup, const std::string& kind) {
    std::atomic<bool> stop{false};
    large_clients large(clients, per_lookup, kind);
    large.start(address, port, 0, stop);
    time_small_lookups(address, port, for_seconds(seconds));
    stop = true;
    large.join();
    large.print();
    return 0;
}

// Fills the store with RECORDS unique links of 118 bytes (so that both its
// count and its bytes are near their caps), then times small lookups by UDP
// while 40 clients send lookups of 65,536 new digests each time (the store
// keeps forgetting and its writer rewriting it) and 6 send lookups of 12 MiB
// of links; then for half as long while only the 6 do.
int combined(const asio::ip::address& address, unsigned short port, unsigned seconds,
             std::size_t records) {
    std::atomic<bool> filled{false};
    std::thread filler([&] {
        asio::io_context io;
        std::mt19937_64 random(std::random_device{}());
        const auto started = std::chrono::steady_clock::now();
        for (std::size_t done = 0; done < records;) {
            const auto count = static_cast<unsigned>(std::min<std::size_t>(65536, records - done));
            if (send_lookup(io, address, port, lookup_request(random, true, count, 118)))
                done += count;
        }
        std::printf(
            "filled with %zu links in %.1f s\n", records,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        filled = true;
    });
    std::printf("while filling: ");
    time_small_lookups(address, port, [&] { return filled.load(); });
    filler.join();
    std::atomic<bool> stop{false};
    large_clients digests(40, 65536, "digests", true), links(6, 12250, "links", true);
    // Each client from a loopback address of its own, as from its own host.
    digests.start(address, port, 0, stop, 0x7F000600);
    links.start(address, port, 100, stop, 0x7F000700 + 64);
    time_small_lookups(address, port, for_seconds(seconds));
    stop = true;
    digests.join();
    links.join();
    digests.print();
    links.print();
    // The largest lookups alone: with no others in the TCP buffer, some are
    // answered (those that find no room, or wait past their time, are not).
    stop = false;
    large_clients largest(6, 12250, "links", true);
    largest.start(address, port, 200, stop, 0x7F000700 + 128);
    std::printf("then 6 clients' 12 MiB lookups alone: ");
    time_small_lookups(address, port, for_seconds(seconds / 2));
    stop = true;
    largest.join();
    largest.print();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: classification_flood ADDRESS PORT SECONDS [links|digests] "
                     "[PER_LOOKUP] [LENGTH]\n";
        return 2;
    }
    if (std::string(argv[3]) == "report")
        return report_beside_lookups(asio::ip::make_address(argv[1]),
                                     static_cast<unsigned short>(std::stoul(argv[2])),
                                     argc > 4 ? std::stoul(argv[4]) : 10);
    if (argc > 4 && std::string(argv[4]) == "combined")
        return combined(
            asio::ip::make_address(argv[1]), static_cast<unsigned short>(std::stoul(argv[2])),
            static_cast<unsigned>(std::stoul(argv[3])), argc > 5 ? std::stoul(argv[5]) : 1'000'000);
    if (argc > 6 && std::string(argv[4]) == "large")
        return small_beside_large(
            asio::ip::make_address(argv[1]), static_cast<unsigned short>(std::stoul(argv[2])),
            static_cast<unsigned>(std::stoul(argv[3])), static_cast<unsigned>(std::stoul(argv[5])),
            static_cast<unsigned>(std::stoul(argv[6])), argc > 7 ? argv[7] : "links");
    const bool links = argc < 5 || std::string(argv[4]) == "links";
    const unsigned per_lookup = argc > 5 ? static_cast<unsigned>(std::stoul(argv[5])) : 100;
    const std::size_t length = argc > 6 ? std::stoul(argv[6]) : 1024;
    asio::io_context io;
    const asio::ip::tcp::endpoint server(asio::ip::make_address(argv[1]),
                                         static_cast<unsigned short>(std::stoul(argv[2])));
    std::mt19937_64 random(std::random_device{}());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoul(argv[3]));
    unsigned answered = 0, failed = 0;
    while (std::chrono::steady_clock::now() < end) {
        try {
            asio::ip::tcp::socket socket(io);
            socket.connect(server);
            asio::write(socket, asio::buffer(lookup_request(random, links, per_lookup, length)));
            socket.shutdown(asio::ip::tcp::socket::shutdown_send);
            std::string reply;
            boost::system::error_code error;
            asio::read(socket, asio::dynamic_buffer(reply), error);
            if (reply.size() > wire::header_length)
                ++answered;
            else
                ++failed;
        } catch (const std::exception&) {
            ++failed;
        }
    }
    std::printf("%u lookups of %u %s answered, %u failed\n", answered, per_lookup,
                links ? "links" : "digests", failed);
    return 0;
}
