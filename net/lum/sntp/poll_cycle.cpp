/*
 * Decides the client's next step without sleeping itself: the caller waits the seconds that
 * advance() returns and calls it again. A server that answers a probe is used to set the clock,
 * and after each interval it is asked again. A failed setting leads back to the search.
 */
#include "lum/sntp/poll_cycle.h"

#include <algorithm>

namespace lum::sntp {

poll_cycle::poll_cycle(unsigned long interval) : interval_(interval) {}

unsigned long poll_cycle::back_off() {
    // With an interval of 128 the waits are 30, 60, 120, then 128.
    last_wait_ = backing_off_ ? std::min(last_wait_ * 2, interval_) : retry_wait;
    backing_off_ = true;
    return last_wait_;
}

unsigned long poll_cycle::advance(std::string const* servers, int count,
                                  poll_function const& poll) {
    switch (state_) {
    case state::search:
        // Starting from -1, the first search probes server 0; after a failed setting it moves on
        // to the next server.
        index_ = index_ + 1 >= count ? 0 : index_ + 1;
        if (count <= 0 || servers[index_].empty() || !poll(servers[index_], false))
            return back_off();
        state_ = state::synchronise;
        backing_off_ = false;
        return 0;
    case state::synchronise:
        if (index_ < 0 || index_ >= count || servers[index_].empty() ||
            !poll(servers[index_], true)) {
            state_ = state::search;
            return retry_wait;
        }
        // An interval of 2500 gives two pieces of 1000 and a rest of 500.
        pieces_ = interval_ / sleep_piece;
        rest_ = interval_ % sleep_piece;
        state_ = state::sleep;
        return 0;
    case state::sleep:
        if (pieces_ > 0) {
            --pieces_;
            return sleep_piece;
        }
        state_ = state::synchronise;
        if (rest_ != 0) {
            unsigned long const rest = rest_;
            rest_ = 0;
            return rest;
        }
        return 0;
    }
    return 0;
}

}  // namespace lum::sntp
