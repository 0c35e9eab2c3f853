// The server's state, shared by its socket side (sockets.cpp), its request
// side (requests.cpp), which answers what the sockets receive and learns
// from it, and its public face (classification_server.cpp).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "classification_server.hpp"
#include "faults.hpp"
#include "slice_queue.hpp"
#include "store.hpp"
#include "store_keeper.hpp"
#include "upload_queue.hpp"
#include "wire.hpp"

namespace quorvane::standins::classification_server {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using tcp = asio::ip::tcp;
using wire::bytes;

class tcp_session;

// Takes a request's reply (nothing: not answered) on the I/O thread.
using deliver_type = std::function<void(std::optional<bytes> reply, const faults_type& applied)>;

struct server::implementation {
    explicit implementation(options_type options)
        : options(std::move(options)),
          store(this->options.capacity, this->options.capacity_bytes),
          udp_socket(service),
          other_socket(service),
          acceptor(service),
          accept_pause(service) {
        store.reserve();
    }

    options_type options;
    // Of the TCP connections, which the service may outlast.
    std::atomic<std::size_t> tcp_buffered{0};
    // First in, last out: every socket below must go before it.
    asio::io_context service;
    mutable std::mutex mutex;  // guards what follows up to the keeper
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> credentials;
    learning_store store;
    std::deque<request_type> log;
    std::deque<report_type> uploads;
    std::size_t upload_bytes = 0;  // of the messages in uploads
    std::deque<touch_type> touch_log;
    std::size_t touch_bytes = 0;  // of the ids in touch_log
    std::list<std::shared_ptr<tcp::socket>> hung;

    std::unique_ptr<store_keeper> keeper;  // with a store file only
    std::unique_ptr<upload_queue> learner;
    std::unique_ptr<slice_queue> slices;
    // While the I/O thread waits for the store's lock (`mutex`), the other
    // threads let it go first.
    std::atomic<unsigned> io_waiting{0};
    std::atomic<std::thread::id> io_thread;  // set as it starts, never changed
    std::mutex told_mutex;                   // on_request is called with it held
    // Apart from the store's lock, which a rewrite may hold a while: the
    // I/O thread reads the faults for every piece it receives.
    std::mutex faults_mutex;
    fault_plan faults;

    udp::socket udp_socket;
    udp::socket other_socket;  // for replies from the wrong port
    tcp::acceptor acceptor;
    asio::steady_timer accept_pause;
    // The open TCP connections, oldest first (I/O thread only).
    std::list<std::weak_ptr<tcp_session>> sessions;
    std::thread thread;
    std::array<char, 0x10000> datagram{};
    udp::endpoint sender;

    struct job_type;
    // Answers a message through deliver, at once, in slices or (a report or
    // revoke) once learned; a message that is no request is dropped.
    void answer(bytes message, transport_type transport, deliver_type deliver);
    // Takes the job one step on (authenticating it first, then a slice of
    // its lookup); true while more remains.
    bool step(job_type& job);
    bool begin(job_type& job);
    // Hands an authentic report or revoke to the learning thread.
    bool queue_upload(job_type& job, bytes payload);
    // Learns from a report or revoke and answers it (on the learning thread).
    void learn(job_type& job, const bytes& payload);
    // Logs the request and delivers its reply on the I/O thread, or nothing
    // when it is not answered.
    void finish(job_type& job, bool answered);
    // Checks the MAC and size; on success, the payload deciphered and the
    // session key.
    std::optional<std::pair<bytes, bytes>> authenticate(const wire::frame_header& request,
                                                        const bytes& message, request_type& entry,
                                                        std::uint8_t& status);
    // The store's lock, taken first by the I/O thread.
    std::unique_lock<std::mutex> lock_store();
    void tell(const request_type& entry);
    template <class Log, class Entry>
    void keep(Log& history, Entry entry) {
        history.push_back(std::move(entry));
        while (history.size() > options.history) history.pop_front();
    }
    void keep_touch(touch_type touch) {
        touch_bytes += touch.ids.size() * sizeof(std::uint64_t);
        touch_log.push_back(std::move(touch));
        while (touch_log.size() > options.history ||
               (touch_bytes > options.history_bytes && !touch_log.empty())) {
            touch_bytes -= touch_log.front().ids.size() * sizeof(std::uint64_t);
            touch_log.pop_front();
        }
    }
    void keep_upload(report_type upload) {
        upload_bytes += upload.message.size();
        uploads.push_back(std::move(upload));
        while (uploads.size() > options.history ||
               (upload_bytes > options.history_bytes && uploads.size() > 1)) {
            upload_bytes -= uploads.front().message.size();
            uploads.pop_front();
        }
    }
    void receive();
    void accept();
    void serve(tcp::socket socket);
    // Makes room for `bytes` more in the TCP buffer, closing connections of
    // addresses that hold more than the asking one would; false when it
    // holds the most.
    bool make_room(tcp_session& asking, std::size_t bytes);
};

}  // namespace quorvane::standins::classification_server
