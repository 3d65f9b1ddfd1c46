/*
 * Splits a character stream into lines of bounded length. overflow and xsputn feed put under the
 * lock and then pass the same characters to copy; the inner blocks release the lock before settled
 * runs.
 */
#include "qv/zel/line_buffer.h"

#include <cstring>

namespace qv::zel {

namespace {
constexpr int mark_length = sizeof line_buffer::continued - 1;
}

line_buffer::int_type line_buffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    {
        lum::os::mutex_guard g(lock_);
        char ch = traits_type::to_char_type(c);
        put(ch);
        copy(&ch, 1);
    }
    settled();
    return c;
}

std::streamsize line_buffer::xsputn(char const* s, std::streamsize n) {
    {
        lum::os::mutex_guard g(lock_);
        for (std::streamsize i = 0; i < n; ++i)
            put(s[i]);
        copy(s, n);
    }
    settled();
    return n;
}

int line_buffer::sync() {
    {
        lum::os::mutex_guard g(lock_);
        flush();
    }
    settled();
    return 0;
}

void line_buffer::put(char c) {
    if (c == '\n') {
        cut_off_ = false;
        if (count_ == 0)
            return;
        line(line_, count_);
        count_ = 0;
        return;
    }
    // The mark waits for the next character, so a newline right after a cut produces no empty
    // continuation.
    if (count_ == 0 && cut_off_) {
        std::memcpy(line_, continued, mark_length);
        count_ = mark_length;
    }
    line_[count_++] = c;
    // With cut_ at 10, the first piece holds 10 characters, a later one the 4 of the mark and 6
    // new.
    if (count_ < cut_)
        return;
    line(line_, count_);
    count_ = 0;
    cut_off_ = true;
}

}  // namespace qv::zel
