#include "lum/tcpip/telnet_session.h"

#include <cxxabi.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>

#include "lum/command/login.h"
#include "lum/os/delay.h"
#include "lum/tcpip/error.h"

namespace lum::tcpip {

namespace {

constexpr unsigned long close_poll_us = 10000;
constexpr unsigned long us_per_second = 1000000;

char const* const shell_line = "tsh, the command shell";

void wipe(std::vector<unsigned char>& bytes, int n) { std::memset(bytes.data(), 0, n); }

// The network's line end.
std::string with_crlf(std::string const& text) {
    std::string wire;
    wire.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        if (c == '\n')
            wire += '\r';
        wire += c;
    }
    return wire;
}

// Overwrites what a client typed, whatever way the phase is left.
struct wiped_on_leaving {
    std::string& text;
    ~wiped_on_leaving() { command::wipe(text); }
};

}  // namespace

telnet_session::telnet_session(std::string const& name, std::string const& banner,
                               int descriptor, address const& peer, command::shell& prototype,
                               int priority, int stack, int buffer_size, int idle_limit,
                               bool login_required, telnet_timing const& timing,
                               login_failures& failures)
    : name_(name),
      banner_(&banner),
      peer_(peer),
      peer_address_(static_cast<std::uint32_t>(peer.get_host_address())),
      shell_(prototype),
      socket_(name, descriptor, tcp),
      input_(std::make_shared<command::terminal::in>(buffer_size, "vt100")),
      buffer_(buffer_size > 0 ? buffer_size : 1),
      idle_limit_(idle_limit),
      idle_countdown_(idle_limit),
      login_required_(login_required),
      timing_(timing),
      failures_(failures),
      login_deadline_(seconds_now() + timing.login_limit),
      before_login_([this](std::string const& text) { return send_before_login(with_crlf(text)); }),
      login_out_(&before_login_) {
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
    input_->terminate();
}

void telnet_session::close() {
    begin_close();
    os::thread_stop(thread_, timing_.close_limit_us, close_poll_us);
    // Stopped on its way, the session thread may have left the shell's
    // reader running and the socket open.
    shell_.terminate();
    close_socket();
}

void telnet_session::close_socket() {
    os::mutex_guard g(close_lock_);
    socket_.close();
}

// ---------------------------------------------------------------- phases

