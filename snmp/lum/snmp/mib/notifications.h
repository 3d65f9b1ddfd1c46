// How notifications built on other threads reach the agent thread, the
// only one that calls the agent library: a bounded queue, and a
// descriptor in the agent loop's read set that wakes it.
//
// States: no agent (notifications are dropped), starting (the agent
// thread is known; others' notifications wait in the queue), serving (the
// loop sends what arrives), ended (dropped again, the queue emptied).
#pragma once

#include <cstddef>

#include "lum/snmp/mib/library.h"

namespace lum::snmp::mib::notifications {

// Notifications that may wait for the agent thread.
inline constexpr std::size_t capacity = 64;

// On the agent thread as it starts: it is the agent thread from now on.
void adopt_agent_thread();
// On the agent thread once its loop is about to run: registers the wake
// descriptor with the library; false when it cannot be made (then
// notifications from other threads are dropped).
bool attach();
// On the agent thread when its loop has ended.
void detach();
bool on_agent_thread();

// Makes a waiting agent loop run its next pass now (any thread).
void wake_agent();

// Sends the list: at once on the agent thread, else through the queue.
// Takes it either way (a dropped list is freed).
void submit(netsnmp_variable_list* list);

}  // namespace lum::snmp::mib::notifications
