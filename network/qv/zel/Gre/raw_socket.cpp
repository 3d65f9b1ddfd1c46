/*
 * Passes the raw_socket calls straight to the system calls, leaving -1 and errno for the caller.
 * The object holds no descriptor: the caller keeps the one from open() and closes it.
 */
#include "qv/zel/Gre/raw_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "qv/zel/Gre/packet.h"

namespace qv::zel::Gre {

namespace {

// Zeroing first leaves the port 0; htonl turns the host-order address into network order.
sockaddr_in socket_address(std::uint32_t host) {
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(host);
    return a;
}

class kernel_raw_socket : public raw_socket {
public:
    // Close-on-exec keeps the descriptor out of programs the process starts.
    int open() override { return ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, gre_protocol); }
    int include_header(int fd) override {
        int const on = 1;
        return ::setsockopt(fd, IPPROTO_IP, IP_HDRINCL, &on, sizeof on);
    }
    int bind(int fd, std::uint32_t local) override {
        sockaddr_in const a = socket_address(local);
        return ::bind(fd, reinterpret_cast<sockaddr const*>(&a), sizeof a);
    }
    int make_nonblocking(int fd) override {
        // The flags are read first so that O_NONBLOCK is added to them rather than replacing them.
        int const flags = ::fcntl(fd, F_GETFL);
        return flags < 0 ? flags : ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    ssize_t send_to(int fd, void const* data, std::size_t length, std::uint32_t remote) override {
        sockaddr_in const a = socket_address(remote);
        return ::sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr const*>(&a),
                        sizeof a);
    }
    ssize_t receive(int fd, void* buffer, std::size_t size) override {
        return ::recv(fd, buffer, size, 0);
    }
    // The :: matters: a plain close would name this method and recurse.
    void close(int fd) override { ::close(fd); }
};

}  // namespace

raw_socket& kernel_socket() {
    static kernel_raw_socket k;
    return k;
}

}  // namespace qv::zel::Gre
