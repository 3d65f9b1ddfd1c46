// Device build: the drivers' files themselves.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lum/platform/driver_files.h"
#include "lum/platform/interrupted.h"

namespace lum::platform::driver_files {

// Close-on-exec is added to the caller's flags, so programs this process starts do not inherit the
// driver's descriptor.
int open(char const* path, int flags) { return ::open(path, flags | O_CLOEXEC); }

ssize_t read(int fd, void* buffer, std::size_t size) {
    return retry_interrupted([&] { return ::read(fd, buffer, size); });
}

ssize_t write(int fd, void const* buffer, std::size_t size) {
    return retry_interrupted([&] { return ::write(fd, buffer, size); });
}

// Called once, without the retry wrapper: Linux frees the descriptor even when close is
// interrupted, and a second call could hit a reused number.
int close(int fd) { return ::close(fd); }

bool exists(char const* path) {
    struct stat st;
    // Any stat failure counts as absent, including a denied path.
    return ::stat(path, &st) == 0;
}

}  // namespace lum::platform::driver_files
