// A scripted stand-in for the process spawner on "/tmp/proc-skt": the test
// reads the launcher's records and answers as it likes.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "qv/zel/process.h"
#include "support/checks.h"

namespace lum::test {

using spawner_record = std::array<unsigned char, 262>;

inline spawner_record make_record(char op, std::uint32_t id, std::uint32_t a = 0,
                                  std::int32_t b = 0) {
    spawner_record r{};
    r[0] = static_cast<unsigned char>(op);
    for (int i = 0; i < 4; ++i) {
        r[2 + i] = static_cast<unsigned char>(id >> (8 * i));
        r[6 + i] = static_cast<unsigned char>(a >> (8 * i));
        r[10 + i] = static_cast<unsigned char>(static_cast<std::uint32_t>(b) >> (8 * i));
    }
    return r;
}

inline std::uint32_t record_id(spawner_record const& r) {
    return std::uint32_t(r[2]) | std::uint32_t(r[3]) << 8 | std::uint32_t(r[4]) << 16 |
           std::uint32_t(r[5]) << 24;
}

inline std::string record_command(spawner_record const& r) {
    return std::string(reinterpret_cast<char const*>(r.data() + 6));
}

class fake_spawner {
public:
    fake_spawner() {
        ::unlink(path);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, path);
        listening_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                     ::listen(listener_, 1) == 0;
    }
    ~fake_spawner() { stop(); }
    // Gone altogether: no connection and nobody listening.
    void stop() {
        drop();
        if (listener_ >= 0)
            ::close(listener_);
        listener_ = -1;
        ::unlink(path);
    }
    bool listening() const { return listening_; }

    bool accept(int ms = lum::test::patience_ms) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return false;
        conn_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return conn_ >= 0;
    }

    // One whole record; false when none came within `ms` or the stream ended.
    bool read(spawner_record& r, int ms = lum::test::patience_ms) {
        std::size_t got = 0;
        while (got < r.size()) {
            pollfd p{conn_, POLLIN, 0};
            if (::poll(&p, 1, ms) <= 0)
                return false;
            ssize_t n = ::read(conn_, r.data() + got, r.size() - got);
            if (n <= 0)
                return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    void send(spawner_record const& r, std::size_t from = 0, std::size_t to = 262) {
        ::send(conn_, r.data() + from, to - from, MSG_NOSIGNAL);
    }

    // True once the launcher ended the connection (within `ms`); records
    // still coming are read past.
    bool ended(int ms = lum::test::patience_ms) {
        spawner_record r;
        for (;;) {
            pollfd p{conn_, POLLIN, 0};
            if (::poll(&p, 1, ms) <= 0)
                return false;
            ssize_t n = ::read(conn_, r.data(), r.size());
            if (n == 0)
                return true;
            if (n < 0)
                return false;
        }
    }

    // Hung: keeps the connection it has, but takes no new one.
    void stop_listening() {
        if (listener_ >= 0)
            ::close(listener_);
        listener_ = -1;
        ::unlink(path);
    }

    void drop() {
        if (conn_ >= 0)
            ::close(conn_);
        conn_ = -1;
    }

    static constexpr char const* path = "/tmp/proc-skt";

private:
    int listener_ = -1;
    int conn_ = -1;
    bool listening_ = false;
};

// The launcher's counters by label ("Starts", "Acks", ...).
inline std::map<std::string, unsigned> launcher_counters() {
    std::ostringstream out;
    qv::zel::process_stats(out);
    std::map<std::string, unsigned> c;
    std::istringstream in(out.str());
    std::string label, colon;
    unsigned value;
    while (in >> label >> colon >> value)
        c[label] = value;
    return c;
}

}  // namespace lum::test
