// Shared by the tests of the controller and the network side: a clock
// that moves only when the test moves it, a client that runs the test's
// actions on the loop (and keeps it cycling), standard output captured
// from every thread, a network handler that records what reaches it, and
// peers started as processes (socat).
#pragma once

#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "lum/async/core.h"
#include "lum/serial/controller.h"
#include "lum/serial/handlers.h"
#include "serial_fixture.h"

namespace serialtest {

// Time stands still until the test moves it; the loop sees each move at
// its next cycle.  Starts a while after boot.
class manual_clock : public lum::async::clock_source {
public:
    static constexpr std::uint64_t start_ms = 1000000;

    std::uint32_t wall_ms() override { return static_cast<std::uint32_t>(now_ms_.load()); }
    unsigned long uptime_s() override { return static_cast<unsigned long>(now_ms_.load() / 1000); }
    // One move; the loop counts at most 40 s at once.
    void advance(std::uint64_t ms) { now_ms_ += ms; }
    std::uint64_t now_ms() const { return now_ms_.load(); }

private:
    std::atomic<std::uint64_t> now_ms_{start_ms};
};

// A client of the controller's loop that runs the test's actions there,
// one call at a time like everything on the loop.  Its 10-ms timer keeps
// the loop cycling even when the clock stands still, and it counts the
// cycles.
class loop_hand : public lum::async::client {
public:
    static constexpr int cycle_ms = 10;

    loop_hand() {
        if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        set_timeout(cycle_ms);
    }
    ~loop_hand() override {
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    // Runs `action` on the loop and waits for it; its result.
    template <typename F>
    auto run(F action) -> decltype(action()) {
        using result = decltype(action());
        auto task = std::make_shared<std::packaged_task<result()>>(std::move(action));
        std::future<result> done = task->get_future();
        {
            std::lock_guard<std::mutex> g(lock_);
            actions_.push_back([task] { (*task)(); });
        }
        char const one = 1;
        (void)!::write(wake_[1], &one, 1);
        return done.get();
    }
    // Returns once the loop has gone round `n` more times.
    void settle(int n = 3) {
        unsigned long const target = cycles_.load() + static_cast<unsigned long>(n);
        lum::test::eventually([&] { return cycles_.load() >= target; });
    }
    unsigned long cycles() const { return cycles_.load(); }

    bool get_event_set(int& fd, int& events) override {
        ++cycles_;
        fd = wake_[0];
        events = read_event;
        return true;
    }
    void timeout() override {}
    bool readable() override {
        char drain[64];
        while (::read(wake_[0], drain, sizeof drain) > 0) {
        }
        std::deque<std::function<void()>> now;
        {
            std::lock_guard<std::mutex> g(lock_);
            now.swap(actions_);
        }
        for (auto& a : now)
            a();
        return true;
    }
    bool writable() override { return true; }
    bool errored() override { return true; }

private:
    int wake_[2] = {-1, -1};
    std::mutex lock_;
    std::deque<std::function<void()>> actions_;
    std::atomic<unsigned long> cycles_{0};
};

// What the controller tests share: the records, the loop's clock and
// hand, the controller, and the descriptors a test opened.  The owner
// calls tear_down while the handlers it gave the controller still live.
class controller_rig {
public:
    controller_rig() = default;
    controller_rig(controller_rig const&) = delete;
    controller_rig& operator=(controller_rig const&) = delete;

    // Reads the records and starts; the stubs' first events run.
    void start_controller() {
        c->update();
        c->insert_async_client(hand);
        c->start(lum::tcpip::address("127.0.0.1"));
        first_events();
    }
    void first_events() {
        hand.settle();
        clock.advance(1);
        hand.settle();
    }
    template <typename F>
    auto on_loop(F f) {
        return hand.run(f);
    }
    int keep(int fd) {
        fds.push_back(fd);
        return fd;
    }
    void tear_down() {
        c.reset();
        for (int fd : fds)
            ::close(fd);
        fds.clear();
    }

