// The standard output's stream buffer in the daemon: every line goes to
// syslog at level notice (and, with the MSG source on, to the
// non-volatile log with "MSG: "), every character to the console.
//
// No writer waits on syslog or the console: each is reached through a
// bounded queue (lum/os/line_queue.h), so a console that does not drain
// (XOFF on the line, a terminal nobody reads) costs the lines it cannot
// take, counted on it as "N lines not shown", and never stops a service
// thread.  Only a thread in a session_output scope (the console's own
// shell session) waits for its output to reach the console.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "lum/os/line_queue.h"
#include "qv/zel/line_buffer.h"

namespace qv::zel {

// Lines longer than 127 characters reach syslog in pieces of 127; empty
// lines are not sent.
class syslogger : public line_buffer {
public:
    static constexpr int line_size = 127;
    // Lines (or pieces of output without a line end, flushed) that may
    // wait for syslog and for the console before further ones are dropped.
    static constexpr std::size_t syslog_lines_kept = 1024;
    static constexpr std::size_t console_pieces_kept = 1024;

    syslogger();
    ~syslogger() override;

    // The stream buffer that receives a copy of every character (the
    // previous standard output); none at first.  The previous one is
    // handed what still waits for it first.
    void set_console(std::streambuf* console);
    // Waits up to wait_ms until what was written so far has reached syslog
    // and the console; false when the time ran out.
    bool drain(unsigned long wait_ms);

protected:
    void line(char* text, int length) override;
    void copy(char const* s, std::streamsize n) override;
    void flush() override;
    void settled() override;

private:
    // The console's copy waiting for its line end (under the lock).
    void hand_on_console(std::size_t length);

    lum::os::line_queue syslog_;
    std::shared_ptr<lum::os::line_queue> console_;   // null without a console
    std::string console_text_;   // not handed on yet: no line end so far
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
