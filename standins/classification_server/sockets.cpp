// The socket side: UDP datagrams and TCP streams in, replies out as the
// faults in force shape and time them. TCP connections are bounded in
// number, time and bytes, so clients that connect and hang cannot starve
// the others.
#include <algorithm>
#include <map>

#include <boost/asio/write.hpp>

#include "server_implementation.hpp"

namespace quorvane::standins::classification_server {

namespace {

// Room for the header and the authentication block beside the payload.
constexpr std::size_t framing = 64;
// After a failed accept (out of descriptors, say) accepting waits this long.
constexpr auto accept_pause_time = std::chrono::milliseconds(100);

}  // namespace

void server::implementation::receive() {
    udp_socket.async_receive_from(
        asio::buffer(datagram), sender,
        [this](const boost::system::error_code& error, std::size_t size) {
            if (error == asio::error::operation_aborted) return;
            if (!error) {
                answer(
                    bytes(datagram.data(), size), transport_type::udp,
                    [this, to = sender](std::optional<bytes> reply, const faults_type& applied) {
                        if (!reply) return;
                        auto out = std::make_shared<bytes>(std::move(*reply));
                        auto send = [this, out, to, other = applied.other_port] {
                            boost::system::error_code ignored;
                            (other ? other_socket : udp_socket)
                                .send_to(asio::buffer(*out), to, 0, ignored);
                        };
                        const int copies = applied.reply_twice ? 2 : 1;
                        if (applied.delay.count() == 0) {
                            for (int k = 0; k < copies; ++k) send();
                            return;
                        }
                        auto timer = std::make_shared<asio::steady_timer>(service, applied.delay);
                        timer->async_wait([timer, send, copies](const boost::system::error_code&) {
                            for (int k = 0; k < copies; ++k) send();
                        });
                    });
            }
            receive();
        });
}

void server::implementation::accept() {
    acceptor.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
        if (error == asio::error::operation_aborted) return;
        if (error) {
            // Accepting again at once would spin while the error lasts.
            accept_pause.expires_after(accept_pause_time);
            return accept_pause.async_wait([this](const boost::system::error_code& waited) {
                if (waited != asio::error::operation_aborted) accept();
            });
        }
        faults_type::tcp_mode mode;
        {
            std::lock_guard lock(faults_mutex);
            mode = faults.current().tcp;
        }
        if (mode == faults_type::tcp_mode::accept_then_close) {
            boost::system::error_code ignored;
            socket.close(ignored);
        } else if (mode == faults_type::tcp_mode::hang) {
            // Held open, as many as sessions may be: the oldest goes first.
            std::lock_guard lock(mutex);
            while (hung.size() >= std::max<std::size_t>(options.max_sessions, 1)) hung.pop_front();
            hung.push_back(std::make_shared<tcp::socket>(std::move(socket)));
        } else {
            serve(std::move(socket));
        }
        accept();
    });
}

// One TCP request: read to the end of stream, answer, close. The request
// must be whole within the session time, or from then on arrive at the
// minimum rate at least; the reply must be taken within the session time.
class tcp_session : public std::enable_shared_from_this<tcp_session> {
public:
    tcp_session(server::implementation& owner, tcp::socket socket)
        : owner_(owner), socket_(std::move(socket)), deadline_(owner.service) {
        boost::system::error_code ignored;
        address_ = socket_.remote_endpoint(ignored).address();
    }
    ~tcp_session() { owner_.tcp_buffered -= held_; }

    void start() {
        checked_ = std::chrono::steady_clock::now();
        arm(owner_.options.session_timeout);
        read();
    }
    void close() {
        boost::system::error_code ignored;
        socket_.close(ignored);
        deadline_.cancel();
        if (reading_) {
            // What it sent goes at once: it makes room for others.
            bytes().swap(request_);
            release();
        }
    }
    const asio::ip::address& address() const { return address_; }
    // Bytes held while its request is read, which closing it frees.
    std::size_t reading_bytes() const { return reading_ && socket_.is_open() ? held_ : 0; }

private:
    void arm(std::chrono::steady_clock::duration after) {
        deadline_.expires_after(after);
        deadline_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            if (error != asio::error::operation_aborted) self->on_deadline();
        });
    }
    void on_deadline();
    void read() {
        socket_.async_read_some(
            asio::buffer(chunk_),
            [self = shared_from_this()](const boost::system::error_code& error, std::size_t size) {
                self->on_read(error, size);
            });
    }
    void on_read(const boost::system::error_code& error, std::size_t size);
    void on_answer(std::optional<bytes> reply, const faults_type& applied);
    void write() {
        if (sent_ == reply_.size()) {
            boost::system::error_code ignored;
            socket_.shutdown(tcp::socket::shutdown_both, ignored);
            return close();
        }
        const std::size_t piece = applied_.one_byte_pieces ? 1 : reply_.size() - sent_;
        asio::async_write(
            socket_, asio::buffer(reply_.data() + sent_, piece),
            [self = shared_from_this()](const boost::system::error_code& error, std::size_t n) {
                if (error) return self->close();
                self->sent_ += n;
                self->write();
            });
    }
    void hold(std::size_t size) {
        owner_.tcp_buffered += size;
        held_ += size;
    }
    void release() {
        owner_.tcp_buffered -= held_;
        held_ = 0;
    }

    server::implementation& owner_;
    tcp::socket socket_;
    asio::ip::address address_;
    asio::steady_timer deadline_;
    std::array<char, 0x10000> chunk_;
    bytes request_;
    bool reading_ = true;
    std::size_t held_ = 0;  // bytes of the request, then the reply, counted in the owner's total
    std::chrono::steady_clock::time_point checked_;  // when the rate was last checked
    std::size_t received_ = 0;                       // since then
    bytes reply_;
    std::size_t sent_ = 0;
    faults_type applied_;
};

