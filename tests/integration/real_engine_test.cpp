// The shipped engine loaded by the gateway from its own directory, talking to
// a stand-in classification server on loopback: a message goes from bytes to
// a verdict, and the engine is replaced while hosts keep calling it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "callgate.h"
#include "classification_server.hpp"
#include "delaying_relay.hpp"
#include "loopback_address.h"

namespace {

namespace fs = std::filesystem;
namespace stand_in = quorvane::standins::classification_server;
using namespace std::chrono_literals;

constexpr std::uint32_t kind = 1;
constexpr std::uint32_t user = 7;
constexpr wchar_t secret[] = L"machine-0123456789abcdef";
constexpr std::uint8_t lookup_type = 2;

const std::string message =
    "From: Offers <offers@example.net>\r\n"
    "To: someone@example.org\r\n"
    "Subject: Your account\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "Dear customer, we are writing to tell you that your account has been selected for a\r\n"
    "special offer. Please visit http://offers.example.net/claim/now to claim it before the\r\n"
    "end of the week. This is the last time we will write to you about this offer, and we\r\n"
    "thank you for being with us for so many years.\r\n";

// What the host is told, shared by the callbacks.
struct host_type {
    std::mutex mutex;
    std::condition_variable changed;
    unsigned updates = 0;
    std::map<void*, std::pair<std::wstring, std::uint32_t>> languages;
    std::map<void*, std::vector<std::pair<std::wstring, std::wstring>>> fingerprints;
    std::vector<std::wstring> errors;
} host;

void on_trace(std::uint32_t level, const wchar_t*, std::size_t, std::uint32_t, const wchar_t* text,
              std::size_t length) {
    if (level > QVSE_TRACE_ERROR) return;
    std::lock_guard lock(host.mutex);
    if (host.errors.size() < 100) host.errors.emplace_back(text, length);
}

void on_update_completed() {
    std::lock_guard lock(host.mutex);
    ++host.updates;
    host.changed.notify_all();
}

void on_fingerprint(void* context, const wchar_t* category, std::size_t category_length,
                    const wchar_t* value, std::size_t value_length) {
    std::lock_guard lock(host.mutex);
    host.fingerprints[context].emplace_back(std::wstring(category, category_length),
                                            std::wstring(value, value_length));
}

// Like the application: of the leading languages the one of the largest count.
void on_language(void* context, const wchar_t* language, std::size_t length, std::uint32_t matched,
                 std::uint32_t) {
    std::lock_guard lock(host.mutex);
    auto& [kept, count] = host.languages[context];
    if (kept.empty() || matched > count) {
        kept.assign(language, length);
        count = matched;
    }
}

// What a test does with a completion, on the engine's network thread.
std::atomic<void (*)(void*, std::uint32_t)> completion_hook{nullptr};

void on_completed(void* context, std::uint32_t status) {
    if (const auto hook = completion_hook.load()) hook(context, status);
}

qvse_callbacks_t host_table() {
    qvse_callbacks_t table{};
    table.size = sizeof table;
    table.trace = &on_trace;
    table.update_completed = &on_update_completed;
    table.network_completed = &on_completed;
    table.fingerprint_generated = &on_fingerprint;
    table.language_classified = &on_language;
    return table;
}

class scratch_directory {
public:
    scratch_directory() {
        std::string pattern = (fs::temp_directory_path() / "qv-engine-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
        fs::copy_file(QV_ENGINE_LIBRARY_PATH, path_ / QVSE_ENGINE_LIBRARY_NAME);
    }
    ~scratch_directory() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string string() const { return path_.string(); }

private:
    fs::path path_;
};

struct verdict_type {
    std::uint32_t result = ~0u;
    bool whitelisted = false;
    bool blacklisted = false;
    std::uint32_t score = 0;
};

// The application's query: bind, authenticate, prepare, look up, classify.
// A context refused while an update is under way is made again after it.
verdict_type ask(void* cell, std::uint32_t deadline_ms = 5000, const std::string& bytes = message) {
    verdict_type verdict;
    while ((verdict.result = QVSE_Context_Create(cell)) == QVSE_E_IN_USE)
        std::this_thread::sleep_for(1ms);
    if (verdict.result != QVSE_OK) return verdict;
    const auto destroy = [cell] {
        std::uint32_t result;
        while ((result = QVSE_Context_Destroy(cell)) == QVSE_E_IN_USE)
            std::this_thread::sleep_for(1ms);
        return result;
    };
    verdict.result = QVSE_MIME_BindBuffer(cell, bytes.data(), bytes.size());
    if (verdict.result == QVSE_OK)
        verdict.result = QVSE_Network_Authenticate(cell, kind, user, secret, std::wcslen(secret));
    if (verdict.result == QVSE_OK) verdict.result = QVSE_Spam_Prepare(cell);
    if (verdict.result == QVSE_OK && deadline_ms != 0)
        verdict.result = QVSE_Network_Lookup(cell, deadline_ms, false);
    if (verdict.result == QVSE_OK)
        verdict.result = QVSE_Spam_GetClassification(cell, &verdict.whitelisted,
                                                     &verdict.blacklisted, &verdict.score);
    if (verdict.result == QVSE_OK) verdict.result = QVSE_Language_GetClassification(cell);
    const std::uint32_t destroyed = destroy();
    if (verdict.result == QVSE_OK) verdict.result = destroyed;
    return verdict;
}

class RealEngine : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard lock(host.mutex);
            host.updates = 0;
            host.languages.clear();
            host.fingerprints.clear();
            host.errors.clear();
        }
        // Tests run in processes of their own, and other runs of the suite
        // may run beside them: each gets a loopback address of its own, since
        // the port is fixed, and takes another when that one is taken.
        // Behind a relay the server takes any port and the relay the fixed one.
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (unsigned attempt = 0; !server && attempt < quorvane::testing::loopback_attempts;
             ++attempt) {
            address = quorvane::testing::loopback_address(test, attempt);
            stand_in::options_type options;
            options.address = address;
            options.port = relayed ? 0 : 2409;
            try {
                server = std::make_unique<stand_in::server>(options);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "%s: %s\n", address.c_str(), error.what());
            }
        }
        ASSERT_TRUE(server) << "no loopback address could be bound";
        for (unsigned attempt = 0;
             relayed && !relay && attempt < quorvane::testing::loopback_attempts; ++attempt) {
            const std::string front = quorvane::testing::loopback_address(test + "/relay", attempt);
            try {
                relay = std::make_unique<quorvane::testing::delaying_relay>(
                    front, 2409, address, server->port(), *relayed);
                address = front;
            } catch (const std::exception& error) {
                std::fprintf(stderr, "%s: %s\n", front.c_str(), error.what());
            }
        }
        ASSERT_TRUE(!relayed || relay) << "no loopback address could be bound for the relay";
        std::string utf8_secret(std::begin(secret), std::end(secret) - 1);
        server->add_credential(kind, user, utf8_secret);

        table = host_table();
        const std::string directory = engine_directory.string();
        ASSERT_EQ(QVSE_Engine_Initialize(directory.data(), directory.size(), &table), 0u);
        const std::wstring name(address.begin(), address.end());
        ASSERT_EQ(QVSE_Network_Connect(name.data(), name.size()), 0u);
    }

    void TearDown() override {
        completion_hook = nullptr;
        EXPECT_EQ(QVSE_Engine_Shutdown(), 0u);
        std::lock_guard lock(host.mutex);
        for (const auto& line : host.errors)
            ADD_FAILURE() << "engine error: " << std::string(line.begin(), line.end());
    }

    // Replaces the engine's files with a fresh copy and waits for the reload.
    void update() {
        scratch_directory update_directory;
        const std::string directory = update_directory.string();
        ASSERT_EQ(QVSE_Engine_Update(directory.data(), directory.size()), 0u);
    }

    scratch_directory engine_directory;
    std::string address;  // what the engine connects to
    std::unique_ptr<stand_in::server> server;
    // Set by a test's constructor: the server is reached through a relay.
    std::optional<quorvane::testing::path_type> relayed;
    std::unique_ptr<quorvane::testing::delaying_relay> relay;
    qvse_callbacks_t table{};
};