    record_store store;
    manual_clock clock;
    loop_hand hand;   // outlives the controller's loop
    std::unique_ptr<lum::serial::controller> c;
    std::vector<int> fds;
};

// Standard output of every thread, collected while it lives.
class shared_output : public std::streambuf {
public:
    shared_output() : old_(std::cout.rdbuf(this)) {}
    ~shared_output() override { std::cout.rdbuf(old_); }
    std::string text() {
        std::lock_guard<std::mutex> g(lock_);
        return text_;
    }
    bool has(std::string const& line) { return text().find(line) != std::string::npos; }
    // Returns once `line` has been printed.
    bool wait_for(std::string const& line, int ms = lum::test::patience_ms) {
        return lum::test::eventually([&] { return has(line); }, ms);
    }
    void clear() {
        std::lock_guard<std::mutex> g(lock_);
        text_.clear();
    }

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            std::lock_guard<std::mutex> g(lock_);
            text_.push_back(traits_type::to_char_type(c));
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(char const* s, std::streamsize n) override {
        std::lock_guard<std::mutex> g(lock_);
        text_.append(s, static_cast<std::size_t>(n));
        return n;
    }

private:
    std::streambuf* old_;
    std::mutex lock_;
    std::string text_;
};

// A message as a network handler saw it.
struct seen_message {
    int code;
    int arg1;
    std::string address;   // "a.b.c.d:port"
    std::uint64_t at;      // the clock's milliseconds
};

// A network handler whose answers the test sets, recording everything
// (read them on the loop, or once it has stopped).
class recording_network_handler : public lum::serial::network_handler {
public:
    explicit recording_network_handler(manual_clock* clock = nullptr) : clock_(clock) {}

    // ---- answers
    int transport = 1;             // msg_query_transport
    int tick_period_us = 0;
    int keepalive_min = 0;
    int nodelay = 0;
    int listen_protocol = 0;       // msg_query_listen_port
    int listen_port_number = 0;
    bool use_loopback = false;
    bool wants_listen = false;
    lum::tcpip::address listen_at;
    bool wants_connect = false;
    lum::tcpip::address connect_from;
    lum::tcpip::address connect_to;
    unsigned long retry_us = 0;
    bool accepts = true;
    bool keeps_serial = false;     // holds on to the serial data's buffers
    std::function<void(lum::serial::message&)> on_message = [](lum::serial::message&) {};
    std::function<void(handle&, lum::tcpip::address*)> on_net = [](handle&, lum::tcpip::address*) {};

    // ---- what happened
    std::vector<seen_message> messages;
    std::vector<std::uint64_t> connects;   // when connect() was asked
    std::vector<std::string> net_in;       // bytes of each buffer from the network
    std::vector<std::string> senders;      // with the sender, where there is one
    int ticks = 0;
    std::vector<std::string> serial_in;
    std::vector<std::unique_ptr<handle>> kept;
    int starts = 0, stops = 0, updates = 0, finalises = 0;
    std::atomic<bool> in_callback{false};

    std::vector<int> codes() const {
        std::vector<int> c;
        for (auto const& m : messages)
            c.push_back(m.code);
        return c;
    }
    // The codes from the stub's notices only (no queries).
    std::vector<int> notices() const {
        std::vector<int> c;
        for (auto const& m : messages)
            if (m.code < lum::serial::msg_query_tick_period || m.code > lum::serial::msg_query_nodelay)
                c.push_back(m.code);
        return c;
    }

