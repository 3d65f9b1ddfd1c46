// Reads and writes of the manager's files, retried on interruptions.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace qv::zel::dsl {

inline ssize_t read_some(int fd, void* buffer, std::size_t size) {
    ssize_t got;
    do
        got = ::read(fd, buffer, size);
    while (got < 0 && errno == EINTR);
    return got;
}

}  // namespace qv::zel::dsl
