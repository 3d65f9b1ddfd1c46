#include "qv/zel/web/kept_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace qv::zel::web {

namespace {

constexpr std::size_t read_piece = 4096;

}  // namespace

// Read straight from the descriptor, with no stream of the C library (its
// buffer and status query cost the status page a good part of its time).
std::string whole_file(char const* path, std::size_t piece) {
    std::string text;
    int const fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    std::vector<char> buffer(piece);
    for (;;) {
        ssize_t const n = ::read(fd, buffer.data(), piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

kept_file::kept_file(char const* path, time_t settle_seconds)
    : path_(path), settle_seconds_(settle_seconds) {}

std::string const& kept_file::text() {
    struct stat now {};
    if (::stat(path_, &now) != 0) {
        if (kept_ || !text_.empty())
            ++renewals_;
        kept_ = false;
        text_.clear();
        return text_;
    }
    lum::os::file_stamp const stamp(now);
    if (kept_ && stamp == seen_)
        return text_;
    // what is read after the stat is newer, never older, than it says
    text_ = whole_file(path_, read_piece);
    ++renewals_;
    kept_ = stamp.age() >= settle_seconds_;
    seen_ = stamp;
    return text_;
}

}  // namespace qv::zel::web
