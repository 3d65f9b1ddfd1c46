// Internal to the platform layer: a transfer retried while signals
// interrupt it.
#pragma once

#include <sys/types.h>

#include <cerrno>

namespace lum::platform {

template <typename Call>
ssize_t retry_interrupted(Call call) {
    ssize_t n;
    do {
        n = call();
    } while (n < 0 && errno == EINTR);
    return n;
}

}  // namespace lum::platform
