// A session's terminal input: the session thread writes the bytes it
// receives, the shell's reader thread reads them.  Terminating it is how
// both sides learn that the session is over.
#pragma once

#include <string>

#include "lum/os/pipe.h"

namespace lum::command::terminal {

class in {
public:
    in(int buffer_size, char const* terminal_type);
    virtual ~in() = default;
    in(in const&) = delete;
    in& operator=(in const&) = delete;

    // Hands over all n bytes in order, waiting for room while the pipe is
    // full; stops once the pipe has been terminated and answers the number
    // taken so far.
    int write(unsigned char const* data, int n);
    // Waits for bytes; 0 when a flush emptied the pipe meanwhile.  Throws
    // lum::os::pipe::errors (interrupted, terminated, no_buffer).
    int read(unsigned char* buffer, int n);
    // One byte, or -1 when none is waiting; never waits.
    int check_char();
    // One byte, waiting at most timeout_us (0: no limit), or -1.  Throws
    // interrupted or terminated when the wait is ended that way.
    int get_char(unsigned long timeout_us);
    void flush();
    void terminate();
    // Interrupts the writer side, then the reader side.
    void interrupt();
    bool terminated() const;

    std::string const& terminal_type() const { return type_; }

private:
    // Reader blocking without time-out again, however the read ended.
    struct reader_restore {
        lum::os::pipe::simplex& p;
        ~reader_restore() { p.set_reader(true, 0); }
    };

    std::string type_;
    lum::os::pipe::simplex pipe_;
};

}  // namespace lum::command::terminal
