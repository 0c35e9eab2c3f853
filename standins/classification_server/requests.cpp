// The request side: which requests are authentic, what the protocol
// answers them, and what is learned from them. Small requests are answered
// on the I/O thread at once; larger ones on the slice queue, their store work
// a slice at a time, so that neither holds the store for long.
#include <algorithm>
#include <chrono>
#include <new>
#include <unordered_set>
#include <utility>

#include <boost/asio/post.hpp>

#include "server_implementation.hpp"

namespace quorvane::standins::classification_server {

namespace {

constexpr std::uint8_t probe = 0, lookup = 2, touch = 3, report = 4, revoke = 5;
constexpr std::uint8_t malformed = 1, too_large = 3;

// Requests up to this size are answered on the I/O thread: their work is
// below a slice's anyway.
constexpr std::size_t inline_limit = 64 << 10;
// The store work of one slice, in probes of the store's index: a few
// milliseconds, even in a full store where each new record pushes out
// another (bench/learning/store_bench.cpp).
constexpr std::size_t slice_work = 1024;

// The probes a fingerprint costs: one, and for a link one for each place
// where a shorter key may cover it.
std::size_t work_of(const fingerprint_type& fingerprint) {
    if (fingerprint.category != 64) return 1;
    const auto key = std::string_view(fingerprint.data).substr(0, learning_store::longest_link);
    return 1 + static_cast<std::size_t>(std::count_if(key.begin(), key.end(),
                                                      [](char c) { return c == '.' || c == '/'; }));
}

wire::reply_type sound_reply(const wire::frame_header& request, std::uint8_t status = 0) {
    return {{true, false, status, request.type, request.attempt, request.id}, {}, std::nullopt, {}};
}

void release(bytes& data) { bytes().swap(data); }

}  // namespace

// One request on its way to an answer: what was received, and how far it
// has come.
struct server::implementation::job_type {
    wire::frame_header header;
    bytes message;  // until it is authenticated
    faults_type applied;
    deliver_type deliver;
    request_type entry;
    bool on_io_thread = true;
    bool begun = false;  // authenticated and read
    wire::reply_type reply;
    bytes key;
    std::vector<fingerprint_type> fingerprints;  // a lookup's, while it is looked up
    std::size_t next = 0;                        // the first not yet looked up
    std::vector<std::optional<record_type>> answers;
    std::unordered_set<std::uint64_t> answered;  // ids, each answers once a reply
};

std::unique_lock<std::mutex> server::implementation::lock_store() {
    if (std::this_thread::get_id() == io_thread.load()) {
        // The I/O thread goes first: the other threads wait between slices.
        ++io_waiting;
        std::unique_lock lock(mutex);
        --io_waiting;
        return lock;
    }
    while (io_waiting.load() != 0) std::this_thread::yield();
    return std::unique_lock(mutex);
}

void server::implementation::tell(const request_type& entry) {
    if (!options.on_request) return;
    std::lock_guard lock(told_mutex);
    options.on_request(entry);
}

void server::implementation::answer(bytes message, transport_type transport, deliver_type deliver) {
    const auto request = wire::parse_header(message);
    if (!request || request->response) return deliver(std::nullopt, {});
    auto job = std::make_shared<job_type>();
    job->header = *request;
    job->entry = {transport,
                  request->type,
                  request->attempt,
                  request->encrypted,
                  request->id,
                  0,
                  0,
                  false,
                  message.size(),
                  std::chrono::steady_clock::now()};
    job->deliver = std::move(deliver);
    job->reply = sound_reply(*request);
    {
        std::lock_guard lock(faults_mutex);
        job->applied = faults.next();
    }
    if (job->applied.drop_all) {
        // Dropped messages are logged too, as received.
        return finish(*job, false);
    }
    job->message = std::move(message);
    if (job->message.size() <= inline_limit) {
        while (step(*job)) {
        }
        return;
    }
    job->on_io_thread = false;
    slices->push([this, job] {
        try {
            return step(*job);
        } catch (const std::bad_alloc&) {
            // Out of memory: what it holds goes, and it is not answered.
            job->fingerprints = {};
            job->answers = {};
            finish(*job, false);
            return false;
        }
    });
}

bool server::implementation::step(job_type& job) {
    if (!job.begun) {
        job.begun = true;
        return begin(job);
    }
    // A lookup's next slice.
    std::size_t work = 0, end = job.next;
    while (end < job.fingerprints.size() && (end == job.next || work < slice_work))
        work += work_of(job.fingerprints[end++]);
    const std::vector<fingerprint_type> slice(
        std::make_move_iterator(job.fingerprints.begin() + static_cast<std::ptrdiff_t>(job.next)),
        std::make_move_iterator(job.fingerprints.begin() + static_cast<std::ptrdiff_t>(end)));
    job.next = end;
    std::vector<std::optional<record_type>> found;
    {
        auto lock = lock_store();
        found = store.look_up(slice, identity_of(job.entry.identity_kind, job.entry.user_id));
    }
    for (auto& known : found) {
        if (known && !job.answered.insert(known->id).second) known.reset();
        job.answers.push_back(std::move(known));
    }
    if (job.next < job.fingerprints.size()) return true;
    job.fingerprints = {};
    job.reply.answers = std::move(job.answers);
    job.reply.header.encrypted = true;
    job.reply.key = job.key;
    finish(job, true);
    return false;
}

bool server::implementation::begin(job_type& job) {
    const auto type = job.header.type;
    if (type == probe) {
        auto& body = job.reply.body;
        wire::put_text(body, options.name);
        wire::put_text(body, options.location);
        wire::put_text(body, options.provider);
        for (auto value : {options.uptime, options.updated, options.serial, options.records})
            wire::put_number(body, value);
        release(job.message);
        finish(job, true);
        return false;
    }
    auto authentic = authenticate(job.header, job.message, job.entry, job.reply.header.status);
    release(job.message);
    if (!authentic) {
        finish(job, true);
        return false;
    }
    auto& [payload, key] = *authentic;
    bool too_many = false;
    if (type == lookup) {
        if (auto fingerprints = wire::read_lookup(payload, options.lookup_entries, &too_many)) {
            release(payload);
            job.fingerprints = std::move(*fingerprints);
            job.answers.reserve(job.fingerprints.size());
            job.key = std::move(key);
            return true;  // looked up in slices
        }
    } else if (type == touch) {
        if (auto touched = wire::read_touch(payload, options.lookup_entries, &too_many)) {
            auto lock = lock_store();
            keep_touch(std::move(*touched));
            lock.unlock();
            finish(job, true);
            return false;
        }
    } else if (type == report || type == revoke) {
        return queue_upload(job, std::move(payload));
    }
    job.reply = sound_reply(job.header, too_many ? too_large : malformed);
    finish(job, true);
    return false;
}

bool server::implementation::queue_upload(job_type& job, bytes payload) {
    const auto identity = identity_of(job.entry.identity_kind, job.entry.user_id);
    const std::size_t size = payload.size();
    auto shared = std::make_shared<job_type>(std::move(job));
    shared->message.clear();
    auto task = [this, shared, payload = std::move(payload)](bool run) mutable {
        shared->on_io_thread = false;
        if (!run) return finish(*shared, false);
        try {
            learn(*shared, payload);
        } catch (const std::bad_alloc&) {
            // Out of memory: not learned, and not answered.
            finish(*shared, false);
        }
    };
    if (!learner->push(identity, size, std::move(task))) {
        // Full: not answered, so the client tries again later.
        finish(*shared, false);
    }
    return false;
}

void server::implementation::finish(job_type& job, bool answered) {
    if (!job.deliver) return;  // handed on (to the learning thread) already
    {
        auto lock = lock_store();
        keep(log, job.entry);
    }
    tell(job.entry);
    std::optional<bytes> out;
    if (answered) out = encode(std::move(job.reply), job.applied);
    if (job.on_io_thread) return job.deliver(std::move(out), job.applied);
    asio::post(service, [deliver = std::move(job.deliver), out = std::move(out),
                         applied = job.applied]() { deliver(out, applied); });
}

std::optional<std::pair<bytes, bytes>> server::implementation::authenticate(
    const wire::frame_header& request, const bytes& message, request_type& entry,
    std::uint8_t& status) {
    wire::cursor in(message, wire::header_length);
    std::uint64_t kind = 0, user = 0;
    bytes mac;
    if (!in.number(kind) || !in.number(user) || kind > 0xFFFFFFFF || user > 0xFFFFFFFF ||
        !in.take(16, mac)) {
        status = 1;
        return std::nullopt;
    }
    entry.identity_kind = static_cast<std::uint32_t>(kind);
    entry.user_id = static_cast<std::uint32_t>(user);
    std::optional<std::string> secret;
    {
        auto lock = lock_store();
        const auto known = credentials.find({entry.identity_kind, entry.user_id});
        if (known != credentials.end())
            secret = known->second;
        else if (options.accept_unknown_users)
            secret = std::string();
    }
    if (!secret) {
        status = 2;
        return std::nullopt;
    }
    bytes payload = message.substr(in.at());
    if (wire::md5(request.id + *secret + payload) != mac) {
        status = 2;
        return std::nullopt;
    }
    if (payload.size() > options.payload_limit) {
        status = 3;
        return std::nullopt;
    }
    entry.authenticated = true;
    bytes key = wire::md5(request.id + *secret);
    if (request.encrypted) wire::rc4_drop(key, payload);
    return std::pair(std::move(payload), std::move(key));
}

void server::implementation::learn(job_type& job, const bytes& payload) {
    report_type upload{job.header.type == revoke, 0, {}, job.header.id};
    bool learned = false, repeated = false;
    std::vector<fingerprint_type> fingerprints;
    wire::cursor plain(payload);
    std::uint64_t flag = 0, length = 0;
    if (!plain.number(flag) || !plain.number(length) || length > plain.left() ||
        !plain.take(static_cast<std::size_t>(length), upload.message)) {
        job.reply = sound_reply(job.header, malformed);
    } else {
        upload.flag = static_cast<int>(flag);
        {
            // Another attempt of a request already learned is not
            // learned again.
            auto lock = lock_store();
            repeated = std::any_of(uploads.begin(), uploads.end(), [&](const report_type& r) {
                return r.id == upload.id && r.revoke == upload.revoke;
            });
        }
        if (!repeated && options.fingerprints) {
            try {
                fingerprints = options.fingerprints(upload.message);
            } catch (const std::exception&) {
                // A message that cannot be fingerprinted teaches nothing.
            }
        }
        // More than a lookup may carry: refused, as the lookup would be.
        if (fingerprints.size() > options.lookup_entries)
            job.reply = sound_reply(job.header, too_large);
    }
    std::vector<stored_record> changed;
    const bool sound = job.reply.header.status == 0;
    if (sound && !repeated) {
        // In slices, so that lookups go on meanwhile.
        const auto identity = identity_of(job.entry.identity_kind, job.entry.user_id);
        for (std::size_t from = 0; from < fingerprints.size() || from == 0;) {
            std::size_t work = 0, end = from;
            while (end < fingerprints.size() && (end == from || work < slice_work))
                work += work_of(fingerprints[end++]);
            const std::vector<fingerprint_type> slice(
                fingerprints.begin() + static_cast<std::ptrdiff_t>(from),
                fingerprints.begin() + static_cast<std::ptrdiff_t>(end));
            auto lock = lock_store();
            const auto result = store.learn(slice, upload.revoke, identity, &changed);
            learned |= result == learning_store::learned_type::learned;
            // Not kept (the store is full of the identity's own records):
            // a failure the client reports, never a success.
            if (result == learning_store::learned_type::not_kept) {
                job.reply = sound_reply(job.header, too_large);
                break;
            }
            if (end >= fingerprints.size()) {
                keep_upload(std::move(upload));
                break;
            }
            from = end;
        }
    }
    // Journaled before it is answered: an answered report survives a crash.
    const bool kept = !keeper || !sound || keeper->journal(changed);
    if (learned && options.on_learned)
        options.on_learned(job.header.type == revoke, fingerprints.size());
    finish(job, kept);
}

}  // namespace quorvane::standins::classification_server
