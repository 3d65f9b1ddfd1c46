/*
 * Calls the injected function for a pause, a poll or the clock where one is set, and the real one
 * otherwise.
 */
#include "lum/serserver/timing.h"

#include "lum/os/delay.h"

namespace lum::serserver {

void timing::pause() const {
    if (delay)
        delay(check_us);
    else
        lum::os::delay(check_us);
}

int timing::wait_input(pollfd* p, nfds_t n, int ms) const {
    return poll ? poll(p, n, ms) : ::poll(p, n, ms);
}

unsigned long timing::now() const { return uptime ? uptime() : lum::os::uptime(); }

}  // namespace lum::serserver