void telnet_session::session_thread() {
    try {
        socket_.set_recv_timeout(timing_.tick_us);
        // Each echo and prompt leaves at once instead of waiting for the
        // acknowledgement of the one before.
        socket_.set_tcp_option(no_delay, 1);
        shell_.redirect(socket_.output);
        outcome how = greeting();
        if (how == outcome::next)
            how = login();
        if (how == outcome::next)
            how = pump();
        // The shell's reader writes into the socket's stream while it runs;
        // the last words wait until it has ended.
        shell_.terminate();
        if (how == outcome::finished) {
            if (in_shell_)
                socket_.output << farewell_ << "Finished\n" << std::flush;
            else
                login_out_ << "Finished\n" << std::flush;
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        if (!closing_)
            write_direct("telnet thread error: error code is 'UHE'\n\r");
        shell_.terminate();
    }
    command::wipe(early_);
    close_socket();
}

telnet_session::outcome telnet_session::greeting() {
    if (!send_before_login(std::string(std::begin(telnet_decoder::opening),
                                       std::end(telnet_decoder::opening))))
        return outcome::dropped;
    std::string data;
    wiped_on_leaving wipe_data{data};
    // A client that never sends a command is not greeted; what it types
    // meanwhile is kept up to a buffer's worth.  Its time counts against
    // the login's deadline: a silent client cannot hold a place for long.
    while (!command_seen_) {
        if (closing_ || login_expired())
            return outcome::dropped;
        command::wipe(data);
        reading const r = receive(data);
        if (r == reading::end)
            return outcome::dropped;
        std::size_t const room = buffer_.size() - std::min(buffer_.size(), early_.size());
        early_.append(data, 0, std::min(room, data.size()));
    }
    login_out_ << "Connected from " << peer_ << ".\n\n"
               << *banner_ << "\n"
               << shell_line << "\n\n"
               << std::flush;
    return login_out_ ? outcome::next : outcome::dropped;
}

telnet_session::outcome telnet_session::login() {
    using command::login_dialogue;
    login_dialogue::settings s;
    s.service = "Telnet";
    s.origin = peer_.get_address_str();
    s.login_required = login_required_;
    s.wait_for_return = false;
    s.delete_is_backspace = true;
    s.backoff_us = timing_.backoff_us;
    s.sleep = [this](unsigned long us) {
        failures_.record(peer_address_);
        pause(us);
    };
    login_dialogue dialogue(login_out_, std::move(s));

    auto result = dialogue.start();
    if (result == login_dialogue::accepted) {
        // No login: what came before the greeting is the shell's.
        start_shell(dialogue.context());
        return outcome::next;
    }
    std::string data;
    wiped_on_leaving wipe_data{data};
    data.swap(early_);
    for (;;) {
        if (!data.empty() && !login_expired()) {  // what comes too late is not taken
            result = dialogue.feed(reinterpret_cast<unsigned char const*>(data.data()),
                                   static_cast<int>(data.size()));
            command::wipe(data);
            if (result == login_dialogue::refused)
                return outcome::finished;
            if (result == login_dialogue::accepted) {
                start_shell(dialogue.context());  // what came after the password is dropped
                return outcome::next;
            }
            if (failures_.blocked(peer_address_)) {
                login_out_ << "\n" << login_failures::refusal << "\n";
                return outcome::finished;
            }
        }
        if (closing_)
            return outcome::dropped;
        if (login_expired() || !login_out_)
            return outcome::finished;
        if (receive(data) == reading::end)
            return outcome::dropped;
    }
}

telnet_session::outcome telnet_session::pump() {
    std::string data;
    wiped_on_leaving wipe_data{data};
    data.swap(early_);
    for (;;) {
        if (!data.empty()) {
            input_->write(reinterpret_cast<unsigned char const*>(data.data()),
                          static_cast<int>(data.size()));
            command::wipe(data);
        }
        if (closing_)
            return outcome::dropped;
        if (shell_.terminated())
            return outcome::finished;
        switch (receive(data)) {
        case reading::end:
            return outcome::dropped;
        case reading::nothing:
            if (idle_limit_ != 0 && --idle_countdown_ <= 0) {
                farewell_ = "\nInactive session, closed.\n";
                return outcome::finished;
            }
            break;
        case reading::data:
            idle_countdown_ = idle_limit_;
            break;
        }
    }
}

// ---------------------------------------------------------------- steps

telnet_session::reading telnet_session::receive(std::string& data) {
    int const n = socket_.read(buffer_.data(), static_cast<int>(buffer_.size()));
    if (n == 0)
        return reading::end;
    if (n < 0)
        return errno == EAGAIN && !closing_ ? reading::nothing : reading::end;
    std::string replies;
    if (decoder_.feed(buffer_.data(), n, data, replies))
        command_seen_ = true;
    wipe(buffer_, n);
    if (!replies.empty()) {
        if (in_shell_)
            write_direct(replies);
        else
            send_before_login(replies);
    }
    return reading::data;
}

void telnet_session::start_shell(lum::acl::context& identity) {
    shell_.set_auth_context(identity);
    in_shell_ = true;  // from here on only the shell's reader writes the stream
    shell_.execute(input_, thread_.requested_priority(), thread_.stack());
}

unsigned long telnet_session::seconds_now() const {
    return timing_.clock ? timing_.clock() : os::uptime();
}

bool telnet_session::login_expired() const { return seconds_now() >= login_deadline_; }

bool telnet_session::send_before_login(std::string const& bytes) {
    // Each write waits at most a tick (the socket's time-out); one try is
    // made even once the deadline has passed, for the last words.
    std::size_t sent = 0;
    try {
        do {
            int const n = socket_.write(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (n == 0 || errno != EAGAIN)
                return false;
        } while (sent < bytes.size() && !closing_ && !login_expired());
    } catch (error const&) {
        return false;  // closed meanwhile
    }
    return sent == bytes.size();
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
    // Never past the login's deadline.
    unsigned long const now = seconds_now();
    unsigned long const left = login_deadline_ > now ? login_deadline_ - now : 0;
    us = std::min(us, left * us_per_second);
    if (timing_.pause) {
        timing_.pause(us);
        return;
    }
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    os::mutex_guard g(pause_lock_);
    while (!closing_) {
        auto const left_us = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left_us.count() <= 0)
            break;
        pause_end_.wait(static_cast<unsigned long>(left_us.count()), &pause_lock_);
    }
}

}  // namespace lum::tcpip
