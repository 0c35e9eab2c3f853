#include "delaying_relay.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

namespace quorvane::testing {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;
using clock_type = std::chrono::steady_clock;
using error_code = boost::system::error_code;

}  // namespace

struct delaying_relay::implementation {
    implementation(path_type path_in, const std::string& server, std::uint16_t server_port)
        : path(path_in),
          server_tcp(asio::ip::make_address(server), server_port),
          server_udp(asio::ip::make_address(server), server_port) {}

    // First, so that it goes last: the sessions its handlers hold use it.
    asio::io_context service;
    path_type path;
    tcp::endpoint server_tcp;
    udp::endpoint server_udp;
    tcp::acceptor acceptor{service};
    udp::socket front{service};  // the clients' side
    udp::socket back{service};   // towards the server
    udp::endpoint client;        // the last client heard from
    udp::endpoint sender;
    std::array<std::uint8_t, 0x10000> front_buffer{};
    std::array<std::uint8_t, 0x10000> back_buffer{};
    std::minstd_rand random{20261212};
    std::thread thread;

    clock_type::duration half() const { return path.round_trip / 2; }

    clock_type::duration reply_delay() {
        const auto low = path.reply_delay_min.count();
        const auto high = std::max(low, path.reply_delay_max.count());
        return std::chrono::milliseconds(
            std::uniform_int_distribution<std::int64_t>(low, high)(random));
    }

    void later(clock_type::time_point due, std::function<void()> work) {
        auto timer = std::make_shared<asio::steady_timer>(service, due);
        timer->async_wait([timer, work = std::move(work)](const error_code& error) {
            if (!error) work();
        });
    }

    void receive_front() {
        front.async_receive_from(
            asio::buffer(front_buffer), sender, [this](const error_code& error, std::size_t size) {
                if (error == asio::error::operation_aborted) return;
                if (!error) {
                    client = sender;
                    auto bytes = std::make_shared<std::vector<std::uint8_t>>(
                        front_buffer.begin(), front_buffer.begin() + size);
                    later(clock_type::now() + half(), [this, bytes] {
                        error_code ignored;
                        back.send_to(asio::buffer(*bytes), server_udp, 0, ignored);
                    });
                }
                receive_front();
            });
    }

    void receive_back() {
        back.async_receive(
            asio::buffer(back_buffer), [this](const error_code& error, std::size_t size) {
                if (error == asio::error::operation_aborted) return;
                if (!error) {
                    auto bytes = std::make_shared<std::vector<std::uint8_t>>(
                        back_buffer.begin(), back_buffer.begin() + size);
                    const auto to = client;
                    later(clock_type::now() + reply_delay() + half(), [this, bytes, to] {
                        error_code ignored;
                        front.send_to(asio::buffer(*bytes), to, 0, ignored);
                    });
                }
                receive_back();
            });
    }

    void accept();
};

namespace {

// One TCP connection through the relay.
class session : public std::enable_shared_from_this<session> {
public:
    session(delaying_relay::implementation& relay, tcp::socket client)
        : relay_(relay),
          client_(std::move(client)),
          server_(relay.service),
          up_(relay.service),
          down_(relay.service) {}

    void start() {
        error_code error;
        server_.connect(relay_.server_tcp, error);
        if (error) return;
        start_ = clock_type::now();
        read(client_, up_, server_, true);
        read(server_, down_, client_, false);
    }

private:
    struct piece {
        clock_type::time_point due;
        std::vector<std::uint8_t> bytes;  // none: the end of the stream
    };
    struct direction {
        explicit direction(asio::io_context& service) : timer(service) {}
        std::deque<piece> queue;
        bool writing = false;
        clock_type::time_point last_due{};
        asio::steady_timer timer;
        std::array<std::uint8_t, 16384> buffer{};
    };

    // When the uplink has delivered the first sent bytes of the stream.
    clock_type::time_point up_due(std::uint64_t sent) {
        const auto& path = relay_.path;
        std::uint64_t round = 0, window = path.initial_window, covered = path.initial_window;
        while (covered < sent) {
            window *= 2;
            covered += window;
            ++round;
        }
        const auto rate = std::chrono::duration_cast<clock_type::duration>(
            std::chrono::duration<double>(double(sent) / double(path.uplink_bytes_per_second)));
        const clock_type::time_point window_opens =
            start_ + path.round_trip * static_cast<std::int64_t>(1 + round);
        const clock_type::time_point rate_allows = start_ + path.round_trip + rate;
        const auto leaves = std::max({clock_type::now(), window_opens, rate_allows});
        return leaves + relay_.half();
    }

