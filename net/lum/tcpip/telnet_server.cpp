/*
 * Turns accepted connections into telnet sessions and takes the ended ones down again. accept
 * first reaps, then checks the accepting_ flag, the peer's failed logins and the session limit
 * before it builds a session, which runs on its own thread. Sessions live in sessions_ under
 * session_lock_; clean_up and close_all move them to a local list and pass that to destroy after
 * releasing the lock, because waiting for a session can take seconds. The sessions refer to the
 * server's banner_, timing_ and failures_, which therefore have to outlive them.
 */
#include "lum/tcpip/telnet_server.h"

#include <cxxabi.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <memory>

namespace lum::tcpip {

namespace {

constexpr unsigned short telnet_port = 23;
constexpr int listener_stack = 2000;
constexpr int refuse_drain_reads = 16;

char const* const too_many_sessions = "Too many telnet sessions, try again later.";

}  // namespace

// ---------------------------------------------------------------- server

telnet_server::telnet_server(std::string const& name, std::string const& banner,
                             command::shell& prototype, int backlog, int priority,
                             int session_stack, int buffer_size, int idle_limit,
                             bool login_required)
    : tcp_server(name, backlog),
      name_(name),
      banner_(banner),
      prototype_(prototype),
      priority_(priority),
      session_stack_(session_stack),
      buffer_size_(buffer_size),
      idle_limit_(idle_limit),
      login_required_(login_required) {
    failures_.configure(limits_.peer_failures, limits_.peer_window, timing_.clock);
}

telnet_server::~telnet_server() {
    // timing_ and failures_ are declared after sessions_ and so destroyed before it, while the
    // sessions still refer to them. The list has to be emptied here, not left to the member
    // destructors.
    stop();
    end();
}

void telnet_server::set_limits(limits const& l) {
    limits_ = l;
    // With a limit of 0 accept would find 0 >= 0 and refuse everyone.
    if (limits_.max_sessions < 1)
        limits_.max_sessions = 1;
    failures_.configure(limits_.peer_failures, limits_.peer_window, timing_.clock);
}

void telnet_server::set_timing(timing const& t) {
    timing_ = t;
    failures_.configure(limits_.peer_failures, limits_.peer_window, timing_.clock);
}

void telnet_server::start(address const& where, unsigned long accept_timeout) {
    accepted_ = 0;
    closed_ = 0;
    address local = where;
    // An unusable address still keeps its port: port 2323 then means 2323 on every address, and
    // port 0 becomes 23.
    if (!local.is_valid_and_nonzero())
        local = address(0ul, where.get_host_port());
    if (local.get_host_port() == 0)
        local.set_port(telnet_port);
    // Set before open, since accept closes whatever arrives while this is false.
    accepting_ = true;
    open(priority_, listener_stack, local, true, true);
    set_timeout(accept_timeout);
}

// The caller holds session_lock_ until the new session is in the list, or two could get one name.
// With telnet1 and telnet3 live, the base name telnet gives telnet2.
std::string telnet_server::next_name() {
    // The lowest number no live session has: a name stays unique.
    for (int k = 1;; ++k) {
        std::string candidate = name_ + std::to_string(k);
        bool taken = false;
        for (auto const& s : sessions_)
            taken = taken || s->name() == candidate;
        if (!taken)
            return candidate;
    }
}

void telnet_server::refuse(int descriptor, char const* reason) {
    // The listener must not wait on this client: what does not go at once
    // is dropped.  Reading what the client sent first keeps the close from
    // turning into a reset that could discard the message.
    std::string const message = std::string(reason) + "\r\n";
    ::send(descriptor, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(descriptor, SHUT_WR);
    char scrap[256];
    // At most 16 reads of 256 bytes, 4096 in all, so a client that keeps sending cannot hold the
    // listener here.
    for (int i = 0; i < refuse_drain_reads; ++i)
        if (::recv(descriptor, scrap, sizeof scrap, MSG_DONTWAIT) <= 0)
            break;
    ::close(descriptor);
}

void telnet_server::accept(int descriptor, address& peer) {
    clean_up();  // ended sessions hold no place and no name
    if (!accepting_) {
        ::close(descriptor);
        return;
    }
    if (failures_.blocked(static_cast<std::uint32_t>(peer.get_host_address()))) {
        refuse(descriptor, login_failures::refusal);
        return;
    }
    os::mutex_guard g(session_lock_);
    if (static_cast<int>(sessions_.size()) >= limits_.max_sessions) {
        refuse(descriptor, too_many_sessions);
        return;
    }
    std::string const name = next_name();
    try {
        sessions_.push_back(std::make_unique<telnet_session>(
            name, banner_, descriptor, peer, prototype_, priority_, session_stack_, buffer_size_,
            idle_limit_, login_required_, timing_, failures_));
    } catch (abi::__forced_unwind&) {
        // Thread cancellation unwinds with this exception, and it must be passed on: swallowing it
        // ends the process.
        throw;
    } catch (...) {
        // The session's socket has closed the descriptor.
        std::cout << "lum::tcpip::telnet_server: " << name << ": session not started."
                  << std::endl;
        return;
    }
    ++accepted_;
}

void telnet_server::accept_again() { clean_up(); }

void telnet_server::destroy(session_list& gone) {
    // All end at once; then each is waited for.
    for (auto const& s : gone)
        s->begin_close();
    // The sessions have been ending side by side since the first loop, so these waits overlap
    // instead of adding up.
    for (auto& s : gone) {
        s->close();
        s.reset();
        ++closed_;
    }
    gone.clear();
}

void telnet_server::clean_up() {
    session_list gone;
    {
        os::mutex_guard g(session_lock_);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            // Taken first, because splice moves the node into gone and its successor would then be
            // looked up there.
            auto const next = std::next(it);
            if ((*it)->is_closed())
                gone.splice(gone.end(), sessions_, it);
            it = next;
        }
    }
    destroy(gone);
}

void telnet_server::close_all() {
    // Outside the lock: the listener goes on while the sessions end.
    accepting_ = false;
    session_list gone;
    {
        os::mutex_guard g(session_lock_);
        gone.swap(sessions_);
    }
    destroy(gone);
}

void telnet_server::end() { close_all(); }

std::vector<std::string> telnet_server::session_names() {
    os::mutex_guard g(session_lock_);
    std::vector<std::string> names;
    for (auto const& s : sessions_)
        names.push_back(s->name());
    return names;
}

}  // namespace lum::tcpip
