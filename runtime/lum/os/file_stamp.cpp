/*
 * Copies identity, size and times from a stat result, for comparing two looks at a file and
 * telling its age.
 */
#include "lum/os/file_stamp.h"

namespace lum::os {

namespace {

bool same_time(timespec const& a, timespec const& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

file_stamp::file_stamp(struct stat const& s)
    : dev(s.st_dev), ino(s.st_ino), size(s.st_size), mtime(s.st_mtim), ctime(s.st_ctim) {}

bool file_stamp::operator==(file_stamp const& other) const {
    return dev == other.dev && ino == other.ino && size == other.size &&
           same_time(mtime, other.mtime) && same_time(ctime, other.ctime);
}

time_t file_stamp::age() const {
    // The later of the two, since setting mtime back still moves ctime to the present.
    time_t const changed = mtime.tv_sec > ctime.tv_sec ? mtime.tv_sec : ctime.tv_sec;
    return ::time(nullptr) - changed;
}

}  // namespace lum::os
