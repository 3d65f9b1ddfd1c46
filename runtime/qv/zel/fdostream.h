// An output stream straight onto an open file descriptor: every insertion
// is written at once, nothing waits in memory.
#pragma once

#include <ostream>
#include <streambuf>

namespace qv::zel {

class fdoutbuf : public std::streambuf {
public:
    explicit fdoutbuf(int fd) : fd_(fd) {}
    void close();
    int fd() const { return fd_; }

protected:
    // Writes everything, retrying short writes and interruptions; answers
    // the bytes written, fewer only on a real error.
    std::streamsize xsputn(char const* s, std::streamsize n) override;
    int_type overflow(int_type c) override;

private:
    int fd_;
};

// Destroying the stream leaves the descriptor open; close() closes it.
class fdostream : public std::ostream {
public:
    explicit fdostream(int fd) : std::ostream(nullptr), buf_(fd) { rdbuf(&buf_); }
    void close();

private:
    fdoutbuf buf_;
};

}  // namespace qv::zel
