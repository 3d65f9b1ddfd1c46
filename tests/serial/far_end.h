// The other side of a serial cable in the tests of the port functions.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "controller_fixture.h"

namespace serialtest {

// The other side of a serial cable: the far end of a device line, raw.
class far_end {
public:
    explicit far_end(char const* path) : fd_(open_far_end(path)) { drain(); }
    ~far_end() { ::close(fd_); }
    far_end(far_end const&) = delete;
    far_end& operator=(far_end const&) = delete;

    void send(std::string const& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 1000);
        }
    }
    // Writes what fits now; the count.
    std::size_t offer(std::string const& bytes) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    std::string receive(std::size_t expected, int ms = lum::test::patience_ms) {
        return read_until(fd_, expected, ms);
    }
    // Whatever is there already.
    std::string drain() { return read_until(fd_, 1 << 20, 50); }

private:
    int fd_ = -1;
};

}  // namespace serialtest
