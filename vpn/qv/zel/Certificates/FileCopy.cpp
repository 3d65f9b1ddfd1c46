/*
 * Copies and reads files through plain descriptors in small blocks, closing them on every return
 * path and retrying reads that a signal interrupts.
 */
#include "qv/zel/Certificates/FileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lum/os/write_all.h"

namespace qv::zel::Certificates {

namespace {

constexpr std::size_t block_size = 1024;

class descriptor {
public:
    explicit descriptor(int fd) : fd_(fd) {}
    ~descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    descriptor(descriptor const&) = delete;
    descriptor& operator=(descriptor const&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

bool CopyFile(std::string const& source, std::string const& target, unsigned mode) {
    descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return false;
    // The target is emptied before the first read, so a copy that fails later leaves a partial
    // file; a caller that needs the old contents must set them aside first.
    descriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (out.get() < 0)
        return false;
    // an existing file keeps its old mode through O_CREAT
    if (::fchmod(out.get(), mode) != 0)
        return false;
    char block[block_size];
    for (;;) {
        ssize_t const n = ::read(in.get(), block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!lum::os::write_all(out.get(), block, static_cast<std::size_t>(n)))
            return false;
    }
}

std::string ReadWholeFile(std::string const& path) {
    descriptor in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    if (in.get() < 0)
        return text;
    char block[block_size];
    for (;;) {
        ssize_t const n = ::read(in.get(), block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        // A read error ends the text just as the end of the file does, so the caller gets what was
        // read up to then and cannot tell the two apart.
        if (n <= 0)
            return text;
        text.append(block, static_cast<std::size_t>(n));
    }
}

}  // namespace qv::zel::Certificates
