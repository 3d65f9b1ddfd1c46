#include "lum/os/delay.h"

#include <cerrno>
#include <ctime>

#include "lum/os/error.h"

namespace lum::os {

void delay(unsigned long us) {
    // An absolute monotonic deadline: interruptions neither lose nor add time.
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(us / 1000000);
    deadline.tv_nsec += static_cast<long>(us % 1000000) * 1000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    int r;
    while ((r = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr)) == EINTR) {
    }
    if (r != 0)
        throw error("os::delay", error_text(r));
}

void uptime_init() {}

// sysinfo's uptime is the boot-time clock rounded up to the second; read
// here without a system call (pages ask for it on every request).
unsigned long uptime() {
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return 0;
    return static_cast<unsigned long>(now.tv_sec) + (now.tv_nsec != 0 ? 1 : 0);
}

unsigned long elapsed(unsigned long since) {
    unsigned long now = uptime();
    return since > now ? since - now : now - since;
}

}  // namespace lum::os
