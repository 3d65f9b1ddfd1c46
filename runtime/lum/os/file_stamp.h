// What tells a file unchanged between two looks at it: its identity, its
// size and both of its times (a rewrite in place keeps the inode, and a
// rename over it keeps the size and may keep the times).
#pragma once

#include <sys/stat.h>

#include <ctime>

namespace lum::os {

struct file_stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};

    file_stamp() = default;
    explicit file_stamp(struct stat const& s);

    bool operator==(file_stamp const& other) const;
    bool operator!=(file_stamp const& other) const { return !(*this == other); }

    // Whole seconds by the wall clock since the later of its two times: a
    // file changed within the times' granularity is told only by its age.
    time_t age() const;
};

}  // namespace lum::os
