// A file's whole text, read again only when the file changed: every call
// makes one stat and compares the file's identity, size and times with
// those of the copy.  A file changed within the last settle seconds is
// read afresh each time, so that a change inside the file times'
// granularity cannot go unseen.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <ctime>
#include <string>

#include "lum/os/file_stamp.h"

namespace qv::zel::web {

// The whole text of a file read `piece` bytes at a time, straight from the
// descriptor; empty when it cannot be opened.
std::string whole_file(char const* path, std::size_t piece);

class kept_file {
public:
    static constexpr time_t default_settle_seconds = 2;

    explicit kept_file(char const* path, time_t settle_seconds = default_settle_seconds);

    // Empty when the file cannot be read.
    std::string const& text();
    // Counts the times the text was made anew (read, or emptied when the
    // file went): what was made of an earlier text is still good while
    // this stays.
    unsigned long renewals() const { return renewals_; }

private:
    char const* path_;
    time_t settle_seconds_;
    bool kept_ = false;
    lum::os::file_stamp seen_;
    std::string text_;
    unsigned long renewals_ = 0;
};

}  // namespace qv::zel::web
