// The gateway's copy of the host callback table, and the table it hands the
// engine.
#pragma once

#include "qvse_types.h"

namespace quorvane::callgate {

// All zero until QVSE_Engine_Initialize copies the client's table in, and
// again after the engine is shut down. Written only while no other gateway
// code runs (the loader lock held exclusively, no monitor thread).
extern qvse_callbacks_t callbacks;

// The table the engine gets: the host's, except that the slots the engine
// may call from its own network thread go through the gateway first, which
// marks the thread as inside a callback. A gateway call made there must not
// wait for anything that waits for that thread.
qvse_callbacks_t engine_table();

}  // namespace quorvane::callgate
