// One telnet connection, in three phases on the session's own thread:
// negotiation up to the client's first command and the greeting, the
// login dialogue, and then the pump that feeds the client's bytes into the
// session's own copy of the shell, whose output goes back over the
// connection.
//
// The greeting and the login together have one deadline, counted from
// the accept; every write of theirs is bounded by it too, so a client that
// neither logs in nor reads keeps its place no longer than that.
//
// Telnet is cleartext: the login name, the password and everything typed
// or shown cross the network readable by anyone on the path.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "lum/acl/acl.h"
#include "lum/command/shell.h"
#include "lum/command/terminal/in.h"
#include "lum/os/condition.h"
#include "lum/os/mutex.h"
#include "lum/os/thread.h"
#include "lum/tcpip/address.h"
#include "lum/tcpip/login_failures.h"
#include "lum/tcpip/send_buffer.h"
#include "lum/tcpip/socket.h"
#include "lum/tcpip/telnet_decoder.h"

namespace lum::tcpip {

// A session's clocks; tests shorten them.
struct telnet_timing {
    unsigned long tick_us = 1000000;     // one read wait; the idle limit counts these
    unsigned long login_limit = 60;      // seconds on `clock` from the accept to a login
    unsigned long backoff_us = 3000000;  // pause per failed login so far
    // The back-off pause (microseconds); empty: a wait that close ends.
    std::function<void(unsigned long)> pause;
    // Seconds on a monotonic scale, for the login deadline and the
    // per-peer window; empty: lum::os::uptime.
    std::function<unsigned long()> clock;
    // close waits this long for a session, then stops it; a running
    // command gets half of it to end
    unsigned long close_limit_us = 5000000;
};

class telnet_session {
public:
    telnet_session(std::string const& name, std::string const& banner, int descriptor,
                   address const& peer, command::shell& prototype, int priority, int stack,
                   int buffer_size, int idle_limit, bool login_required,
                   telnet_timing const& timing, login_failures& failures);
    virtual ~telnet_session();
    telnet_session(telnet_session const&) = delete;
    telnet_session& operator=(telnet_session const&) = delete;

    std::string const& name() const { return name_; }
    // The session thread has ended.
    bool is_closed() const;
    // Ends the connection without waiting for the session thread.
    void begin_close();
    // Ends the connection and waits for the session thread, at most the
    // close limit before it is stopped.
    void close();

private:
    // How a phase ended.
    enum class outcome {
        next,      // the next phase follows
        finished,  // the session ends, and says "Finished"
        dropped,   // the session ends without a word (the client has gone)
    };
    // What one read brought.
    enum class reading { data, nothing, end };

    void session_thread();
    // Negotiates until the client's first command, keeping what it types
    // meanwhile, then greets.
    outcome greeting();
    // The login dialogue; starts the shell when it accepts.
    outcome login();
    // The client's bytes into the shell until it ends or the session has
    // been idle too long.
    outcome pump();

    // One read of the connection: its data bytes are appended to data, its
    // commands answered.
    reading receive(std::string& data);
    void start_shell(lum::acl::context& identity);
    bool login_expired() const;
    unsigned long seconds_now() const;
    // Writes bytes within the login's deadline; false when they did not
    // all leave.
    bool send_before_login(std::string const& bytes);
    // One bounded try, for the shell phase.
    void write_direct(std::string const& bytes);
    void pause(unsigned long us);
    void close_socket();

    std::string name_;
    std::string const* banner_;  // the server's
    address peer_;
    std::uint32_t peer_address_;
    command::shell shell_;
    socket socket_;
    std::shared_ptr<command::terminal::in> input_;  // shared with the shell's editor
    telnet_decoder decoder_;
    std::vector<unsigned char> buffer_;
    std::string early_;         // typed before the greeting, at most a buffer's worth
    bool command_seen_ = false;
    bool in_shell_ = false;     // the shell has started
    int idle_limit_;            // ticks; 0: never
    int idle_countdown_;        // ticks
    bool login_required_;
    telnet_timing const& timing_;
    login_failures& failures_;
    unsigned long login_deadline_;  // seconds on timing_'s clock
    std::string farewell_;
    send_buffer before_login_;  // greeting, prompts and echo: bounded writes
    std::ostream login_out_;
    std::atomic<bool> closing_{false};
    os::mutex close_lock_;  // the descriptor stays the socket's while shut down
    os::mutex pause_lock_;
    os::event::condition pause_end_;
    os::thread<telnet_session> thread_;  // last: it ends before the rest goes
};

}  // namespace lum::tcpip
