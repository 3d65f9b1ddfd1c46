// What the GRE tests share: packets built by the responder's own python
// code (struct and its RFC 1071 checksum), and a raw socket seam whose
// datagrams, sends and errors a test sets.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "qv/zel/Gre/raw_socket.h"
#include "support/device.h"

namespace lum::test::gre {

using bytes = std::vector<unsigned char>;

constexpr char const* unit_address = "192.0.2.1";   // L, eth1
constexpr char const* peer_address = "192.0.2.2";   // R, wan0 in "wan"

inline std::string responder_path() {
    return std::string(LUM_SOURCE_DIR) + "/tests/network/gre_responder.py";
}

inline bytes from_hex(std::string const& hex) {
    bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string to_hex(unsigned char const* data, std::size_t n) {
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}
inline std::string to_hex(bytes const& b) { return to_hex(b.data(), b.size()); }

// A packet made by the responder's function (keepalive, data_packet) from
// `source` to `destination`.
inline bytes python_packet(char const* function, char const* source, char const* destination) {
    std::string const dir = std::string(LUM_SOURCE_DIR) + "/tests/network";
    std::string const hex = command_output(
        "/usr/bin/python3 -c 'import sys; sys.path.insert(0, \"" + dir +
        "\"); import gre_responder as g; print(g." + function + "(\"" + source + "\", \"" +
        destination + "\").hex())'");
    return from_hex(hex.substr(0, hex.find('\n')));
}

// The seam with the test's answers.  Descriptors are real (/dev/null), so
// that a loop could watch them; nothing is ever sent.
class fake_socket : public qv::zel::Gre::raw_socket {
public:
    std::deque<bytes> datagrams;      // received in order, then EAGAIN
    int receive_errno = 0;            // once the datagrams are gone, instead of EAGAIN
    std::vector<bytes> sent;
    int send_errno = 0;               // every send fails with it
    long short_send = -1;             // every send gives this many bytes
    bool open_fails = false, bind_fails = false;
    int opens = 0, closes = 0, header_options = 0;
    std::uint32_t bound = 0, sent_to = 0;

    int open() override {
        if (open_fails) {
            errno = EPERM;
            return -1;
        }
        ++opens;
        return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    int include_header(int) override { return ++header_options, 0; }
    int bind(int, std::uint32_t local) override {
        if (bind_fails) {
            errno = EADDRNOTAVAIL;
            return -1;
        }
        bound = local;
        return 0;
    }
    int make_nonblocking(int) override { return 0; }
    ssize_t send_to(int, void const* data, std::size_t length, std::uint32_t remote) override {
        if (send_errno) {
            errno = send_errno;
            return -1;
        }
        sent_to = remote;
        auto const* p = static_cast<unsigned char const*>(data);
        sent.emplace_back(p, p + length);
        return short_send >= 0 ? short_send : static_cast<ssize_t>(length);
    }
    ssize_t receive(int, void* buffer, std::size_t size) override {
        if (datagrams.empty()) {
            errno = receive_errno ? receive_errno : EAGAIN;
            receive_errno = 0;
            return -1;
        }
        bytes d = datagrams.front();
        datagrams.pop_front();
        std::size_t const n = std::min(size, d.size());
        std::memcpy(buffer, d.data(), n);
        return static_cast<ssize_t>(n);
    }
    void close(int fd) override {
        ++closes;
        ::close(fd);
    }
};

}  // namespace lum::test::gre
