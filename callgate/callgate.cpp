// The exported functions. Fourteen are forwarded unchanged through the common
// wrapper, generated from the engine's entry table; the five that differ are
// written out at the end.
#include "callgate.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <new>
#include <system_error>
#include <thread>

#include "callbacks.hpp"
#include "engine.hpp"
#include "facility.hpp"
#include "trace.hpp"
#include "update.hpp"

namespace quorvane::callgate {

namespace {

using namespace std::chrono_literals;

// The gateway's state is never destroyed: a host may return from main while
// another of its threads is inside a call, which holds these.
// Exclusive only for Initialize and Shutdown.
shared_mutex_type& loader_mutex = *new shared_mutex_type;
engine_type& engine = *new engine_type;

// No exception leaves the library.
template <class Body>
unsigned guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return QVSE_E_OUT_OF_MEMORY;
    } catch (...) {
        trace::gateway_exception();
        return QVSE_E_FAILED;
    }
}

// Inside a callback (of another gateway call, or run by the engine's own
// thread), or on the update monitor.
bool nested() {
    return thread_holds.loader != 0 || thread_holds.engine != 0 || thread_holds.monitor ||
           thread_holds.callback != 0;
}

// The loader lock shared and, when asked, the engine lock shared; a lock the
// thread already holds (a call from a callback) is not taken again. On the
// engine's network thread inside a callback the loader lock is only tried:
// Shutdown holds it exclusively while it waits for that thread. The engine
// lock is held exclusively only by the update monitor, for a moment and
// while no context exists, so no call it waits for can wait for that thread.
class call_scope {
public:
    explicit call_scope(bool with_engine = true) : with_engine_(with_engine) {
        const bool trying = thread_holds.callback != 0 && thread_holds.loader == 0;
        takes_loader_ = thread_holds.loader == 0;
        if (takes_loader_ && !take(loader_mutex, trying)) {
            takes_loader_ = false;
            return;
        }
        ++thread_holds.loader;
        if (with_engine) {
            takes_engine_ = thread_holds.engine == 0;
            if (takes_engine_) engine.lock.lock_shared();
            ++thread_holds.engine;
        }
        admitted_ = true;
    }
    ~call_scope() { release(); }
    call_scope(const call_scope&) = delete;
    call_scope& operator=(const call_scope&) = delete;

    // False when a lock could not be had without waiting.
    bool admitted() const { return admitted_; }
    // Took both locks itself, so may give them up to wait for an update.
    bool may_wait() const { return takes_loader_ && takes_engine_ && thread_holds.callback == 0; }

    void release() {
        if (!admitted_) return;
        admitted_ = false;
        if (with_engine_) {
            --thread_holds.engine;
            if (takes_engine_) engine.lock.unlock_shared();
        }
        release_loader();
    }

private:
    static bool take(shared_mutex_type& mutex, bool trying) {
        if (trying) return mutex.try_lock_shared();
        mutex.lock_shared();
        return true;
    }

    void release_loader() {
        --thread_holds.loader;
        if (takes_loader_) loader_mutex.unlock_shared();
    }

    bool with_engine_;
    bool takes_loader_ = false;
    bool takes_engine_ = false;
    bool admitted_ = false;
};

class exclusive_scope {
public:
    exclusive_scope() {
        loader_mutex.lock();
        ++thread_holds.loader;
    }
    ~exclusive_scope() {
        --thread_holds.loader;
        loader_mutex.unlock();
    }
    exclusive_scope(const exclusive_scope&) = delete;
    exclusive_scope& operator=(const exclusive_scope&) = delete;
};

enum class wrapper_type { plain, create, destroy };

using phase_type = engine_type::phase_type;

