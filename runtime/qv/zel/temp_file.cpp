/*
 * Reserves a temporary name by creating the file, trying numbers from a process-wide counter until
 * one is free.
 */
#include "qv/zel/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "lum/os/mutex.h"

namespace qv::zel {

namespace {

constexpr int names = 100000;

lum::os::mutex& counter_mutex() {
    // Made on first use and never destroyed, so it still works while static objects are being torn
    // down.
    static lum::os::mutex* m = new lum::os::mutex;
    return *m;
}

int counter = 0;

}  // namespace

std::string short_lived_unique_temp_file() {
    lum::os::mutex_guard g(counter_mutex());
    for (int tries = 0; tries < names; ++tries) {
        int const n = counter;
        // Advanced before the attempt, so a taken number is not tried first by the next call.
        counter = (counter + 1) % names;
        char name[64];
        std::snprintf(name, sizeof name, "%s%d", "/tmp/qvzel.unique.", n);
        // Exclusive creation never follows a link planted under the name.
        int const fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            // The empty file stays behind to hold the name; removing it is left to the caller.
            return name;
        }
        // Only a taken name is worth another number; other errors end the search.
        if (errno != EEXIST)
            return {};
        std::cout << "warning: temporary file " << name << " exists" << std::endl;
    }
    return {};
}

}  // namespace qv::zel
