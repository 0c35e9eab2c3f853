#include "callbacks.hpp"

#include "shared_mutex.hpp"

namespace quorvane::callgate {

qvse_callbacks_t callbacks{};

namespace {

// Counts the thread as inside a callback for as long as the slot runs.
class callback_scope {
public:
    callback_scope() { ++thread_holds.callback; }
    ~callback_scope() { --thread_holds.callback; }
    callback_scope(const callback_scope&) = delete;
    callback_scope& operator=(const callback_scope&) = delete;
};

// The host's slot, read at the call: it is cleared only once the engine
// (and with it its thread) is shut down.
template <auto slot, class... Arguments>
void marked(Arguments... arguments) {
    callback_scope scope;
    if (const auto function = callbacks.*slot) function(arguments...);
}

template <auto slot, class Result, class... Arguments>
constexpr auto marked_of(Result (*)(Arguments...)) {
    return &marked<slot, Arguments...>;
}

// Null stays null: for the engine a missing slot means the event is unwanted
// or the operation that needs it is refused.
template <auto slot>
void wrap(qvse_callbacks_t& table) {
    if (callbacks.*slot != nullptr) table.*slot = marked_of<slot>(callbacks.*slot);
}

}  // namespace

qvse_callbacks_t engine_table() {
    qvse_callbacks_t table = callbacks;
    wrap<&qvse_callbacks_t::trace>(table);
    wrap<&qvse_callbacks_t::context_trace>(table);
    wrap<&qvse_callbacks_t::network_completed>(table);
    wrap<&qvse_callbacks_t::network_traffic>(table);
    return table;
}

}  // namespace quorvane::callgate