// The common wrapper: both locks shared, the entry called with the caller's
// arguments, its code returned unchanged. While an update swaps the engine a
// host's call waits without the locks (so Shutdown can still stop the
// update); a call from a callback cannot wait and is answered QVSE_E_IN_USE,
// and so is a new context while an update is under way: the host creates it
// again after update_completed.
template <wrapper_type wrapper, class Call>
unsigned forward(Call&& call) noexcept {
    return guarded([&]() -> unsigned {
        for (;;) {
            call_scope scope;
            if (!scope.admitted()) return QVSE_E_IN_USE;
            const phase_type phase = engine.phase();
            if (wrapper == wrapper_type::create && phase != phase_type::serving)
                return QVSE_E_IN_USE;
            if (phase == phase_type::swapping) {
                if (!scope.may_wait()) return QVSE_E_IN_USE;
                scope.release();
                engine.wait_while_swapping();
                continue;
            }
            if (!engine.valid()) return QVSE_E_NOT_LOADED;
            const unsigned result = call(engine.entries);
            if constexpr (wrapper == wrapper_type::destroy) engine.context_destroyed();
            return result;
        }
    });
}

}  // namespace

}  // namespace quorvane::callgate

using namespace quorvane::callgate;

// Each engine entry mapped to its exported function and wrapper; entries
// mapped to nothing are not exported or are written out below.
#define QVCG_EXPORT_principal_initialize(X, ...)
#define QVCG_EXPORT_principal_shutdown(X, ...)
#define QVCG_EXPORT_principal_resume(X, ...)
#define QVCG_EXPORT_principal_suspend(X, ...)
#define QVCG_EXPORT_principal_version(X, ...)
#define QVCG_EXPORT_context_drained(X, ...)
#define QVCG_EXPORT_context_create(X, ...) X(QVSE_Context_Create, create, __VA_ARGS__)
#define QVCG_EXPORT_context_destroy(X, ...) X(QVSE_Context_Destroy, destroy, __VA_ARGS__)
#define QVCG_EXPORT_mime_bind_stream(X, ...) X(QVSE_MIME_BindStream, plain, __VA_ARGS__)
#define QVCG_EXPORT_mime_bind_buffer(X, ...) X(QVSE_MIME_BindBuffer, plain, __VA_ARGS__)
#define QVCG_EXPORT_mime_bind_file(X, ...) X(QVSE_MIME_BindFile, plain, __VA_ARGS__)
#define QVCG_EXPORT_network_connect(X, ...) X(QVSE_Network_Connect, plain, __VA_ARGS__)
#define QVCG_EXPORT_network_authenticate(X, ...) X(QVSE_Network_Authenticate, plain, __VA_ARGS__)
#define QVCG_EXPORT_network_lookup(X, ...) X(QVSE_Network_Lookup, plain, __VA_ARGS__)
#define QVCG_EXPORT_network_touch(X, ...) X(QVSE_Network_Touch, plain, __VA_ARGS__)
#define QVCG_EXPORT_network_report(X, ...) X(QVSE_Network_Report, plain, __VA_ARGS__)
#define QVCG_EXPORT_network_revoke(X, ...) X(QVSE_Network_Revoke, plain, __VA_ARGS__)
#define QVCG_EXPORT_spam_prepare(X, ...) X(QVSE_Spam_Prepare, plain, __VA_ARGS__)
#define QVCG_EXPORT_spam_classify(X, ...)
#define QVCG_EXPORT_language_enumerate(X, ...) X(QVSE_Language_GetCapabilities, plain, __VA_ARGS__)
#define QVCG_EXPORT_language_classify(X, ...) X(QVSE_Language_GetClassification, plain, __VA_ARGS__)

// An entry the loaded library lacks (only network::touch may) fails.
#define QVCG_FORWARDER(exported, wrapper, component, name, parameters, arguments)            \
    extern "C" std::uint32_t exported parameters noexcept {                                  \
        return forward<wrapper_type::wrapper>([&](const entries_type& entries) -> unsigned { \
            const auto entry = entries.component##_##name;                                   \
            return entry != nullptr ? entry arguments : unsigned(QVSE_E_FAILED);             \
        });                                                                                  \
    }
