#include "qv/zel/log.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace qv::zel::log {

namespace {

char const destination_path[] = "/tmp/monitor-log";
std::atomic<unsigned long> mask{1};   // MSG only, until the settings are read

}  // namespace

void init() {}

void set_mask(unsigned long m) { mask.store(m, std::memory_order_relaxed); }

bool enabled(sources source) {
    unsigned bit = static_cast<unsigned>(source) < 32 ? static_cast<unsigned>(source) : 31;
    return (mask.load(std::memory_order_relaxed) >> bit) & 1;
}

nvlogger::nvlogger() : line_buffer(line_size) {
    destination_.sun_family = AF_UNIX;
    std::strcpy(destination_.sun_path, destination_path);
}

nvlogger::~nvlogger() {
    if (socket_ >= 0)
        close_socket();
}

bool nvlogger::open_socket() {
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0)
        return false;
    // connected, so that a full queue at the keeper can be waited for
    auto length = static_cast<socklen_t>(std::strlen(destination_path) + 2);
    if (::connect(socket_, reinterpret_cast<sockaddr const*>(&destination_), length) != 0) {
        close_socket();
        return false;
    }
    return true;
}

void nvlogger::line(char* text, int length) {
    text[length++] = '\n';
    auto size = static_cast<size_t>(length);
    // A socket connected to a keeper that has since restarted fails once;
    // a fresh one reaches the new keeper.
    for (;;) {
        bool fresh = socket_ < 0;
        if (fresh && !open_socket())
            return;
        ssize_t sent = ::send(socket_, text, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && errno == EAGAIN && !stalled_) {
            // a busy keeper gets a moment; a stalled one costs that only once
            pollfd p{socket_, POLLOUT, 0};
            if (::poll(&p, 1, stall_wait_ms) > 0)
                sent = ::send(socket_, text, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        if (sent >= 0) {
            stalled_ = false;
            return;
        }
        if (errno == EAGAIN) {
            stalled_ = true;   // the line is dropped
            return;
        }
        close_socket();
        if (fresh)
            return;   // no keeper: the line is lost
    }
}

void nvlogger::close_socket() {
    ::close(socket_);
    socket_ = -1;
}

namespace {
nvlogger buffer;
}

std::ostream writer(&buffer);

}  // namespace qv::zel::log
