/*
 * Keeps one atomic trace level for the whole process, so a thread may change it while others test
 * it; each test passes at its own threshold and above.
 */
#include "lum/serial/async/trace.h"

#include <atomic>

namespace lum::serial::async {

namespace {
std::atomic<int> level{trace_level_low};
}

void set_trace_level(int l) { level = l; }
int get_trace_level() { return level; }

bool trace_low() { return level >= trace_level_low; }
bool trace_med() { return level >= trace_level_med; }
bool trace_high() { return level >= trace_level_high; }
bool trace_extreme() { return level >= trace_level_extreme; }
bool trace_overkill() { return level >= trace_level_overkill; }

}  // namespace lum::serial::async