#define QVCG_EXPORT_ENTRY(component, name, result, parameters, arguments) \
    QVCG_EXPORT_##component##_##name(QVCG_FORWARDER, component, name, parameters, arguments)

QVSE_ENGINE_ENTRIES(QVCG_EXPORT_ENTRY)

#undef QVCG_EXPORT_ENTRY
#undef QVCG_FORWARDER

extern "C" std::uint32_t QVSE_Engine_Initialize(const char* directory, std::size_t directory_length,
                                                const qvse_callbacks_t* table) noexcept {
    // From a callback the engine is running already.
    if (nested()) return QVSE_E_ALREADY_INITIALIZED;
    return guarded([&]() -> unsigned {
        exclusive_scope scope;
        // A running monitor means initialised, even while it holds the
        // engine unloaded.
        if (update::running() || engine.valid()) return QVSE_E_ALREADY_INITIALIZED;
        if (table == nullptr || table->size != sizeof(qvse_callbacks_t))
            return QVSE_E_INVALID_ARGUMENT;
        callbacks = *table;
        if (const unsigned result = engine.directory(directory, directory_length)) return result;
        return update::monitor(engine);
    });
}

extern "C" std::uint32_t QVSE_Engine_Shutdown() noexcept {
    // From a callback: the calling thread would wait for itself.
    if (nested()) return QVSE_E_IN_USE;
    return guarded([&]() -> unsigned {
        exclusive_scope scope;
        if (!update::running() && !engine.valid()) return QVSE_E_NOT_LOADED;
        {
            // Open contexts refuse the shut-down. An update that swaps the
            // engine has none: it is stopped with its monitor, so that
            // nothing reloads the engine or calls the host afterwards.
            call_scope engine_scope;
            if (engine.phase() != phase_type::swapping && engine.valid() &&
                !engine.entries.context_drained())
                return QVSE_E_IN_USE;
        }
        const unsigned result = update::interrupt(engine);
        if (result == QVSE_OK || result == QVSE_E_NOT_LOADED) callbacks = {};
        return result;
    });
}

extern "C" std::uint32_t QVSE_Engine_Update(const char* directory,
                                            std::size_t directory_length) noexcept {
    // From a callback: the reload would wait for this very call.
    if (nested()) return QVSE_E_IN_USE;
    return guarded([&]() -> unsigned {
        std::uint64_t ticket = 0;
        {
            call_scope scope(false);
            if (!update::running()) return QVSE_E_NOT_LOADED;
            engine_type candidate;
            if (const unsigned result = candidate.directory(directory, directory_length))
                return result;
            std::error_code error;
            if (std::filesystem::equivalent(candidate.directory(), engine.directory(), error))
                return QVSE_E_INVALID_ARGUMENT;
            // A trial load: only an update whose library resolves is applied.
            if (const unsigned result = candidate.load()) return result;
            if (const unsigned result = candidate.unload()) return result;
            if (const unsigned result = update::apply(candidate, engine, ticket)) return result;
        }
        // Without locks: Shutdown may stop the monitor meanwhile.
        return update::completion(ticket);
    });
}

extern "C" std::uint32_t QVSE_Engine_GetVersion(wchar_t* version, std::size_t* version_length,
                                                wchar_t* description,
                                                std::size_t* description_length) noexcept {
    if (version_length == nullptr || description_length == nullptr) return QVSE_E_INVALID_ARGUMENT;
    return forward<wrapper_type::plain>([&](const entries_type& entries) {
        return entries.principal_version(version, *version_length, description,
                                         *description_length);
    });
}

extern "C" std::uint32_t QVSE_Spam_GetClassification(void* context, bool* whitelisted,
                                                     bool* blacklisted,
                                                     std::uint32_t* score) noexcept {
    if (whitelisted == nullptr || blacklisted == nullptr || score == nullptr)
        return QVSE_E_INVALID_ARGUMENT;
    return forward<wrapper_type::plain>([&](const entries_type& entries) {
        return entries.spam_classify(context, *whitelisted, *blacklisted, *score);
    });
}
