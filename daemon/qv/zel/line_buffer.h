// The common part of the daemon's log stream buffers: characters are
// collected into lines under the buffer's own lock, so threads writing at
// once cannot overrun the line, and one insertion stays together.
#pragma once

#include <streambuf>

#include "lum/os/mutex.h"

namespace qv::zel {

// No put area: every character arrives here.  A newline ends a line, an
// empty line is not handed on, and a line that reaches `cut` characters
// is handed on as it stands, the rest following in further lines of at
// most `cut` characters that each begin with `continued`.  The mark keeps
// a piece of a long line from passing for a line of its own (a long user
// name must not produce a record that reads as another login).
class line_buffer : public std::streambuf {
public:
    static constexpr char const continued[] = "... ";

    line_buffer(line_buffer const&) = delete;
    line_buffer& operator=(line_buffer const&) = delete;

protected:
    explicit line_buffer(int cut) : cut_(cut) {}

    // With the lock held: `length` characters, and room for two more in
    // `text` (a newline and a terminating zero).
    virtual void line(char* text, int length) = 0;
    // With the lock held, after each insertion's lines.
    virtual void copy(char const*, std::streamsize) {}
    virtual void flush() {}
    // After each insertion and flush, with the lock released.
    virtual void settled() {}

    lum::os::mutex& lock() { return lock_; }

    int_type overflow(int_type c) override;
    std::streamsize xsputn(char const* s, std::streamsize n) override;
    int sync() override;

private:
    void put(char c);

    lum::os::mutex lock_;
    char line_[128];
    int count_ = 0;          // characters collected, below cut_
    bool cut_off_ = false;   // the line so far was cut: what follows continues it
    int const cut_;          // at most 126, more than the mark
};

}  // namespace qv::zel
