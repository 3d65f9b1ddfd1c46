/*
 * Wakes a waiting poll through an eventfd counter: signal() adds one, and a single take() reads
 * and clears the whole count, so several signals can merge into one wake-up.
 */
#include "lum/os/wakeup.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "lum/os/error.h"

namespace lum::os {

// Non-blocking, so take() on a zero count returns at once instead of hanging.
wakeup::wakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0)
        throw error("eventfd", error_text(errno));
}

wakeup::~wakeup() { ::close(fd_); }

void wakeup::signal() {
    std::uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
}

void wakeup::take() {
    std::uint64_t count;
    (void)!::read(fd_, &count, sizeof count);
}

}  // namespace lum::os
