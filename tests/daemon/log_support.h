// Receivers for the log tests: a Unix datagram socket bound at a path.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace lum::test {

class datagram_receiver {
public:
    explicit datagram_receiver(std::string path) : path_(std::move(path)) {
        ::unlink(path_.c_str());
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~datagram_receiver() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    bool bound() const { return bound_; }

    // Datagrams until `count` arrived or nothing came for `quiet_ms`.
    std::vector<std::string> take(size_t count, int quiet_ms = 300) {
        std::vector<std::string> got;
        char buf[4096];
        while (got.size() < count) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, quiet_ms) <= 0)
                break;
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n < 0)
                break;
            got.emplace_back(buf, static_cast<size_t>(n));
        }
        return got;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

// The message of a syslog datagram ("<13>Dec 21 19:00:42 monitor: text"):
// the priority, the ident and the text.
struct syslog_line {
    int priority = -1;
    std::string ident, text;
};

inline syslog_line parse_syslog(std::string const& d) {
    syslog_line l;
    if (d.size() < 4 || d[0] != '<')
        return l;
    size_t close = d.find('>');
    l.priority = std::stoi(d.substr(1, close - 1));
    // the time stamp is "Mmm dd hh:mm:ss " (16 characters)
    size_t ident = close + 1 + 16;
    size_t colon = d.find(": ", ident);
    if (ident > d.size() || colon == std::string::npos)
        return l;
    l.ident = d.substr(ident, colon - ident);
    l.text = d.substr(colon + 2);
    return l;
}

}  // namespace lum::test
