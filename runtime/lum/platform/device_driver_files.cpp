// Device build: the drivers' files themselves.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lum/platform/driver_files.h"

namespace lum::platform::driver_files {

int open(char const* path, int flags) { return ::open(path, flags | O_CLOEXEC); }

ssize_t read(int fd, void* buffer, std::size_t size) {
    ssize_t n;
    do {
        n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

ssize_t write(int fd, void const* buffer, std::size_t size) {
    ssize_t n;
    do {
        n = ::write(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

int close(int fd) { return ::close(fd); }

bool exists(char const* path) {
    struct stat st;
    return ::stat(path, &st) == 0;
}

}  // namespace lum::platform::driver_files
