/*
 * Moves whole files between disk and strings through plain descriptors. The reader appends pieces
 * until end of file; the two writers differ in how they open the path and then share one loop that
 * also closes the descriptor. Interrupted reads and writes are repeated.
 */
#include "qv/zel/interface/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qv::zel::interface {

bool read_text(char const* path, std::string& text) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    text.clear();
    char piece[4096];
    for (;;) {
        ssize_t n = ::read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            // Zero is end of file. After a read error the text holds the pieces read so far, so
            // callers must go by the result.
            return n == 0;
        }
        text.append(piece, static_cast<std::size_t>(n));
    }
}

namespace {

bool write_and_close(int fd, std::string const& text) {
    std::size_t done = 0;
    // A write may take only part: if 4096 of 10000 bytes went out, the next starts at offset 4096.
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return done == text.size();
}

}  // namespace

bool write_text(char const* path, std::string const& text, mode_t mode) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return false;
    ::fchmod(fd, mode);
    return write_and_close(fd, text);
}

bool write_new_text(char const* path, std::string const& text, mode_t mode) {
    ::unlink(path);
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return false;
    ::fchmod(fd, mode);   // whatever the umask
    return write_and_close(fd, text);
}

}  // namespace qv::zel::interface
