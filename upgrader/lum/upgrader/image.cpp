/*
 * Passes the image file operations on to the system calls, and builds on the virtual read a loop
 * that fills a whole buffer.
 */
#include "lum/upgrader/image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lum::upgrader {

int image_files::open(char const* path) { return ::open(path, O_RDONLY | O_CLOEXEC); }

ssize_t image_files::read(int fd, void* buffer, std::size_t size) {
    ssize_t n;
    // A signal can interrupt a read before any byte has arrived; that is no failure, so the call
    // is repeated.
    do {
        n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

bool image_files::size(int fd, std::uint64_t& bytes) {
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    bytes = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool image_files::rewind(int fd) { return ::lseek(fd, 0, SEEK_SET) == 0; }

void image_files::close(int fd) { ::close(fd); }

ssize_t read_whole(image_files& files, int fd, unsigned char* buffer, std::size_t size) {
    std::size_t got = 0;
    // One read may deliver fewer bytes than asked, so only a 0 means the end.
    while (got < size) {
        ssize_t n = files.read(fd, buffer + got, size - got);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace lum::upgrader
