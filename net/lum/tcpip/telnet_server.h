// Telnet access to the command shell: the listener starts one session
// thread per connection; a session negotiates server echo, greets, runs
// the login dialogue and then feeds the client's bytes into its own copy
// of the shell, whose output goes back over the connection.
//
// Telnet is cleartext: the login name, the password and everything typed
// or shown cross the network readable by anyone on the path.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "lum/command/shell.h"
#include "lum/command/terminal/in.h"
#include "lum/os/condition.h"
#include "lum/os/mutex.h"
#include "lum/os/thread.h"
#include "lum/tcpip/address.h"
#include "lum/tcpip/socket.h"
#include "lum/tcpip/tcp_server.h"

namespace lum::tcpip {

namespace telnet {
enum codes : unsigned char {
    SE = 240,
    SB = 250,
    WILL = 251,
    WONT = 252,
    DO = 253,
    DONT = 254,
    IAC = 255,
};
enum option_codes : unsigned char {
    option_echo = 1,
    option_linemode = 34,
};
}  // namespace telnet

// Takes what a client sends apart into data bytes and commands, and
// answers the commands that need it.  Server echo is offered, the
// client's echo and line mode are refused, sub-negotiations and every
// other command are dropped.  A command cut between two reads is kept
// until it is complete.
class telnet_decoder {
public:
    // IAC DONT ECHO, IAC WILL ECHO: the session's first bytes.
    static constexpr unsigned char opening[6] = {telnet::IAC, telnet::DONT, telnet::option_echo,
                                                 telnet::IAC, telnet::WILL, telnet::option_echo};

    // Appends the data bytes to `data` (CR LF and CR NUL become CR, IAC
    // IAC the byte 255) and what to send back to `replies`.  True when a
    // command was completed.
    bool feed(unsigned char const* bytes, int n, std::string& data, std::string& replies);
    // Server echo has been agreed.
    bool echo_on() const { return echo_on_; }

private:
    enum class states { data, command, option, sub, sub_command };

    void option(unsigned char verb, unsigned char code, std::string& replies);

    states state_ = states::data;
    unsigned char verb_ = 0;  // WILL, WONT, DO or DONT awaiting its option
    bool echo_on_ = false;
    bool after_cr_ = false;   // the last data byte was a CR
};

// Failed logins per peer address within a sliding window.  The table
// keeps only what can still count and a bounded number of peers.
class login_failures {
public:
    // A limit below 1 turns the check off.  clock: seconds on a
    // monotonic scale (lum::os::uptime when empty).
    void configure(int limit, unsigned long window, std::function<unsigned long()> clock);
    void record(std::uint32_t peer);
    // True while the peer has `limit` failures within the window.
    bool blocked(std::uint32_t peer);

    static constexpr std::size_t max_peers = 1024;

private:
    void expire(unsigned long now);

    unsigned long now();

    int limit_ = 0;
    unsigned long window_ = 0;  // seconds
    std::function<unsigned long()> clock_;
    std::map<std::uint32_t, std::list<unsigned long>> failures_;  // times, oldest first
    os::mutex lock_;
};

class telnet_session;

class telnet_server : public tcp_server {
public:
    // How far the server lets clients go.
    struct limits {
        int max_sessions = 4;               // sessions at once; more are refused
        int peer_failures = 6;              // failed logins of one address...
        unsigned long peer_window = 600;    // ...within these seconds refuse it
    };
    // The session's clocks; tests shorten them.
    struct timing {
        unsigned long tick_us = 1000000;     // one read wait; the idle limit and
                                             // the login budget count these
        int login_ticks = 60;                // silent ticks allowed before a login
        unsigned long backoff_us = 3000000;  // pause per failed login so far
        // The back-off pause (microseconds); empty: a wait that close ends.
        std::function<void(unsigned long)> pause;
        // Seconds for the per-peer window; empty: lum::os::uptime.
        std::function<unsigned long()> clock;
        // close waits this long for a session, then stops it; a running
        // command gets half of it to end
        unsigned long close_limit_us = 5000000;
    };

    telnet_server(std::string const& name, std::string const& banner,
                  command::shell& prototype, int backlog, int priority, int session_stack,
                  int buffer_size, int idle_limit, bool login_required);
    ~telnet_server() override;

    // Before start.
    void set_limits(limits const& l);
    void set_timing(timing const& t);

    // Listens on `where` (not valid: every address; port 0: 23).  The
    // accept time-out is how often finished sessions are reaped while no
    // connection arrives.
    void start(address const& where, unsigned long accept_timeout);
    // Reaps the sessions that have ended.
    void clean_up();
    void close_all() override;
    void end();

    // Names of the live sessions, in order of acceptance.
    std::vector<std::string> session_names();
    int accepted() const { return accepted_; }
    int closed() const { return closed_; }

protected:
    void accept(int descriptor, address& peer) override;
    void accept_again() override;

private:
    std::string next_name();
    // Tells the client why and closes, never waiting on it.
    void refuse(int descriptor, char const* reason);
    void destroy(std::list<telnet_session*>& gone);

    std::string name_;
    std::list<telnet_session*> sessions_;  // owned
    os::mutex session_lock_;
    std::string banner_;
    command::shell& prototype_;
    int backlog_;
    int priority_;
    int session_stack_;
    int buffer_size_;
    int idle_limit_;  // seconds (ticks); 0: never
    bool login_required_;
    limits limits_;
    timing timing_;
    login_failures failures_;
    std::atomic<bool> accepting_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> closed_{0};
};

class telnet_session {
public:
    telnet_session(std::string const& name, std::string const& banner, int descriptor,
                   address const& peer, command::shell& prototype, int priority, int stack,
                   int buffer_size, int idle_limit, bool login_required,
                   telnet_server::timing const& timing, login_failures& failures);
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
    enum class modes { greeting, login, shell };

    void session_thread();
    // True when the session ends in a way the client is told of: with
    // farewell_ and "Finished".
    bool pipe_input();
    void close_socket();
    void greet();
    void start_shell(lum::acl::context& identity);
    void pause(unsigned long us);
    void write_direct(std::string const& bytes);

    std::string name_;
    std::string const* banner_;  // the server's
    address peer_;
    command::shell shell_;
    socket socket_;
    command::terminal::in input_;
    std::vector<unsigned char> buffer_;
    int idle_limit_;      // ticks; 0: never
    int idle_countdown_;  // ticks
    bool login_required_;
    telnet_server::timing const& timing_;
    login_failures& failures_;
    std::string farewell_;
    std::atomic<bool> closing_{false};
    os::mutex close_lock_;  // the descriptor stays the socket's while shut down
    os::mutex pause_lock_;
    os::event::condition pause_end_;
    os::thread<telnet_session> thread_;  // last: it ends before the rest goes
};

}  // namespace lum::tcpip
