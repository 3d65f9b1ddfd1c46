/*
 * Does one client's part of an event-loop cycle: pre_process collects its descriptor and remaining
 * time, and post_process passes the events to the handlers and counts the time-out down.
 */
#include "lum/async/client.h"

#include <cxxabi.h>

#include "lum/async/core.h"

namespace lum::async {

void client::set_timeout(int period_ms) {
    if (core_) {
        core::guard g(*core_);
        // When a handler sets the period, this keeps the cycle's elapsed time from being charged
        // to it: 500 ms set after a 200 ms wait stays 500.
        counted_this_cycle_ = true;
        period_ = remaining_ = period_ms;
    } else {
        period_ = remaining_ = period_ms;
    }
}

void client::pre_process(int& fd, int& events, int& time_left) {
    fd_ = -1;
    time_left = remaining_;
    if (!get_event_set(fd, events)) {
        events = 0;
        fd = -1;
    } else {
        fd_ = fd;
    }
}

bool client::post_process(int events, int elapsed_ms) {
    try {
        counted_this_cycle_ = false;
        if (events & fault_event)
            return errored();
        if (events & read_event) {
            if (!readable())
                return false;
            if (restart_on_read_) {
                remaining_ = period_;
                counted_this_cycle_ = true;
            }
        }
        if ((events & write_event) && !writable())
            return false;
        if (period_ > 0 && !counted_this_cycle_) {
            remaining_ -= elapsed_ms;
            if (remaining_ <= 0) {
                timeout();
                remaining_ = period_;
            }
        }
        return true;
    } catch (abi::__forced_unwind&) {
        // Thread cancellation unwinds as this exception, and glibc aborts the process if it is
        // swallowed.
        throw;
    } catch (...) {
        return !errored();
    }
}

}  // namespace lum::async
