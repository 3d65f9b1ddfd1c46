// Shared by the serial tests: a serial line of the test's own (a
// pseudo-terminal pair whose device end a link such as /dev/ttyAM0 names,
// as the device's boot makes it), what stty says of a line, a store for
// the port records, and handlers, filters and a controller that record
// what reaches them.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lum/buffers/buffers.h"
#include "lum/configs/agent.h"
#include "lum/platform/tty_sim.h"
#include "lum/serial/async/port.h"
#include "lum/serial/handlers.h"
#include "lum/serial/serial_routing.h"
#include "lum/serial/serial_stub.h"
#include "lum/async/core.h"
#include "support/checks.h"
#include "support/device.h"

namespace serialtest {

namespace tty_sim = lum::platform::tty::sim;
using lum::buffers::handle;
using lum::serial::message;
using lum::test::captured_output;

// A pseudo-terminal pair: the test holds the far (master) end; `link`
// names the device end.  pull() takes the line away (its device end
// disappears), plug() gives the link a new pair.
class pty_line {
public:
    explicit pty_line(std::string link = "/dev/ttyAM0") : link_(std::move(link)) { plug(); }
    ~pty_line() {
        pull();
        ::unlink(link_.c_str());
    }
    pty_line(pty_line const&) = delete;
    pty_line& operator=(pty_line const&) = delete;

    void plug() {
        pull();
        int slave = -1;
        if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty");
        char name[64];
        ::ttyname_r(slave, name, sizeof name);
        slave_path_ = name;
        // raw on the far end too, so bytes pass unchanged both ways
        termios t;
        ::tcgetattr(master_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(master_, TCSANOW, &t);
        ::close(slave);
        ::unlink(link_.c_str());
        if (::symlink(slave_path_.c_str(), link_.c_str()) != 0)
            throw std::runtime_error("symlink " + link_);
    }
    void pull() {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

    std::string const& path() const { return link_; }
    int far_end() const { return master_; }

    void send(std::string const& bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                throw std::runtime_error("far end write");
            done += static_cast<std::size_t>(n);
        }
    }
    // What arrives at the far end within `ms` of silence.
    std::string receive(int ms = 200) const {
        std::string got;
        pollfd p{master_, POLLIN, 0};
        char chunk[4096];
        while (::poll(&p, 1, ms) > 0 && (p.revents & POLLIN)) {
            ssize_t n = ::read(master_, chunk, sizeof chunk);
            if (n <= 0)
                break;
            got.append(chunk, static_cast<std::size_t>(n));
        }
        return got;
    }

private:
    std::string link_;
    std::string slave_path_;
    int master_ = -1;
};

// `stty -a -F path`, with a blank in front so that every setting follows
// a blank or a line end.
inline std::string stty(std::string const& path) {
    return " " + lum::test::command_output("stty -a -F " + path);
}

inline bool has_setting(std::string const& settings, std::string const& word) {
    for (char before : {' ', '\n'})
        for (char after : {' ', '\n', ';'})
            if (settings.find(before + word + after) != std::string::npos)
                return true;
    return false;
}

// A store of the test's own for the port records.
class record_store {
public:
    record_store() : agent_("/tmp/serial-test/zel", 3, 5000, true, false, true) {}
    lum::configs::agent& agent() { return agent_; }
    void set(std::string const& key, std::string const& value) {
        lum::configs::element* e = agent_.get(key.c_str());
        if (!e)
            throw std::runtime_error("no record " + key);
        e->set(value.c_str());
    }
    std::string get(std::string const& key) {
        lum::configs::element* e = agent_.get(key.c_str());
        return e ? e->get() : "";
    }

private:
    lum::configs::agent agent_;
};

// The buckets of the tests' pools: reads take 512-byte buffers.
inline constexpr lum::buffers::pool_setup test_buckets[] = {{64, 8}, {512, 120}, {-1, -1}};

// What a handler or filter saw of one buffer.
struct seen_buffer {
    int fill;
    std::string bytes;
    std::uint64_t at;   // the test's clock when it arrived
};

// The clock a test's events are stamped with.
using stamp = std::function<std::uint64_t()>;

// What a handler or filter saw, in order.
class recorder {
public:
    explicit recorder(stamp clock) : clock_(std::move(clock)) {}

    std::vector<seen_buffer> serial_in, net_in;
    std::vector<int> codes;   // status_message_in
    int updates = 0, finalises = 0;
    std::vector<std::string>* trail = nullptr;   // shared record of who saw what, in order

