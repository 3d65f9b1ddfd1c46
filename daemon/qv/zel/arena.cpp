/*
 * Keeps one process-wide override for the shared loop's clock; while it is null, each request gets
 * the system clock.
 */
#include "qv/zel/arena.h"

#include "lum/async/core.h"

namespace qv::zel {

namespace {

lum::async::clock_source* loop_clock = nullptr;   // null: the system's

}  // namespace

lum::async::clock_source& arena::shared_loop_clock() {
    return loop_clock ? *loop_clock : lum::async::system_clock();
}

void arena::set_shared_loop_clock(lum::async::clock_source* clocks) { loop_clock = clocks; }

}  // namespace qv::zel
