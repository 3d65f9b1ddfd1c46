// Telnet access to the command shell: the listener starts one session
// (lum/tcpip/telnet_session.h) per connection, caps how many run at once
// and refuses addresses with too many failed logins.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "lum/command/shell.h"
#include "lum/os/mutex.h"
#include "lum/tcpip/address.h"
#include "lum/tcpip/login_failures.h"
#include "lum/tcpip/tcp_server.h"
#include "lum/tcpip/telnet_decoder.h"
#include "lum/tcpip/telnet_session.h"

namespace lum::tcpip {

class telnet_server : public tcp_server {
public:
    // How far the server lets clients go.
    struct limits {
        int max_sessions = 4;               // sessions at once; more are refused
        int peer_failures = 6;              // failed logins of one address...
        unsigned long peer_window = 600;    // ...within these seconds refuse it
    };
    using timing = telnet_timing;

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
    using session_list = std::list<std::unique_ptr<telnet_session>>;

    std::string next_name();
    // Tells the client why and closes, never waiting on it.
    void refuse(int descriptor, char const* reason);
    void destroy(session_list& gone);

    std::string name_;
    session_list sessions_;
    os::mutex session_lock_;
    std::string banner_;
    command::shell& prototype_;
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

}  // namespace lum::tcpip