    void update() override { ++updates; }
    void finalise() override { ++finalises; }
    void start() override {
        busy b(*this);
        ++starts;
    }
    void stop() override {
        busy b(*this);
        ++stops;
    }
    bool get_use_loopback() override { return use_loopback; }
    void net_data_in(handle& h, lum::tcpip::address* from) override {
        busy b(*this);
        EXPECT_FALSE(h.empty()) << "a handle without a buffer";
        if (h.empty())
            return;
        if (h.get_data_fill() == 0 && !from) {
            ++ticks;
        } else {
            net_in.emplace_back(reinterpret_cast<char*>(h[0]), h.get_data_fill());
            senders.push_back(from ? from->get_addr_port_str() : "");
        }
        on_net(h, from);
    }
    void serial_data_in(handle& h) override {
        busy b(*this);
        serial_in.emplace_back(reinterpret_cast<char*>(h[0]), h.get_data_fill());
        if (keeps_serial)
            kept.push_back(std::make_unique<handle>(std::move(h)));
        h.release();
    }
    int status_message_in(lum::serial::message& m) override {
        busy b(*this);
        using namespace lum::serial;
        switch (m.code) {
        case msg_query_transport: m.arg1 = transport; break;
        case msg_query_tick_period: m.arg1 = tick_period_us; break;
        case msg_query_keepalive: m.arg1 = keepalive_min; break;
        case msg_query_nodelay: m.arg1 = nodelay; break;
        case msg_query_listen_port:
            m.arg1 = listen_protocol;
            m.arg2 = listen_port_number;
            break;
        default: break;
        }
        messages.push_back({m.code, m.arg1, m.address.get_addr_port_str(), now()});
        on_message(m);
        return 1;
    }
    bool connect(lum::serial::controller&, lum::tcpip::address& local, lum::tcpip::address& remote,
                 unsigned long& retry) override {
        busy b(*this);
        connects.push_back(now());
        if (transport == 2) {
            local = connect_from;
            remote = connect_to;
            return wants_connect;
        }
        if (!wants_connect)
            return false;
        local = connect_from;
        remote = connect_to;
        retry = retry_us;
        return true;
    }
    bool listen(lum::serial::controller&, lum::tcpip::address& local) override {
        local = listen_at;
        return wants_listen;
    }
    bool accept(lum::tcpip::address const&) override { return accepts; }

