// The standard output's stream buffer in the daemon: every line goes to
// syslog at level notice (and, with the MSG source on, to the
// non-volatile log with "MSG: "), every character to the console.
#pragma once

#include "qv/zel/line_buffer.h"

namespace qv::zel {

// Lines longer than 127 characters reach syslog in pieces of 127; empty
// lines are not sent.
class syslogger : public line_buffer {
public:
    static constexpr int line_size = 127;

    syslogger() : line_buffer(line_size) {}

    // The stream buffer that receives a copy of every character (the
    // previous standard output); none at first.
    void set_console(std::streambuf* console);

protected:
    void line(char* text, int length) override;
    void copy(char const* s, std::streamsize n) override;
    void flush() override;

private:
    std::streambuf* console_ = nullptr;
};

}  // namespace qv::zel