    void read(tcp::socket& from, direction& way, tcp::socket& to, bool up) {
        auto self = shared_from_this();
        from.async_read_some(
            asio::buffer(way.buffer),
            [this, self, &from, &way, &to, up](const error_code& error, std::size_t size) {
                if (error == asio::error::operation_aborted) return;
                if (size != 0) {
                    clock_type::time_point due;
                    if (up) {
                        sent_ += size;
                        due = up_due(sent_);
                    } else {
                        if (!replied_) reply_extra_ = relay_.reply_delay();
                        replied_ = true;
                        due = clock_type::now() + reply_extra_ + relay_.half();
                    }
                    push(way, to,
                         {std::max(due, way.last_due),
                          {way.buffer.begin(), way.buffer.begin() + size}});
                }
                if (error) {
                    push(way, to, {std::max(clock_type::now() + relay_.half(), way.last_due), {}});
                    return;
                }
                read(from, way, to, up);
            });
    }

    void push(direction& way, tcp::socket& to, piece next) {
        way.last_due = next.due;
        way.queue.push_back(std::move(next));
        pump(way, to);
    }

    void pump(direction& way, tcp::socket& to) {
        if (way.writing || way.queue.empty()) return;
        way.writing = true;
        auto self = shared_from_this();
        way.timer.expires_at(way.queue.front().due);
        way.timer.async_wait([this, self, &way, &to](const error_code& error) {
            if (error) return;
            if (way.queue.front().bytes.empty()) {
                error_code ignored;
                to.shutdown(tcp::socket::shutdown_send, ignored);
                way.queue.clear();
                return;
            }
            asio::async_write(to, asio::buffer(way.queue.front().bytes),
                              [this, self, &way, &to](const error_code& error, std::size_t) {
                                  if (error) return close();
                                  way.queue.pop_front();
                                  way.writing = false;
                                  pump(way, to);
                              });
        });
    }

    void close() {
        error_code ignored;
        client_.close(ignored);
        server_.close(ignored);
        up_.timer.cancel();
        down_.timer.cancel();
    }

    delaying_relay::implementation& relay_;
    tcp::socket client_;
    tcp::socket server_;
    direction up_;
    direction down_;
    clock_type::time_point start_{};
    std::uint64_t sent_ = 0;
    bool replied_ = false;
    clock_type::duration reply_extra_{};
};

}  // namespace

void delaying_relay::implementation::accept() {
    acceptor.async_accept([this](const error_code& error, tcp::socket socket) {
        if (error == asio::error::operation_aborted) return;
        if (!error) std::make_shared<session>(*this, std::move(socket))->start();
        accept();
    });
}

delaying_relay::delaying_relay(const std::string& address, std::uint16_t port,
                               const std::string& server, std::uint16_t server_port, path_type path)
    : self_(std::make_unique<implementation>(path, server, server_port)) {
    auto& self = *self_;
    const auto here = asio::ip::make_address(address);
    // The same port for both protocols: a free TCP port whose UDP twin is
    // free too.
    for (int attempt = 0;; ++attempt) {
        error_code error;
        self.acceptor = tcp::acceptor(self.service);
        self.acceptor.open(here.is_v4() ? tcp::v4() : tcp::v6());
        self.acceptor.set_option(tcp::acceptor::reuse_address(true));
        self.acceptor.bind(tcp::endpoint(here, port), error);
        if (!error) {
            self.front = udp::socket(self.service, here.is_v4() ? udp::v4() : udp::v6());
            self.front.bind(udp::endpoint(here, self.acceptor.local_endpoint().port()), error);
        }
        if (!error) break;
        if (port != 0 || attempt == 20)
            throw std::runtime_error("relay: cannot bind " + address + ": " + error.message());
    }
    self.acceptor.listen();
    self.back = udp::socket(self.service, udp::endpoint(here, 0));
    self.accept();
    self.receive_front();
    self.receive_back();
    self.thread = std::thread([&self] { self.service.run(); });
}

delaying_relay::~delaying_relay() {
    self_->service.stop();
    self_->thread.join();
}

std::uint16_t delaying_relay::port() const { return self_->acceptor.local_endpoint().port(); }

}  // namespace quorvane::testing