    // Sends a message to the stub, as a handler does.
    int send(int code, int arg1 = 0, int arg2 = 0) {
        lum::serial::message m(code);
        m.arg1 = arg1;
        m.arg2 = arg2;
        return status_message_out(m);
    }

private:
    // Marks the handler's callbacks: other loop clients must never run
    // inside one.
    struct busy {
        explicit busy(recording_network_handler& h) : h_(h) { h_.in_callback = true; }
        ~busy() { h_.in_callback = false; }
        recording_network_handler& h_;
    };
    std::uint64_t now() const { return clock_ ? clock_->now_ms() : 0; }
    manual_clock* clock_;
};

// A peer program with its standard input and output on pipes.
class peer_process {
public:
    explicit peer_process(std::vector<std::string> const& argv) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            std::vector<char*> args;
            for (auto const& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~peer_process() {
        stop();
        if (input_ >= 0)
            ::close(input_);
        ::close(output_);
    }
    peer_process(peer_process const&) = delete;
    peer_process& operator=(peer_process const&) = delete;

    void send(std::string const& bytes) {
        if (::write(input_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("peer write");
    }
    // Ends its input (socat then closes the connection).
    void close_input() {
        ::close(input_);
        input_ = -1;
    }
    // What it wrote until `expected` is in, or `ms` of silence.
    std::string receive(std::size_t expected, int ms = lum::test::patience_ms) {
        while (got_.size() < expected) {
            pollfd p{output_, POLLIN, 0};
            if (::poll(&p, 1, ms) <= 0)
                break;
            char chunk[4096];
            ssize_t n = ::read(output_, chunk, sizeof chunk);
            if (n <= 0)
                break;
            got_.append(chunk, static_cast<std::size_t>(n));
        }
        std::string all = got_.substr(0, std::min(expected, got_.size()));
        got_.erase(0, all.size());
        return all;
    }
    // True once the process has ended.
    bool ended(int ms = 10000) {
        return lum::test::eventually([&] { return reap(); }, ms);
    }
    void stop() {
        if (pid_ > 0 && !reap())
            lum::test::stop_child(pid_);
        pid_ = -1;
    }

private:
    bool reap() {
        if (pid_ <= 0)
            return true;
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return true;
        }
        return false;
    }
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string got_;
};

// The far end of a device line (/dev/sim/...), raw and non-blocking.
inline int open_far_end(char const* path) {
    int const fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error(std::string("no far end ") + path);
    termios t;
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// Sockets of the test's own on loopback.
inline lum::tcpip::address loopback(unsigned short port) {
    return lum::tcpip::address(INADDR_LOOPBACK, port);
}

inline int tcp_listener(unsigned short port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0)
        throw std::runtime_error("listener");
    return fd;
}

// A connected client socket (blocking), or -1.
inline int tcp_client(unsigned short port, int receive_buffer = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Accepts one connection within `ms`, or -1.
inline int accept_within(int listener, int ms = lum::test::patience_ms) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0)
        return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// What arrives on `fd` until `expected` bytes are in, or `ms` of silence.
inline std::string read_until(int fd, std::size_t expected, int ms = lum::test::patience_ms) {
    std::string got;
    while (got.size() < expected) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            break;
        char chunk[4096];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            break;
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
}

// True when the peer closed `fd` within `ms` (reading what is left).
inline bool closed_by_peer(int fd, int ms = lum::test::patience_ms) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return false;
        char chunk[4096];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            return true;
    }
}

inline void send_all(int fd, std::string const& bytes) {
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("send");
}

// Does `ss` list a socket on this local port?  (`ss -ltn`, `ss -lun`)
inline bool ss_lists(char const* options, int port) {
    std::string const out = lum::test::command_output(std::string("ss -H ") + options);
    return out.find(":" + std::to_string(port) + " ") != std::string::npos;
}

// A file of the device changed for one test and put back.
class changed_file {
public:
    changed_file(std::string path, std::string const& text) : path_(std::move(path)) {
        saved_ = lum::test::read_file(path_);
        std::ofstream(path_) << text;
    }
    ~changed_file() { std::ofstream(path_) << saved_; }
    changed_file(changed_file const&) = delete;
    changed_file& operator=(changed_file const&) = delete;

private:
    std::string path_;
    std::string saved_;
};

// A name server on 127.0.0.1 that holds every query until told to answer.
class held_name_server {
public:
    held_name_server() : conf_("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n") {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(53);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("port 53");
    }
    ~held_name_server() { ::close(fd_); }
    // The first query, once it has come.
    bool query_came(int ms = 10000) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return false;
        socklen_t length = sizeof from_;
        ssize_t n = ::recvfrom(fd_, query_, sizeof query_, 0, reinterpret_cast<sockaddr*>(&from_), &length);
        query_size_ = n > 0 ? static_cast<std::size_t>(n) : 0;
        return query_size_ > 12;
    }
    // Answers the held query with one A record.
    void answer(char const* dotted) {
        std::size_t end = 12;
        while (end < query_size_ && query_[end] != 0)
            end += query_[end] + 1u;
        end += 5;   // the root label, type and class
        std::string r(reinterpret_cast<char*>(query_), end);
        r[2] = static_cast<char>(0x81);   // a response, recursion desired
        r[3] = static_cast<char>(0x80);   // recursion available, no error
        r[6] = 0, r[7] = 1;               // one answer
        r[8] = r[9] = r[10] = r[11] = 0;
        unsigned char const record[] = {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
        r.append(reinterpret_cast<char const*>(record), sizeof record);
        in_addr a;
        ::inet_pton(AF_INET, dotted, &a);
        r.append(reinterpret_cast<char const*>(&a), 4);
        ::sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from_), sizeof from_);
    }

private:
    changed_file conf_;   // the device asks only this server, and waits long
    int fd_ = -1;
    unsigned char query_[512] = {};
    std::size_t query_size_ = 0;
    sockaddr_in from_{};
};

}  // namespace serialtest
