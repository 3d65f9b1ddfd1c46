// Shared by the thread-based serial server's tests: the device's lines
// with their far ends (/dev/sim/<name>, relayed by the socat pairs the
// boot makes), socat as the TCP peer, and waits that need not sleep.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <linux/close_range.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "lum/os/delay.h"
#include "lum/serserver/config.h"
#include "lum/serserver/timing.h"
#include "support/checks.h"
#include "support/device.h"
#include "support/ports.h"

namespace serservertest {

using lum::test::eventually;

inline void make_lines() {
    if (::access("/dev/sim/ttyS0", F_OK) != 0) {
        ASSERT_EQ(std::system("/etc/rc.serial-lines"), 0);
    }
}

// Idle checks pause 20 ms (a second in all for accept, two for stop), a
// retry "second" lasts 1 ms.
inline lum::serserver::timing quick() {
    lum::serserver::timing t;
    t.delay = [](unsigned long) { lum::os::delay(20000); };
    t.second_us = 1000;
    return t;
}

inline std::string fresh_base() {
    static int n = 0;
    return "/tmp/serserver-" + std::to_string(::getpid()) + "-" + std::to_string(++n) + "/zel";
}

// Reads and writes whatever is there, never waiting longer than asked.
class endpoint {
public:
    explicit endpoint(int fd = -1) : fd_(fd) {}
    ~endpoint() { close(); }
    endpoint(endpoint const&) = delete;
    endpoint& operator=(endpoint const&) = delete;

    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }
    void send(std::string const& bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t const n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN)
                throw std::runtime_error("endpoint write");
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 1000);
        }
    }
    // Up to `expected` bytes, waiting at most `ms` for each part.
    std::string receive(std::size_t expected, int ms = lum::test::patience_ms) const {
        std::string got;
        char chunk[4096];
        while (got.size() < expected) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, ms) <= 0)
                break;
            ssize_t const n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0)
                break;
            got.append(chunk, static_cast<std::size_t>(n));
        }
        return got;
    }
    // True when the other side has closed (end of stream within `ms`).
    bool ended(int ms = 10000) const {
        char chunk[4096];
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, ms) <= 0)
                return false;
            ssize_t const n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0)
                return true;
        }
    }

protected:
    int fd_;
};

// The far end of a device line, raw.
class line_end : public endpoint {
public:
    explicit line_end(std::string const& name = "ttyS0") {
        fd_ = ::open(("/dev/sim/" + name).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0)
            throw std::runtime_error("far end of " + name);
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd_, TCSANOW, &t);
        receive(1 << 20, 50);  // what an earlier test left
        // and what an earlier test's far end sent that no session read
        int const line = ::open(("/dev/" + name).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (line >= 0) {
            ::tcflush(line, TCIFLUSH);
            ::close(line);
        }
    }
};

// socat with the test on its standard input and output, the other
// address given ("TCP:127.0.0.1:4001,bind=127.0.0.2", "TCP-LISTEN:...").
class socat : public endpoint {
public:
    explicit socat(std::string const& address) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close_range(3, ~0u, 0);  // nothing of the test's stays open in the peer
            ::execlp("socat", "socat", "-b", "65536", "-", address.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        fd_ = out[0];
        ::fcntl(to_, F_SETFL, O_NONBLOCK);
    }
    ~socat() {
        stop();
    }
    void send(std::string const& bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t const n = ::write(to_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            pollfd p{to_, POLLOUT, 0};
            ::poll(&p, 1, 1000);
        }
    }
    // Ends its input: socat closes its side of the connection.
    void finish() {
        if (to_ >= 0)
            ::close(to_);
        to_ = -1;
    }
    // True once socat has ended by itself.
    bool exited(int ms = 10000) {
        return eventually([this] { return reap(WNOHANG); }, ms);
    }
    void stop() {
        finish();
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            reap(0);
        }
        close();
    }

private:
    bool reap(int flags) {
        if (pid_ <= 0)
            return true;
        int status = 0;
        if (::waitpid(pid_, &status, flags) == pid_) {
            pid_ = -1;
            return true;
        }
        return false;
    }
    pid_t pid_ = -1;
    int to_ = -1;
};

inline std::string tcp_to(unsigned short port, std::string const& from = "",
                          std::string const& to = "127.0.0.1") {
    return "TCP:" + to + ":" + std::to_string(port) + (from.empty() ? "" : ",bind=" + from);
}

// A server's settings as the commands or the web pages would leave them.
inline void set_net(lum::serserver::server& s, bool listen, char const* host, unsigned short port) {
    s.listen = listen;
    s.address.set_address(host);
    s.address.set_port(port);
}

inline bool session_up(lum::serserver::server const& s) {
    return s.network_state == lum::serserver::net_connected;
}

}  // namespace serservertest