// A host whose shut-down was refused because a context is still open, and
// which then quits, ends normally.
TEST(RealEngineDeathTest, QuittingWithAContextOpenEndsCleanly) {
    EXPECT_EXIT(
        {
            scratch_directory directory;
            const std::string path = directory.string();
            // No callbacks: the engine's threads still run while exit
            // destroys the host's state.
            qvse_callbacks_t table{};
            table.size = sizeof table;
            if (QVSE_Engine_Initialize(path.data(), path.size(), &table) != QVSE_OK) std::_Exit(2);
            long cell = 0;
            if (QVSE_Context_Create(&cell) != QVSE_OK) std::_Exit(3);
            if (QVSE_Engine_Shutdown() != QVSE_E_IN_USE) std::_Exit(4);
            std::error_code ignored;
            fs::remove_all(path, ignored);  // exit skips the destructor
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Set by a child that exits with its threads still running: the leak check
// at exit would stop a thread inside the engine to scan it, and what it
// found would be the running call's, not leaks.
std::atomic<bool> exits_while_running{false};

}  // namespace

extern "C" int __lsan_is_turned_off() { return exits_while_running.load() ? 1 : 0; }

namespace {

// A host that returns from main while another of its threads is inside the
// engine ends normally: exit destroys nothing that a running call uses. Each
// run lets the binding thread get going, then exits at a different moment.
// What the thread itself uses (the message, its counter) is the host's and
// must outlive exit too.
TEST(RealEngineDeathTest, ReturningFromMainWhileAnotherThreadBindsEndsCleanly) {
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EXIT(
            {
                scratch_directory directory;
                const std::string path = directory.string();
                qvse_callbacks_t table = host_table();
                table.trace = nullptr;  // exit destroys the host's records
                table.fingerprint_generated = nullptr;
                table.language_classified = [](void*, const wchar_t*, std::size_t, std::uint32_t,
                                               std::uint32_t) {};
                if (QVSE_Engine_Initialize(path.data(), path.size(), &table) != QVSE_OK)
                    std::_Exit(2);
                static std::atomic<unsigned> bound{0};
                static const std::string& bytes = *new std::string(message);
                std::thread([] {
                    for (;;) {
                        long cell = 0;
                        if (QVSE_Context_Create(&cell) != QVSE_OK) continue;
                        QVSE_MIME_BindBuffer(&cell, bytes.data(), bytes.size());
                        QVSE_Spam_Prepare(&cell);
                        QVSE_Language_GetClassification(&cell);
                        QVSE_Context_Destroy(&cell);
                        ++bound;
                    }
                }).detach();
                while (bound.load() < 2) std::this_thread::yield();
                exits_while_running = true;
                std::this_thread::sleep_for(std::chrono::microseconds(100 * run));
                std::error_code ignored;
                fs::remove_all(path, ignored);  // exit skips the destructor
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST_F(RealEngine, AMessageGoesFromBytesToAVerdict) {
    long cell = 0;
    verdict_type verdict = ask(&cell);
    ASSERT_EQ(verdict.result, 0u);
    EXPECT_FALSE(verdict.blacklisted);
    EXPECT_EQ(verdict.score, 0u) << "no server knows the message yet";
    EXPECT_GE(server->count(lookup_type), 1u);

    std::wstring link;
    {
        std::lock_guard lock(host.mutex);
        EXPECT_EQ(host.languages[&cell].first, L"en");
        for (const auto& [category, value] : host.fingerprints[&cell])
            if (category == L"tru") link = value;
    }
    ASSERT_FALSE(link.empty()) << "the link makes a fingerprint";

    // The server learns the link as spam; the next query of the same message
    // is blacklisted through the link's answer.
    stand_in::record_type record;
    record.category = 64;
    record.data.assign(link.begin(), link.end());  // the key is ASCII
    record.id = 99;
    record.flags = 4;
    server->add_record(record);
    verdict = ask(&cell);
    ASSERT_EQ(verdict.result, 0u);
    EXPECT_TRUE(verdict.blacklisted);
    EXPECT_EQ(verdict.score, 100u);
}

TEST_F(RealEngine, ReloadKeepsTheServerList) {
    long cell = 0;
    ASSERT_EQ(ask(&cell).result, 0u);
    const std::size_t lookups = server->count(lookup_type);

    update();
    {
        std::lock_guard lock(host.mutex);
        EXPECT_EQ(host.updates, 1u);
    }
    // No second connect: the servers came through the reload.
    ASSERT_EQ(ask(&cell).result, 0u);
    EXPECT_EQ(server->count(lookup_type), lookups + 1);

    wchar_t version[64], description[256];
    std::size_t version_length = 64, description_length = 256;
    EXPECT_EQ(QVSE_Engine_GetVersion(version, &version_length, description, &description_length),
              0u);
    EXPECT_GT(version_length, 0u);
}

// Eight host threads query without pause while the engine is replaced again
// and again: no call ever finds the engine missing, and every query ends
// with a verdict, its lookup answered.
TEST_F(RealEngine, HostsKeepWorkingWhileTheEngineIsReplaced) {
    constexpr unsigned threads = 8, updates = 200;
    std::atomic<bool> stop{false};
    std::atomic<unsigned> queries{0}, failures{0};
    std::atomic<std::uint32_t> first_failure{0};

    // A deadlock fails the test instead of hanging it.
    std::thread watchdog([&] {
        for (int tick = 0; tick < 480 && !stop; ++tick) std::this_thread::sleep_for(500ms);
        if (!stop) {
            std::fprintf(stderr, "watchdog: no progress after 240 s\n");
            std::abort();
        }
    });

    std::vector<std::thread> hosts;
    std::vector<long> cells(threads);
    for (unsigned t = 0; t < threads; ++t) {
        hosts.emplace_back([&, t] {
            while (!stop) {
                // Every other query skips the network, so the loop stays busy.
                const verdict_type verdict = ask(&cells[t], t % 2 == 0 ? 5000 : 0);
                ++queries;
                if (verdict.result != QVSE_OK) {
                    std::uint32_t none = 0;
                    first_failure.compare_exchange_strong(none, verdict.result);
                    ++failures;
                }
            }
        });
    }
    for (unsigned i = 0; i < updates && failures == 0; ++i) update();
    stop = true;
    for (auto& thread : hosts) thread.join();
    watchdog.join();

    EXPECT_EQ(failures.load(), 0u) << "first failure 0x" << std::hex << first_failure.load();
    EXPECT_GT(queries.load(), threads);
    std::lock_guard lock(host.mutex);
    EXPECT_EQ(host.updates, updates);
}

// A message whose one real link a server lists, padded with made-up links
// (about 32 bytes each) that no server knows.
std::string padded(std::size_t links) {
    std::string bytes = message;
    bytes.reserve(bytes.size() + links * 40);
    for (std::size_t k = 0; k < links; ++k)
        bytes +=
            "http://pad" + std::to_string(k) + ".example.com/item/" + std::to_string(k) + "\r\n";
    return bytes;
}

// Teaches the server the plain message's link as spam.
void list_the_link(stand_in::server& server, void* cell) {
    std::wstring link;
    {
        std::lock_guard lock(host.mutex);
        for (const auto& [category, value] : host.fingerprints[cell])
            if (category == L"tru") link = value;
        host.fingerprints.clear();
    }
    ASSERT_FALSE(link.empty());
    stand_in::record_type record;
    record.category = 64;
    record.data.assign(link.begin(), link.end());
    record.id = 99;
    record.flags = 4;
    server.add_record(record);
}

// A padded spam from a server far away: the request goes by TCP through a
// path of some round trip with slow start on a 10 Mbit/s uplink, and its
// answer comes later than the server's quickest round trip plus 100 ms.
struct far_row {
    const char* name;
    std::chrono::milliseconds round_trip;
    std::size_t links;
};

void PrintTo(const far_row& row, std::ostream* out) { *out << row.name; }

class FarServer : public RealEngine, public ::testing::WithParamInterface<far_row> {
protected:
    FarServer() { relayed = quorvane::testing::path_type{GetParam().round_trip}; }
};

TEST_P(FarServer, PaddedSpamGetsTheServersVerdict) {
    long cell = 0;
    ASSERT_EQ(ask(&cell).result, 0u);
    list_the_link(*server, &cell);
    ASSERT_EQ(ask(&cell).score, 100u) << "unpadded";
    const auto start = std::chrono::steady_clock::now();
    const verdict_type verdict = ask(&cell, 5000, padded(GetParam().links));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(verdict.result, 0u);
    EXPECT_TRUE(verdict.blacklisted);
    EXPECT_EQ(verdict.score, 100u);
    const auto requests = server->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().transport, stand_in::transport_type::tcp);
    std::printf("%zu bytes at a %lld ms round trip: verdict in %lld ms\n", requests.back().size,
                static_cast<long long>(GetParam().round_trip.count()),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

INSTANTIATE_TEST_SUITE_P(Table, FarServer,
                         ::testing::Values(far_row{"links700_rtt70", 70ms, 700},
                                           far_row{"links60_rtt110", 110ms, 60},
                                           far_row{"links2000_rtt40", 40ms, 2000}),
                         [](const auto& info) { return std::string(info.param.name); });

// On loopback a lookup of 50,000 links (1.6 MB) is answered within its 5 s.
TEST_F(RealEngine, AHugeLookupIsAnsweredWithinItsDeadline) {
    long cell = 0;
    ASSERT_EQ(ask(&cell).result, 0u);
    list_the_link(*server, &cell);
    const auto start = std::chrono::steady_clock::now();
    const verdict_type verdict = ask(&cell, 5000, padded(50'000));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(verdict.result, 0u);
    EXPECT_EQ(verdict.score, 100u);
    const auto requests = server->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_GT(requests.back().size, 1'000'000u) << "every link went to the server";
    std::printf("%zu bytes on loopback: verdict in %lld ms\n", requests.back().size,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

// A server whose replies take between 50 and 400 ms: every message carrying
// the listed link is caught, by UDP and by TCP.
class VaryingServer : public RealEngine {
protected:
    VaryingServer() { relayed = quorvane::testing::path_type{40ms, 1'250'000, 14600, 50ms, 400ms}; }
};

TEST_F(VaryingServer, EveryListedLinkIsCaught) {
    long cell = 0;
    ASSERT_EQ(ask(&cell).result, 0u);
    list_the_link(*server, &cell);
    for (int k = 0; k < 13; ++k) {
        SCOPED_TRACE(k);
        const verdict_type verdict = ask(&cell, 5000, padded(k % 2 == 0 ? 0 : 60));
        ASSERT_EQ(verdict.result, 0u);
        EXPECT_EQ(verdict.score, 100u);
    }
}

// Asynchronous lookups whose completion destroys its context and makes the
// next one, the natural pattern of an asynchronous host, while the engine is
// replaced: the calls from the network thread never wait for the update,
// and every update completes.
std::atomic<bool> chains_stop{false};
std::atomic<unsigned> chains_running{0}, chains_completed{0};
const std::string& chained_message = *new std::string(message);

void start_chain(void* cell) {
    ++chains_running;
    if (QVSE_Context_Create(cell) == QVSE_OK) {
        if (QVSE_MIME_BindBuffer(cell, chained_message.data(), chained_message.size()) == QVSE_OK &&
            QVSE_Network_Authenticate(cell, kind, user, secret, std::wcslen(secret)) == QVSE_OK &&
            QVSE_Spam_Prepare(cell) == QVSE_OK && QVSE_Network_Lookup(cell, 5000, true) == QVSE_OK)
            return;
        QVSE_Context_Destroy(cell);
    }
    --chains_running;  // refused while an update is under way: started again after it
}

void chain_completed(void* cell, std::uint32_t) {
    ++chains_completed;
    --chains_running;
    EXPECT_EQ(QVSE_Context_Destroy(cell), 0u);
    if (!chains_stop) start_chain(cell);
}

TEST_F(RealEngine, CompletionsThatDestroyAndCreateContextsDoNotStopAnUpdate) {
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        for (int tick = 0; tick < 240 && !done; ++tick) std::this_thread::sleep_for(500ms);
        if (!done) {
            std::fprintf(stderr, "watchdog: no progress after 120 s\n");
            std::abort();
        }
    });
    chains_stop = false;
    chains_running = 0;
    chains_completed = 0;
    completion_hook = &chain_completed;
    std::vector<long> cells(4);
    const auto restart = [&] {
        for (auto& cell : cells)
            if (QVSE_Context_Create(&cell) == QVSE_OK) {
                QVSE_Context_Destroy(&cell);
                start_chain(&cell);
            }
    };
    restart();
    for (int k = 0; k < 5; ++k) {
        std::this_thread::sleep_for(50ms);
        update();
        restart();
    }
    const unsigned before = chains_completed;
    ASSERT_TRUE([&] {
        for (int tick = 0; tick < 1000 && chains_completed < before + 4; ++tick)
            std::this_thread::sleep_for(10ms);
        return chains_completed >= before + 4;
    }()) << "lookups go on after the updates";
    chains_stop = true;
    for (int tick = 0; tick < 1000 && chains_running != 0; ++tick)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(chains_running.load(), 0u);
    done = true;
    watchdog.join();
    std::lock_guard lock(host.mutex);
    EXPECT_EQ(host.updates, 5u);
}

}  // namespace
