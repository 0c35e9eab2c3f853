// One loaded copy of the engine library: where it lives, the loader's handle
// and the entry points that the library's resolve hands out.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>
#include <string>

#include "entry_table.hpp"
#include "shared_mutex.hpp"

namespace quorvane::callgate {

#define QVCG_ENTRY_POINTER(component, name, result, parameters, arguments) \
    result(*component##_##name) parameters = nullptr;

// The engine's entries in table order; null while not loaded.
struct entries_type {
    QVSE_ENGINE_ENTRIES(QVCG_ENTRY_POINTER)
};

#undef QVCG_ENTRY_POINTER

class engine_type {
public:
    engine_type() = default;
    // Does not unload: the owner unloads under its locks.
    ~engine_type() = default;
    engine_type(const engine_type&) = delete;
    engine_type& operator=(const engine_type&) = delete;

    // Sets the directory that holds the library, made absolute; empty text is
    // the working directory. 0, QVSE_E_INVALID_ARGUMENT or QVSE_E_NOT_FOUND.
    unsigned directory(const char* data, std::size_t length);
    const std::string& directory() const { return directory_; }
    std::string library_path() const;

    bool valid() const { return library_ != nullptr; }
    // Never called on a loaded object: 0, QVSE_E_NOT_FOUND or QVSE_E_FAILED.
    unsigned load();
    // Never called on an unloaded object: 0 or QVSE_E_FAILED (still loaded).
    unsigned unload();
    // The library file on disk is no longer the one that was loaded.
    bool replaced() const;

    // Shared by every forwarded call; the update monitor takes it
    // exclusively only for the moment it changes the phase below, so that no
    // call is inside the engine when a swap begins.
    shared_mutex_type lock;
    entries_type entries;

    // Where a live update stands. Calls read it under the shared lock.
    enum class phase_type {
        serving,   // calls go ahead
        draining,  // an update waits for the last context: new contexts are refused
        swapping,  // the engine is being unloaded, replaced or reloaded: calls wait
    };
    phase_type phase() const { return phase_.load(); }
    void set_phase(phase_type phase) {
        {
            std::lock_guard lock(gate_mutex_);
            phase_ = phase;
        }
        gate_.notify_all();
    }
    // Holds the calling thread, which holds no gateway lock, while swapping.
    void wait_while_swapping() {
        std::unique_lock lock(gate_mutex_);
        gate_.wait(lock, [this] { return phase_.load() != phase_type::swapping; });
    }
    // A context is gone: wakes an update that waits for the last one.
    void context_destroyed() {
        if (phase_.load() != phase_type::draining) return;
        std::lock_guard lock(gate_mutex_);
        gate_.notify_all();
    }
    // Waits until drained() holds, re-checking after every destroy (and now
    // and then: a destroy that raced the start of the drain may have found
    // nobody to wake); false when stopped first.
    template <class Drained>
    bool wait_drained(std::stop_token stop, Drained drained) {
        std::unique_lock lock(gate_mutex_);
        while (!stop.stop_requested())
            if (gate_.wait_for(lock, stop, std::chrono::milliseconds(100), drained)) return true;
        return false;
    }

private:
    using resolve_function = const void* (*)(const char*, std::size_t, unsigned);

    std::string directory_;
    // Read without the lock by a shut-down that must not wait for an update.
    std::atomic<void*> library_{nullptr};
    std::atomic<phase_type> phase_{phase_type::serving};
    std::mutex gate_mutex_;
    std::condition_variable_any gate_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace quorvane::callgate