    // When the idle ticks (or read time-outs) came.
    std::vector<std::uint64_t> ticks() const {
        std::vector<std::uint64_t> at;
        for (auto const& s : serial_in)
            if (s.fill == 0)
                at.push_back(s.at);
        return at;
    }
    std::string data() const {
        std::string all;
        for (auto const& s : serial_in)
            all += s.bytes;
        return all;
    }

protected:
    void record(std::vector<seen_buffer>& to, handle& h) {
        EXPECT_FALSE(h.empty()) << "a handle without a buffer";
        if (h.empty())
            return;
        int const fill = h.get_data_fill();
        to.push_back({fill, std::string(reinterpret_cast<char*>(h[0]), fill), clock_()});
    }
    void mark(std::string const& what) {
        if (trail)
            trail->push_back(what);
    }
    // Sends a message to the stub, as a handler or filter does.
    template <typename H>
    static int send_message(H& sender, int code, int arg1, int arg2) {
        message m(code);
        m.arg1 = arg1;
        m.arg2 = arg2;
        return sender.status_message_out(m);
    }

private:
    stamp clock_;
};

// A serial handler that records everything; what it does with data and
// at start is the test's choice.
class recording_handler : public lum::serial::serial_handler, public recorder {
public:
    explicit recording_handler(stamp clock = [] { return 0; }) : recorder(std::move(clock)) {}

    std::function<void()> on_start = [] {};
    std::function<void(handle&)> on_serial = [](handle&) {};
    int answer = 7;   // to status_message_in
    int starts = 0, stops = 0;
    pid_t start_thread = 0;

    void update() override { ++updates; }
    void finalise() override { ++finalises; }
    void start() override {
        ++starts;
        start_thread = ::gettid();
        on_start();
    }
    void stop() override { ++stops; }
    int status_message_in(message& m) override {
        codes.push_back(m.code);
        mark("handler " + std::to_string(m.code));
        return answer;
    }
    void serial_data_in(handle& h) override {
        record(serial_in, h);
        on_serial(h);
    }
    void net_data_in(handle& h) override {
        record(net_in, h);
        mark("handler data");
    }
    int send(int code, int arg1 = 0, int arg2 = 0) { return send_message(*this, code, arg1, arg2); }
};

class recording_filter : public lum::serial::filter_handler, public recorder {
public:
    explicit recording_filter(stamp clock = [] { return 0; }) : recorder(std::move(clock)) {}

    std::function<void(handle&)> on_serial = [](handle&) {};
    int answer = 9;

    void update() override { ++updates; }
    void finalise() override { ++finalises; }
    void start() override {}
    void stop() override {}
    // network data passes on to the serial handler
    void net_data_in(handle& h) override {
        record(net_in, h);
        mark("filter data");
        serial_data_out(h);
    }
    void serial_data_in(handle& h) override {
        record(serial_in, h);
        on_serial(h);
    }
    int status_message_in(message& m) override {
        codes.push_back(m.code);
        mark("filter " + std::to_string(m.code));
        return answer;
    }
    int send(int code, int arg1 = 0, int arg2 = 0) { return send_message(*this, code, arg1, arg2); }
};

// The controller as a serial stub sees it: records and answers.
class routing_double : public lum::serial::serial_routing {
public:
    int answer = 5;
    std::vector<std::pair<int, std::string>> data;   // (port, bytes)
    std::vector<std::pair<int, int>> messages;       // (port, code)
    std::vector<std::string>* trail = nullptr;

    void serial_data_to_net(int port, handle& h) override {
        data.push_back({port, std::string(reinterpret_cast<char*>(h[0]), h.get_data_fill())});
        h.release();
    }
    int serial_status_message(int port, message& m) override {
        messages.push_back({port, m.code});
        if (trail)
            trail->push_back("controller " + std::to_string(m.code));
        return answer;
    }
};

// A serial stub for port S0 on /dev/ttyAM0, on a loop of its own that
// runs, with `handler` registered and selected as handler 1.
struct running_stub {
    record_store store;
    routing_double controller;
    lum::buffers::pool pool{"stub", test_buckets};
    lum::os::mutex mutex;
    lum::async::core loop{100};
    std::unique_ptr<lum::serial::serial_stub> stub;

    explicit running_stub(lum::serial::serial_handler& handler, std::string const& record = "") {
        loop.start();
        stub = std::make_unique<lum::serial::serial_stub>(store.agent(), controller, loop, pool,
                                                          mutex, 0, "S0", "/dev/ttyAM0");
        store.set("async-port-S0", record);
        stub->update();
        stub->insert_custom_handler(1, handler);
        EXPECT_TRUE(stub->select_handler(1));
    }
    ~running_stub() {
        stub.reset();
        loop.stop();
    }
};

using lum::test::eventually;

}  // namespace serialtest
