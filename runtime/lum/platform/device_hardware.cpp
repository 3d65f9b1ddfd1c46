// Device build: the board's devices themselves.
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "lum/platform/hardware.h"
#include "lum/platform/interrupted.h"

namespace lum::platform::hardware {

int open(char const* path, int flags) { return ::open(path, flags | O_CLOEXEC); }

int close(int fd) { return ::close(fd); }

ssize_t read(int fd, void* buffer, std::size_t size) {
    return retry_interrupted([&] { return ::read(fd, buffer, size); });
}

// Offsets count from the start of the device, and the new position is returned.
off_t seek(int fd, off_t offset) { return ::lseek(fd, offset, SEEK_SET); }

ssize_t write(int fd, void const* buffer, std::size_t size) {
    return retry_interrupted([&] { return ::write(fd, buffer, size); });
}

int ioctl(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }

void* map_physical(int fd, std::uint64_t physical, std::size_t length) {
    // mmap requires the physical address to be a multiple of the page size; callers reach a
    // register inside the page through the offset of the access functions.
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                     static_cast<off_t>(physical));
    // mmap reports failure as MAP_FAILED, which is not null, so it is translated to keep the
    // null-on-failure rule.
    return p == MAP_FAILED ? nullptr : p;
}

std::uint32_t read_register(void* window, std::size_t offset) {
    // The offset is in bytes, so the pointer moves as char* before the cast. Volatile keeps the
    // compiler from merging or dropping accesses, which matters where a register changes by
    // itself.
    return *reinterpret_cast<std::uint32_t volatile*>(static_cast<char*>(window) + offset);
}

void write_register(void* window, std::size_t offset, std::uint32_t value) {
    *reinterpret_cast<std::uint32_t volatile*>(static_cast<char*>(window) + offset) = value;
}

int raw_socket(int protocol) { return ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, protocol); }

int interface_request(int socket, char const* interface, unsigned long request, void* data,
                      std::size_t) {
    ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    // Copies at most 15 characters; the cleared structure supplies the final zero byte.
    std::strncpy(ifr.ifr_name, interface, IFNAMSIZ - 1);
    ifr.ifr_data = static_cast<char*>(data);
    return ::ioctl(socket, request, &ifr);
}

void wire_reset_switch(unsigned) {}

void delay(unsigned long us) {
    // Splits into seconds and nanoseconds: 2500000 us gives 2 s and 500000000 ns.
    timespec left{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    // An interrupted sleep writes the remaining time back into left, so the loop continues with
    // the rest rather than starting over.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace lum::platform::hardware
