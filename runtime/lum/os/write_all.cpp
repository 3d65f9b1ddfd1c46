/*
 * Repeats write(2) until the buffer is used up, stepping past each partial count.
 */
#include "lum/os/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace lum::os {

bool write_all(int fd, void const* data, std::size_t size) {
    auto const* at = static_cast<char const*>(data);
    while (size > 0) {
        ssize_t const n = ::write(fd, at, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 also ends the loop, since retrying without progress could spin forever.
        if (n <= 0)
            return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace lum::os
