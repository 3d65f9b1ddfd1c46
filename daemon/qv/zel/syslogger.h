// The standard output's stream buffer in the daemon: every line goes to
// syslog at level notice (and, with the MSG source on, to the
// non-volatile log with "MSG: "), every character to the console.
#pragma once

#include <ostream>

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

// A stream sent through a syslogger for the life of the route: what the
// stream printed reaches the logger, whose console copy goes to the stream
// buffer the stream had.  The end of the route gives the stream its buffer
// back, so nothing printed afterwards (the final flush of std::cout at
// exit included) reaches a logger that is gone.  Make the route after the
// logger, so that it ends first.
class output_route {
public:
    output_route(std::ostream& stream, syslogger& logger);
    ~output_route();
    output_route(output_route const&) = delete;
    output_route& operator=(output_route const&) = delete;

    // The buffer the stream had: the terminal, for std::cout.
    std::streambuf* console() const { return console_; }

private:
    std::ostream& stream_;
    syslogger& logger_;
    std::streambuf* console_;
};

}  // namespace qv::zel
