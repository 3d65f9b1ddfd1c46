#include "qv/zel/web/kept_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace qv::zel::web {

namespace {

constexpr std::size_t read_piece = 4096;

bool same_time(timespec const& a, timespec const& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same_file(struct stat const& a, struct stat const& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           same_time(a.st_mtim, b.st_mtim) && same_time(a.st_ctim, b.st_ctim);
}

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
    if (kept_ && same_file(now, seen_))
        return text_;
    // what is read after the stat is newer, never older, than it says
    text_ = whole_file(path_, read_piece);
    ++renewals_;
    time_t const changed = now.st_mtim.tv_sec > now.st_ctim.tv_sec ? now.st_mtim.tv_sec
                                                                    : now.st_ctim.tv_sec;
    kept_ = ::time(nullptr) - changed >= settle_seconds_;
    seen_ = now;
    return text_;
}

}  // namespace qv::zel::web
