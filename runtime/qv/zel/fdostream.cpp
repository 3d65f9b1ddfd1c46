/*
 * Passes stream output straight to a descriptor: no put area is ever set up, so blocks arrive in
 * xsputn and single characters in overflow, which hands them to the same write loop.
 */
#include "qv/zel/fdostream.h"

#include <unistd.h>

#include <cerrno>

namespace qv::zel {

std::streamsize fdoutbuf::xsputn(char const* s, std::streamsize n) {
    std::streamsize done = 0;
    while (done < n) {
        ssize_t w = ::write(fd_, s + done, static_cast<size_t>(n - done));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // A write that takes nothing ends the loop, which would otherwise spin.
        if (w == 0)
            break;
        done += w;
    }
    return done;
}

fdoutbuf::int_type fdoutbuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::eof();
    char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

void fdoutbuf::close() {
    if (fd_ >= 0)
        ::close(fd_);
    // With -1 stored, a second close cannot hit a reused descriptor number.
    fd_ = -1;
}

void fdostream::close() {
    flush();
    buf_.close();
}

}  // namespace qv::zel
