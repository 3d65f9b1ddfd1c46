// The waits of the thread-based serial server, injectable so that tests
// need not sleep them: the 250-ms checks for idle threads, the length of
// a second in the retry wait, the serial read's poll and the clock of
// the connect time.
#pragma once

#include <poll.h>

#include <functional>

namespace lum::serserver {

struct timing {
    static constexpr unsigned long check_us = 250000;     // between two idle checks
    static constexpr unsigned long one_second_us = 1000000;

    // Pauses between idle checks (lum::os::delay when empty), microseconds.
    std::function<void(unsigned long)> delay;
    // A second of the retry wait, in microseconds.
    unsigned long second_us = one_second_us;
    // The serial read's wait for input (::poll when empty).
    std::function<int(pollfd*, nfds_t, int)> poll;
    // Seconds since boot (lum::os::uptime when empty).
    std::function<unsigned long()> uptime;

    void pause() const;
    int wait_input(pollfd* p, nfds_t n, int ms) const;
    unsigned long now() const;
};

}  // namespace lum::serserver
