// The schedule of the SNTP client's thread: which server to ask next,
// whether the answer sets the clock, and how long to wait between.
#pragma once

#include <functional>
#include <string>

namespace lum::sntp {

class poll_cycle {
public:
    enum class state {
        search,        // probe servers in turn until one answers
        synchronise,   // set the clock from the server found
        sleep,         // the interval between two settings, in pieces
    };

    // poll(server, apply): one exchange with a server; apply sets the clock.
    using poll_function = std::function<bool(std::string const& server, bool apply)>;

    static constexpr unsigned long retry_wait = 30;     // seconds
    static constexpr unsigned long sleep_piece = 1000;  // seconds

    // `interval`: seconds between two settings of the clock, above 0.
    explicit poll_cycle(unsigned long interval);

    // One step: polls as the state calls for, and answers the seconds to
    // wait before the next step (0: none).
    unsigned long advance(std::string const* servers, int count, poll_function const& poll);

    state current() const { return state_; }
    int server() const { return index_; }

private:
    unsigned long back_off();

    unsigned long interval_;      // seconds
    state state_ = state::search;
    int index_ = -1;              // server being used
    bool backing_off_ = false;
    unsigned long last_wait_ = 0; // seconds, the last back-off wait
    unsigned long pieces_ = 0;    // whole sleep pieces left
    unsigned long rest_ = 0;      // seconds after them, 0 once taken
};

}  // namespace lum::sntp
