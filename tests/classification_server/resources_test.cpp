// The stand-in under clients that try to take more than their share: requests
// built to cost memory, connections that trickle or crowd the others out,
// and one user's large reports.
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <atomic>
#include <functional>
#include <thread>

#include "fixture.hpp"
#include "network/network.hpp"
#include "program_run.hpp"
#include "wire.hpp"

namespace quorvane::testing {
namespace {

namespace network = engine::network;
namespace asio = boost::asio;
namespace wire = stand_in::wire;
using asio::ip::tcp;

// A request signed and enciphered as the engine would, by identity 10, the
// given user and secret.
std::string signed_request(std::uint8_t type, wire::bytes payload, std::uint32_t user = 0,
                           const std::string &secret = "test")
{
    static std::atomic<unsigned> serial{0};
    wire::frame_header header{false, true, 0, type, 0, std::string(10, '\0')};
    const unsigned id = ++serial;
    header.id.replace(0, sizeof id, reinterpret_cast<const char *>(&id), sizeof id);
    wire::rc4_drop(wire::md5(header.id + secret), payload);
    wire::bytes block;
    wire::put_number(block, 10);
    wire::put_number(block, user);
    block += wire::md5(header.id + secret + payload);
    return wire::build_header(header) + block + payload;
}

// Sends a request by TCP from `from` (any source when empty); the reply's
// status, or -1 when the connection closed without one.
int exchange(const std::string &to, unsigned short port, const std::string &request, const std::string &from = {})
{
    asio::io_context io;
    tcp::socket socket(io, tcp::v4());
    if (!from.empty())
        socket.bind({asio::ip::make_address(from), 0});
    boost::system::error_code error;
    socket.connect({asio::ip::make_address(to), port}, error);
    if (error)
        return -1;
    asio::write(socket, asio::buffer(request), error);
    socket.shutdown(tcp::socket::shutdown_send, error);
    std::string reply;
    asio::read(socket, asio::dynamic_buffer(reply), error);
    if (reply.size() < wire::header_length)
        return -1;
    return wire::parse_header(reply)->status;
}

wire::bytes lookup_payload(std::uint64_t count, const std::function<void(wire::bytes &, std::uint64_t)> &entry)
{
    wire::bytes payload;
    wire::put_number(payload, count);
    for (std::uint64_t k = 0; k < count; ++k)
        entry(payload, k);
    return payload;
}

wire::bytes touch_payload(std::uint64_t ids)
{
    wire::bytes payload;
    wire::put_number(payload, 100);
    wire::put_number(payload, ids);
    for (std::uint64_t k = 0; k < ids; ++k)
        wire::put_number(payload, k);
    return payload;
}

// Requests that would cost the program many times their size, each sent
// again and again, under an address-space limit of 2 GiB: each is refused
// or kept within bounds, the program lives on, and its peak resident memory
// stays within what its README states.
TEST(Resources, RequestsCostMemoryOnlyInProportionToWhatIsKept)
{
    struct row {
        const char *what;
        wire::bytes payload;
        std::uint8_t type;
        int times;
        int status;  // of each reply
    };
    const auto unknown = [](wire::bytes &out, std::uint64_t) { out += '\x05'; };
    const auto digest = [](wire::bytes &out, std::uint64_t k) {
        out += '\x02';
        out += std::string(8, 'd') + std::string(reinterpret_cast<const char *>(&k), 8);
    };
    const auto link = [](wire::bytes &out, std::uint64_t k) {
        out += '\x40';
        std::string key = "com.example.host" + std::to_string(k) + "/";
        while (key.size() < 200)
            key += "a/";
        wire::put_text(out, key);
    };
    const std::vector<row> rows = {
        {"16 million entries of a kind without data", lookup_payload(16'000'000, unknown), 2, 3, 3},
        {"entries of a kind without data", lookup_payload(65536, unknown), 2, 3, 1},
        {"more digests than a lookup may carry", lookup_payload(900'000, digest), 2, 3, 3},
        {"a lookup as large as may be", lookup_payload(65536, digest), 2, 4, 0},
        {"links of many parts", lookup_payload(20000, link), 2, 2, 0},
        {"a touch of 2 million ids", touch_payload(2'000'000), 3, 10, 3},
        {"touches as large as may be", touch_payload(65536), 3, 300, 0},
    };
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    ProgramRun run;  // the sanitizers reserve far more address space
#else
    ProgramRun run(0, rlim_t{2} << 30);
#endif
    const auto port = run.port();
    ASSERT_NE(port, 0);
    for (const auto &r : rows) {
        for (int k = 0; k < r.times; ++k)
            ASSERT_EQ(exchange("127.0.0.1", port, signed_request(r.type, r.payload)), r.status) << r.what << ", " << k;
        asio::io_context io;
        ASSERT_TRUE(run.running()) << r.what;
        EXPECT_TRUE(run.answers_a_probe(io)) << r.what;
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(run.peak_resident(), std::size_t{400} << 20);
#endif
}

class Fairness : public network_fixture {
protected:
    // A lookup of about 100 KB (6,000 digests) by the engine, from 127.0.0.1.
    unsigned look_up_100_kb()
    {
        void *handle = make_context(cells.size());
        for (int k = 0; k < 6000; ++k) {
            auto fingerprint = digest_fingerprint(static_cast<std::uint8_t>(k));
            fingerprint.data[0] = static_cast<std::uint8_t>(k >> 8);
            add_fingerprint(handle, fingerprint);
        }
        return network::lookup(handle, 5000, false);
    }
};

// Clients at one address that fill the TCP buffer and then trickle, and
// connect as fast as they can, leave a client at another address its
// lookups; and one user's large reports leave others their reports.
TEST_F(Fairness, OneClientCannotCrowdOutTheOthers)
{
    struct row {
        const char *what;
        std::function<void(stand_in::options_type &)> configure;
        // Attacks from the server's own address (127.0.0.1 is the engine's)
        // until `stop` is set.
        std::function<void(const stand_in::server &, const std::atomic<bool> &stop)> attack;
        // What the engine does meanwhile: each must succeed.
        std::function<unsigned()> legitimate;
    };
    const std::vector<row> rows = {
        {"three tricklers and a fast connector",
         [](stand_in::options_type &options) {
             options.tcp_buffer_limit = 1 << 20;
             options.max_sessions = 8;
             options.session_timeout = 1s;
         },
         [](const stand_in::server &server, const std::atomic<bool> &stop) {
             asio::io_context io;
             const tcp::endpoint to(asio::ip::make_address(server.address()), server.port());
             const auto from = asio::ip::make_address(server.address());
             std::vector<std::unique_ptr<tcp::socket>> tricklers;
             for (int k = 0; k < 3; ++k) {
                 auto socket = std::make_unique<tcp::socket>(io, tcp::v4());
                 socket->bind({from, 0});
                 socket->connect(to);
                 boost::system::error_code error;
                 asio::write(*socket, asio::buffer(std::string(340 << 10, 'V')), error);
                 tricklers.push_back(std::move(socket));
             }
             std::thread connector([&] {
                 asio::io_context own;
                 for (int k = 0; k < 20000 && !stop; ++k) {
                     tcp::socket socket(own, tcp::v4());
                     boost::system::error_code error;
                     socket.bind({from, 0}, error);
                     socket.connect(to, error);
                 }
             });
             while (!stop) {
                 for (auto &socket : tricklers) {
                     boost::system::error_code error;
                     asio::write(*socket, asio::buffer("V", 1), error);
                 }
                 std::this_thread::sleep_for(200ms);
             }
             connector.join();
         },
         [this] { return look_up_100_kb(); }},
        // (Scaled down from 10 MB reports and a 32 MiB queue, for the
        // sanitizers' builds.)
        {"one user's large reports",
         [](stand_in::options_type &options) {
             options.upload_queue_bytes = 1 << 20;
             options.fingerprints = [](const std::string &) {
                 std::this_thread::sleep_for(20ms);
                 return std::vector<stand_in::fingerprint_type>{{2, std::string(16, 'r')}};
             };
             options.accept_unknown_users = true;
         },
         [](const stand_in::server &server, const std::atomic<bool> &stop) {
             wire::bytes payload;
             wire::put_number(payload, 1);
             const std::string message = "Subject: large\r\n\r\n" + std::string(400 << 10, 'x');
             wire::put_text(payload, message);
             std::vector<std::thread> senders;
             for (int k = 0; k < 4; ++k)
                 senders.emplace_back([&] {
                     for (int n = 0; n < 200 && !stop; ++n)
                         exchange(server.address(), server.port(), signed_request(4, payload, 7, ""), server.address());
                 });
             for (auto &sender : senders)
                 sender.join();
         },
         [this] {
             void *handle = make_context(cells.size());
             // Larger than the room the other user's reports leave.
             bind_message(handle,
                          "Subject: spam " + std::to_string(cells.size()) + "\r\n\r\n" + std::string(300 << 10, 'b'));
             return network::report(handle, true, 5000, false);
         }},
    };
    for (const auto &r : rows) {
        stand_in::options_type options;
        r.configure(options);
        auto server = make_server(115, options);
        use({{server.get(), patient}});
        std::atomic<bool> stop{false};
        std::thread attacker([&] { r.attack(*server, stop); });
        std::this_thread::sleep_for(300ms);  // under way
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(r.legitimate(), unsigned(QVSE_OK)) << r.what << ", " << k;
        stop = true;
        attacker.join();
    }
}

}  // namespace
}  // namespace quorvane::testing