void tcp_session::on_deadline() {
    if (!reading_) return close();  // the reply was not taken in time
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - checked_).count();
    if (static_cast<double>(received_) < seconds * static_cast<double>(owner_.options.minimum_rate))
        return close();
    checked_ = now;
    received_ = 0;
    arm(std::min<std::chrono::steady_clock::duration>(owner_.options.session_timeout,
                                                      std::chrono::seconds(1)));
}

void tcp_session::on_read(const boost::system::error_code& error, std::size_t size) {
    if (!socket_.is_open()) return;
    const auto& options = owner_.options;
    if (size > 0) {
        // Beyond the payload limit, or the bytes all connections may hold
        // when no client holding more gives way: dropped (closing tells the
        // client at once).
        if (request_.size() + size > options.payload_limit + framing ||
            !owner_.make_room(*this, size))
            return close();
        request_.append(chunk_.data(), size);
        hold(size);
        received_ += size;
    }
    if (!error) {
        std::chrono::milliseconds pause;
        {
            std::lock_guard lock(owner_.faults_mutex);
            pause = owner_.faults.current().read_pause;
        }
        if (pause.count() == 0) return read();
        auto timer = std::make_shared<asio::steady_timer>(owner_.service, pause);
        return timer->async_wait(
            [timer, self = shared_from_this()](const boost::system::error_code&) { self->read(); });
    }
    if (error != asio::error::eof) return close();  // reset: dropped
    // Whole: no deadline while it is answered (a report waits to be learned);
    // its bytes stay counted until then.
    reading_ = false;
    deadline_.cancel();
    owner_.answer(
        std::move(request_), transport_type::tcp,
        [self = shared_from_this()](std::optional<bytes> reply, const faults_type& applied) {
            self->on_answer(std::move(reply), applied);
        });
}

void tcp_session::on_answer(std::optional<bytes> reply, const faults_type& applied) {
    release();
    if (!reply || !socket_.is_open() || !owner_.make_room(*this, reply->size())) return close();
    reply_ = std::move(*reply);
    hold(reply_.size());
    applied_ = applied;
    arm(owner_.options.session_timeout);
    if (applied_.delay.count() == 0) return write();
    auto timer = std::make_shared<asio::steady_timer>(owner_.service, applied_.delay);
    timer->async_wait(
        [timer, self = shared_from_this()](const boost::system::error_code&) { self->write(); });
}

bool server::implementation::make_room(tcp_session& asking, std::size_t bytes) {
    while (tcp_buffered + bytes > options.tcp_buffer_limit) {
        // Of the bytes that closing a connection frees, by address; the
        // address that holds the most (the asking one on a tie) gives way.
        std::map<asio::ip::address, std::size_t> holding{{asking.address(), bytes}};
        for (const auto& weak : sessions)
            if (auto session = weak.lock()) holding[session->address()] += session->reading_bytes();
        auto most = holding.find(asking.address());
        for (auto at = holding.begin(); at != holding.end(); ++at)
            if (at->second > most->second) most = at;
        if (most->first == asking.address()) return false;
        std::shared_ptr<tcp_session> largest;
        for (const auto& weak : sessions)
            if (auto session = weak.lock();
                session && session->address() == most->first &&
                (!largest || session->reading_bytes() > largest->reading_bytes()))
                largest = session;
        if (!largest || largest->reading_bytes() == 0) return false;
        largest->close();
    }
    return true;
}

void server::implementation::serve(tcp::socket socket) {
    auto session = std::make_shared<tcp_session>(*this, std::move(socket));
    // At the cap the address with the most connections (the new one's on a
    // tie) closes its oldest, so one client cannot crowd out the others.
    sessions.remove_if([](const std::weak_ptr<tcp_session>& s) { return s.expired(); });
    while (sessions.size() >= std::max<std::size_t>(options.max_sessions, 1)) {
        std::map<asio::ip::address, std::size_t> count{{session->address(), 1}};
        for (const auto& weak : sessions)
            if (auto other = weak.lock()) ++count[other->address()];
        auto most = count.find(session->address());
        for (auto at = count.begin(); at != count.end(); ++at)
            if (at->second > most->second) most = at;
        auto oldest = std::find_if(sessions.begin(), sessions.end(), [&](const auto& weak) {
            const auto other = weak.lock();
            return !other || other->address() == most->first;
        });
        if (oldest == sessions.end()) oldest = sessions.begin();
        if (auto other = oldest->lock()) other->close();
        sessions.erase(oldest);
    }
    sessions.push_back(session);
    session->start();
}

}  // namespace quorvane::standins::classification_server
