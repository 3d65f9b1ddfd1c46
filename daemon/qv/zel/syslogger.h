// The standard output's stream buffer in the daemon: every line goes to
// syslog at level notice (and, with the MSG source on, to the
// non-volatile log with "MSG: "), every character to the console.
#pragma once

#include <streambuf>

#include "lum/os/mutex.h"

namespace qv::zel {

// Lines longer than 127 characters reach syslog in pieces of 127; empty
// lines are not sent.  Collecting happens under a lock, so threads that
// print at once cannot overrun the line, and one insertion stays whole.
class syslogger : public std::streambuf {
public:
    static constexpr int line_size = 127;

    syslogger() = default;
    syslogger(syslogger const&) = delete;
    syslogger& operator=(syslogger const&) = delete;

    // The stream buffer that receives a copy of every character (the
    // previous standard output); none at first.
    void set_console(std::streambuf* console);

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(char const* s, std::streamsize n) override;
    int sync() override;

private:
    void put(char c);
    void emit();

    lum::os::mutex lock_;
    char line_[128];
    int count_ = 0;                    // characters in line_, 0 to 126
    std::streambuf* console_ = nullptr;
};

}  // namespace qv::zel
