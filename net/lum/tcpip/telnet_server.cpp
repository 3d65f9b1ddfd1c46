#include "lum/tcpip/telnet_server.h"

#include <cxxabi.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>

#include "lum/command/login.h"
#include "lum/os/delay.h"

namespace lum::tcpip {

namespace {

constexpr unsigned short telnet_port = 23;
constexpr int listener_stack = 2000;
constexpr unsigned long close_poll_us = 10000;
constexpr int refuse_drain_reads = 16;

char const* const shell_line = "tsh, the command shell";
char const* const too_many_sessions = "Too many telnet sessions, try again later.";
char const* const too_many_failures =
    "Too many failed logins from this address, try again later.";

bool running(os::thread_os_iface const& t) {
    int const s = t.state();
    return s == os::ready || s == os::active;
}

void wipe(std::vector<unsigned char>& bytes, int n) { std::memset(bytes.data(), 0, n); }

}  // namespace

// ---------------------------------------------------------------- decoder

constexpr unsigned char telnet_decoder::opening[6];

bool telnet_decoder::feed(unsigned char const* bytes, int n, std::string& data,
                          std::string& replies) {
    bool seen = false;
    for (int i = 0; i < n; ++i) {
        unsigned char const c = bytes[i];
        switch (state_) {
        case states::data:
            if (c == telnet::IAC) {
                state_ = states::command;
                after_cr_ = false;
            } else if (after_cr_ && (c == '\n' || c == '\0')) {
                after_cr_ = false;
            } else {
                after_cr_ = c == '\r';
                data += static_cast<char>(c);
            }
            break;
        case states::command:
            state_ = states::data;
            if (c == telnet::IAC) {
                data += static_cast<char>(c);  // the escaped data byte
            } else if (c == telnet::SB) {
                state_ = states::sub;
            } else if (c >= telnet::WILL) {
                verb_ = c;
                state_ = states::option;
            } else {
                seen = true;  // two-byte commands (IP, AYT, ...) are dropped
            }
            break;
        case states::option:
            option(verb_, c, replies);
            state_ = states::data;
            seen = true;
            break;
        case states::sub:
            if (c == telnet::IAC)
                state_ = states::sub_command;
            break;
        case states::sub_command:
            if (c == telnet::SE) {
                state_ = states::data;
                seen = true;
            } else {
                state_ = states::sub;
            }
            break;
        }
    }
    return seen;
}

void telnet_decoder::option(unsigned char verb, unsigned char code, std::string& replies) {
    auto reply = [&replies](unsigned char v, unsigned char o) {
        replies += static_cast<char>(telnet::IAC);
        replies += static_cast<char>(v);
        replies += static_cast<char>(o);
    };
    switch (verb) {
    case telnet::WILL:
        if (code == telnet::option_echo || code == telnet::option_linemode)
            reply(telnet::DONT, code);
        break;
    case telnet::WONT:
        if (code == telnet::option_echo) {
            reply(telnet::WILL, telnet::option_echo);
            echo_on_ = true;
        }
        break;
    case telnet::DO:
        if (code == telnet::option_echo && !echo_on_) {
            reply(telnet::WILL, telnet::option_echo);
            echo_on_ = true;
        } else if (code == telnet::option_linemode) {
            reply(telnet::WONT, telnet::option_linemode);
        }
        break;
    case telnet::DONT:
        if (code == telnet::option_echo) {
            reply(telnet::WONT, telnet::option_echo);
            echo_on_ = false;
        }
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- login failures

void login_failures::configure(int limit, unsigned long window,
                               std::function<unsigned long()> clock) {
    os::mutex_guard g(lock_);
    limit_ = limit;
    window_ = window;
    clock_ = std::move(clock);
    failures_.clear();
}

unsigned long login_failures::now() { return clock_ ? clock_() : os::uptime(); }

void login_failures::expire(unsigned long now) {
    for (auto it = failures_.begin(); it != failures_.end();) {
        auto& times = it->second;
        while (!times.empty() && now - times.front() >= window_)
            times.pop_front();
        it = times.empty() ? failures_.erase(it) : std::next(it);
    }
}

void login_failures::record(std::uint32_t peer) {
    os::mutex_guard g(lock_);
    if (limit_ < 1)
        return;
    unsigned long const t = now();
    expire(t);
    auto& times = failures_[peer];
    times.push_back(t);
    while (times.size() > static_cast<std::size_t>(limit_))
        times.pop_front();
    if (failures_.size() > max_peers) {
        // The peer heard from least recently makes room.
        auto oldest = failures_.begin();
        for (auto it = failures_.begin(); it != failures_.end(); ++it)
            if (it->second.back() < oldest->second.back())
                oldest = it;
        failures_.erase(oldest);
    }
}

bool login_failures::blocked(std::uint32_t peer) {
    os::mutex_guard g(lock_);
    if (limit_ < 1)
        return false;
    expire(now());
    auto const it = failures_.find(peer);
    return it != failures_.end() && it->second.size() >= static_cast<std::size_t>(limit_);
}

// ---------------------------------------------------------------- server

telnet_server::telnet_server(std::string const& name, std::string const& banner,
                             command::shell& prototype, int backlog, int priority,
                             int session_stack, int buffer_size, int idle_limit,
                             bool login_required)
    : tcp_server(name, backlog),
      name_(name),
      banner_(banner),
      prototype_(prototype),
      backlog_(backlog),
      priority_(priority),
      session_stack_(session_stack),
      buffer_size_(buffer_size),
      idle_limit_(idle_limit),
      login_required_(login_required) {
    failures_.configure(limits_.peer_failures, limits_.peer_window, timing_.clock);
}

telnet_server::~telnet_server() {
    stop();
    end();
}

void telnet_server::set_limits(limits const& l) {
    limits_ = l;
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
    if (!local.is_valid_and_nonzero())
        local = address(0ul, where.get_host_port());
    if (local.get_host_port() == 0)
        local.set_port(telnet_port);
    accepting_ = true;
    open(priority_, listener_stack, local, true, true);
    set_timeout(accept_timeout);
}

std::string telnet_server::next_name() {
    // The lowest number no live session has: a name stays unique.
    for (int k = 1;; ++k) {
        std::string candidate = name_ + std::to_string(k);
        bool taken = false;
        for (telnet_session* s : sessions_)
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
        refuse(descriptor, too_many_failures);
        return;
    }
    os::mutex_guard g(session_lock_);
    if (static_cast<int>(sessions_.size()) >= limits_.max_sessions) {
        refuse(descriptor, too_many_sessions);
        return;
    }
    std::string const name = next_name();
    try {
        sessions_.push_back(new telnet_session(name, banner_, descriptor, peer, prototype_,
                                               priority_, session_stack_, buffer_size_,
                                               idle_limit_, login_required_, timing_,
                                               failures_));
    } catch (abi::__forced_unwind&) {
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

void telnet_server::destroy(std::list<telnet_session*>& gone) {
    // All end at once; then each is waited for.
    for (telnet_session* s : gone)
        s->begin_close();
    for (telnet_session* s : gone) {
        s->close();
        delete s;
        ++closed_;
    }
    gone.clear();
}

void telnet_server::clean_up() {
    std::list<telnet_session*> gone;
    {
        os::mutex_guard g(session_lock_);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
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
    std::list<telnet_session*> gone;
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
    for (telnet_session* s : sessions_)
        names.push_back(s->name());
    return names;
}

// ---------------------------------------------------------------- session

telnet_session::telnet_session(std::string const& name, std::string const& banner,
                               int descriptor, address const& peer, command::shell& prototype,
                               int priority, int stack, int buffer_size, int idle_limit,
                               bool login_required, telnet_server::timing const& timing,
                               login_failures& failures)
    : name_(name),
      banner_(&banner),
      peer_(peer),
      shell_(prototype),
      socket_(name, descriptor, tcp),
      input_(buffer_size, "vt100"),
      buffer_(buffer_size > 0 ? buffer_size : 1),
      idle_limit_(idle_limit),
      idle_countdown_(idle_limit),
      login_required_(login_required),
      timing_(timing),
      failures_(failures) {
    // A command that neither returns nor reads gets half of close's time.
    shell_.set_terminate_grace(timing.close_limit_us / 2);
    thread_.insert(name, *this, &telnet_session::session_thread, priority, stack, 0);
}

telnet_session::~telnet_session() { close(); }

bool telnet_session::is_closed() const {
    int const s = thread_.state();
    return s == os::detached || s == os::uhexcept;
}

void telnet_session::begin_close() {
    closing_ = true;
    {
        os::mutex_guard g(pause_lock_);
        pause_end_.signal();
    }
    // Shut down, not closed: every read and write fails at once, while the
    // shell's reader may still be writing into the socket's stream, which
    // only the session thread closes, once the reader has ended.
    {
        os::mutex_guard g(close_lock_);
        int const fd = socket_.get_fd();
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
    }
    input_.terminate();
}

void telnet_session::close() {
    begin_close();
    for (unsigned long waited = 0; running(thread_) && waited < timing_.close_limit_us;
         waited += close_poll_us)
        os::delay(close_poll_us);
    if (running(thread_))
        thread_.erase();
    // Stopped on its way, the session thread may have left the shell's
    // reader running and the socket open.
    shell_.terminate(input_);
    close_socket();
}

void telnet_session::close_socket() {
    os::mutex_guard g(close_lock_);
    socket_.close();
}

void telnet_session::write_direct(std::string const& bytes) {
    try {
        if (socket_.get_fd() >= 0)
            socket_.write(bytes.data(), static_cast<int>(bytes.size()));
    } catch (error const&) {
        // closed meanwhile
    }
}

void telnet_session::pause(unsigned long us) {
    if (timing_.pause) {
        timing_.pause(us);
        return;
    }
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    os::mutex_guard g(pause_lock_);
    while (!closing_) {
        auto const left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pause_end_.wait(static_cast<unsigned long>(left.count()), &pause_lock_);
    }
}

void telnet_session::session_thread() {
    bool terminated = false;
    try {
        socket_.set_recv_timeout(timing_.tick_us);
        shell_.redirect(socket_.output);
        bool const tell = pipe_input();
        // The shell's reader writes into the socket's stream while it runs;
        // the last words wait until it has ended.
        terminated = true;
        shell_.terminate(input_);
        if (tell)
            socket_.output << farewell_ << "Finished\n" << std::flush;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        if (!closing_)
            write_direct("telnet thread error: error code is 'UHE'\n\r");
        if (!terminated)
            shell_.terminate(input_);
    }
    close_socket();
}

void telnet_session::greet() {
    socket_.output << "Connected from " << peer_ << ".\n\n"
                   << *banner_ << "\n"
                   << shell_line << "\n\n"
                   << std::flush;
}

void telnet_session::start_shell(lum::acl::context& identity) {
    shell_.set_auth_context(identity);
    shell_.execute(input_, thread_.requested_priority(), thread_.stack());
}

bool telnet_session::pipe_input() {
    using command::login_dialogue;
    write_direct(std::string(std::begin(telnet_decoder::opening),
                             std::end(telnet_decoder::opening)));

    std::uint32_t const peer = static_cast<std::uint32_t>(peer_.get_host_address());
    login_dialogue::settings s;
    s.service = "Telnet";
    s.origin = peer_.get_address_str();
    s.login_required = login_required_;
    s.wait_for_return = false;
    s.delete_is_backspace = true;
    s.backoff_us = timing_.backoff_us;
    s.sleep = [this, peer](unsigned long us) {
        failures_.record(peer);
        pause(us);
    };
    login_dialogue dialogue(socket_.output, std::move(s));

    telnet_decoder decoder;
    modes mode = modes::greeting;
    bool command_seen = false;
    int login_ticks = timing_.login_ticks;  // never refilled
    std::string data;
    std::string replies;
    std::string waiting;  // data that came before the greeting
    struct wiper {
        std::string& a;
        std::string& b;
        ~wiper() {
            command::wipe(a);
            command::wipe(b);
        }
    } wipe_on_leaving{data, waiting};

    for (;;) {
        if (closing_)
            return false;
        if (mode == modes::greeting && command_seen) {
            greet();
            if (dialogue.start() == login_dialogue::accepted) {
                start_shell(dialogue.context());
                mode = modes::shell;
            } else {
                mode = modes::login;
            }
            data.swap(waiting);
            command::wipe(waiting);
        } else {
            if (mode == modes::shell && shell_.terminated())
                return true;
            if (mode != modes::shell)  // in the shell, only its reader writes there
                socket_.output.flush();
            int const n = socket_.read(buffer_.data(), static_cast<int>(buffer_.size()));
            if (n == 0)
                return false;
            if (n < 0) {
                if (errno != EAGAIN || closing_)
                    return false;
                if (mode != modes::shell) {
                    // Also before the greeting: a silent client must not
                    // hold one of the few places for long.
                    if (--login_ticks <= 0)
                        return mode == modes::login;
                } else if (idle_limit_ != 0 && --idle_countdown_ <= 0) {
                    farewell_ = "\nInactive session, closed.\n";
                    return true;
                }
                continue;
            }
            command::wipe(data);
            replies.clear();
            if (decoder.feed(buffer_.data(), n, data, replies))
                command_seen = true;
            wipe(buffer_, n);
            if (!replies.empty())
                write_direct(replies);
            idle_countdown_ = idle_limit_;
            if (mode == modes::greeting) {
                std::size_t const room = buffer_.size() - std::min(buffer_.size(), waiting.size());
                waiting.append(data, 0, std::min(room, data.size()));
                continue;
            }
        }
        if (data.empty())
            continue;
        if (mode == modes::login) {
            auto const r = dialogue.feed(reinterpret_cast<unsigned char const*>(data.data()),
                                         static_cast<int>(data.size()));
            if (r == login_dialogue::refused)
                return true;
            if (r == login_dialogue::accepted) {
                start_shell(dialogue.context());
                mode = modes::shell;  // what came after the password is dropped
            } else if (failures_.blocked(peer)) {
                socket_.output << "\n" << too_many_failures << "\n";
                return true;
            }
        } else {
            input_.write(reinterpret_cast<unsigned char const*>(data.data()),
                         static_cast<int>(data.size()));
        }
    }
}

}  // namespace lum::tcpip
