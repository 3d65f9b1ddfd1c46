// The keepalive's raw IPv4 socket of protocol 47 behind a narrow seam: the
// kernel's calls, or a test's, which can give what the kernel never
// does (a short send, a datagram with a wrong total length, any errno).
// Every call answers as the system call would: -1 with errno on failure.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace qv::zel::Gre {

class raw_socket {
public:
    virtual ~raw_socket() = default;
    // A raw IPv4 socket of protocol 47.
    virtual int open() = 0;
    // The program supplies the IPv4 header (IP_HDRINCL).
    virtual int include_header(int fd) = 0;
    // Bound to the local address (host order), port 0.
    virtual int bind(int fd, std::uint32_t local) = 0;
    virtual int make_nonblocking(int fd) = 0;
    virtual ssize_t send_to(int fd, void const* data, std::size_t length,
                            std::uint32_t remote) = 0;
    virtual ssize_t receive(int fd, void* buffer, std::size_t size) = 0;
    virtual void close(int fd) = 0;
};

// The kernel's.
raw_socket& kernel_socket();

}  // namespace qv::zel::Gre
