// What the DSL tests share: the simulated module (/etc/sim/dsl-module in
// the namespace "dslmod", scripted through its control socket), a loop
// that the test turns by hand with the loop time it chooses, and an owner
// of the parser that writes down what it is told.
#pragma once

#include <gtest/gtest.h>

#include <sys/select.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lum/async/client.h"
#include "lum/async/core.h"
#include "lum/platform/hardware_sim.h"
#include "qv/zel/dsl/binary_parser.h"
#include "support/checks.h"
#include "support/device.h"

namespace lum::test::dsl {

inline constexpr char const* control_path = "/run/sim/dsl-module.ctl";
inline constexpr char const* supply_path = "/run/sim/dsl-module.power";
inline constexpr char const* module_log = "/var/log/sim/dsl-module.log";

inline int sh(std::string const& command) { return std::system(command.c_str()); }

// A JSON text of a string.
inline std::string quoted(std::string const& text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char u[8];
                std::snprintf(u, sizeof u, "\\u%04x", c);
                out += u;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// The strings of the array under "key" in a JSON answer (the module's
// answers hold plain arrays of strings).
inline std::vector<std::string> string_array(std::string const& json, std::string const& key) {
    std::vector<std::string> out;
    std::size_t at = json.find("\"" + key + "\": [");
    if (at == std::string::npos)
        return out;
    at = json.find('[', at) + 1;
    while (at < json.size() && json[at] != ']') {
        if (json[at] != '"') {
            ++at;
            continue;
        }
        std::string s;
        for (++at; at < json.size() && json[at] != '"'; ++at) {
            if (json[at] != '\\') {
                s += json[at];
                continue;
            }
            char const e = json[++at];
            if (e == 'n')
                s += '\n';
            else if (e == 't')
                s += '\t';
            else if (e == 'r')
                s += '\r';
            else if (e == 'u') {
                s += static_cast<char>(std::strtol(json.substr(at + 1, 4).c_str(), nullptr, 16));
                at += 4;
            } else
                s += e;
        }
        ++at;
        out.push_back(s);
    }
    return out;
}

// The simulated module: made once per test program (its namespace, links
// and process stay for the program's life), reset by each test.
class fake_module {
public:
    // Makes the module's side and the router's end of the control link
    // (what the manager's set-up does on a unit).
    static fake_module& get() {
        static fake_module* m = new fake_module;
        return *m;
    }

    // One request; its answer line.
    std::string control(std::string const& json) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", control_path);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            ADD_FAILURE() << "no control socket";
            return {};
        }
        std::string line = json + "\n";
        ssize_t w = ::write(fd, line.data(), line.size());
        (void)w;
        std::string answer;
        char c;
        while (::read(fd, &c, 1) == 1 && c != '\n')
            answer += c;
        ::close(fd);
        EXPECT_NE(answer.find("\"ok\": true"), std::string::npos) << json << " -> " << answer;
        return answer;
    }

    // Defaults, powered, booted and listening, nothing received.
    void reset() {
        control(R"({"op": "close"})");
        control(R"({"op": "reset"})");
        control(R"({"op": "set", "boot_delay_ms": 0})");
        power(true);
        EXPECT_TRUE(eventually([&] { return status().find("\"listening\": true") != std::string::npos; }));
    }
    void power(bool on) {
        std::string const tmp = std::string(supply_path) + ".t";
        sh("echo " + std::string(on ? "1" : "0") + " > " + tmp + " && mv " + tmp + " " +
           supply_path);
    }
    std::string status() { return control(R"({"op": "status"})"); }
    // The requests received since the reset: the opcode, or "c:" and the
    // command line.
    std::vector<std::string> received() { return string_array(status(), "received"); }
    std::vector<std::string> raw() { return string_array(status(), "raw"); }
    void set(std::string const& settings) { control(R"({"op": "set", )" + settings + "}"); }
    // Frames as [["r", "text"], ["f", ""]].
    void reply(std::string const& match, std::string const& frames, std::string const& extra = {}) {
        control(R"({"op": "reply", "match": )" + quoted(match) + R"(, "frames": )" + frames +
                (extra.empty() ? "" : ", " + extra) + "}");
    }
    void send(std::string const& frames) {
        control(R"({"op": "send", "frames": )" + frames + "}");
    }
    void syslog(std::string const& text) {
        control(R"({"op": "syslog", "text": )" + quoted(text) + "}");
    }

private:
    fake_module() {
        if (sh("/etc/sim/rc.dsl-module") != 0)
            ADD_FAILURE() << "rc.dsl-module failed";
    }
};

// The router's end of the control link without the manager's set-up.
inline void router_link() {
    sh("ip addr replace 10.255.255.254/30 dev veth0.c && ip link set veth0.c up && "
       "arp -s 10.255.255.253 02:51:56:fe:fe:fa");
}

// A loop of the test's own: never started (its guard costs nothing), its
// clients turned by the test with the loop time the test chooses.
class loop_driver {
public:
    loop_driver() : core_(-1) {}
    lum::async::core& loop() { return core_; }
    void add(lum::async::client& c) { clients_.push_back(&c); }
    void remove(lum::async::client& c) {
        clients_.erase(std::remove(clients_.begin(), clients_.end(), &c), clients_.end());
    }
    // The board clock moves with the loop time (LED patterns with times).
    void move_board_clock(bool on) { board_clock_ = on; }

    // One turn: descriptors that are ready within wait_ms (real), then
    // elapsed_ms of loop time.
    void cycle(int elapsed_ms, int wait_ms) {
        fd_set r, w;
        FD_ZERO(&r);
        FD_ZERO(&w);
        int highest = -1;
        for (auto* c : clients_) {
            int fd = -1, events = 0, left = 0;
            c->pre_process(fd, events, left);
            if (fd < 0)
                continue;
            if (events & lum::async::client::read_event)
                FD_SET(fd, &r);
            if (events & lum::async::client::write_event)
                FD_SET(fd, &w);
            highest = std::max(highest, fd);
        }
        timeval tv{wait_ms / 1000, (wait_ms % 1000) * 1000};
        int const ready = ::select(highest + 1, &r, &w, nullptr, &tv);
        if (board_clock_ && elapsed_ms > 0)
            lum::platform::hardware::sim::advance(static_cast<std::uint64_t>(elapsed_ms) * 1000);
        now_ms_ += elapsed_ms;
        for (auto* c : std::vector<lum::async::client*>(clients_)) {
            int events = 0;
            int const fd = c->get_fd();
            if (ready > 0 && fd >= 0) {
                if (FD_ISSET(fd, &r))
                    events |= lum::async::client::read_event;
                if (FD_ISSET(fd, &w))
                    events |= lum::async::client::write_event;
            }
            c->post_process(events, elapsed_ms);
        }
    }

    // Loop time passes in steps that end at each time-out, serving what
    // the descriptors have ready at each step.
    void advance(int ms) {
        while (ms > 0) {
            int step = ms;
            for (auto* c : clients_) {
                int fd, events, left = 0;
                c->pre_process(fd, events, left);
                if (left > 0)
                    step = std::min(step, left);
            }
            cycle(step, 0);
            ms -= step;
        }
    }

    // No loop time passes: descriptors are served until `done` (at most
    // limit_ms of real time); its last answer.
    template <typename F>
    bool settle(F done, int limit_ms = patience_ms) {
        auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            cycle(0, 10);
        }
        return true;
    }

    long now_ms() const { return now_ms_; }

private:
    lum::async::core core_;
    std::vector<lum::async::client*> clients_;
    bool board_clock_ = false;
    long now_ms_ = 0;
};

// The parser's owner for the protocol tests: what it is told, in order
// ("hello", "closed", "poll", "finished", "data:<payload>"), with the loop
// time of each; what it does on a poll is the test's.
class recording_owner : public qv::zel::dsl::parser_owner {
public:
    explicit recording_owner(loop_driver& loop) : loop_(loop) {}
    void notify(qv::zel::dsl::parser_notifications what) override {
        static char const* const names[] = {"hello", "closed", "poll", "finished"};
        note(names[what]);
        if (what == qv::zel::dsl::poll_due && on_poll)
            on_poll();
        if (what == qv::zel::dsl::request_finished && on_finished)
            on_finished();
    }
    void data_received(std::string& payload) override { note("data:" + payload); }

    std::vector<std::string> seen;
    std::vector<long> times;   // loop time of each entry
    std::function<void()> on_poll;
    std::function<void()> on_finished;

    std::size_t count(std::string const& what) const {
        return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), what));
    }
    bool has(std::string const& what) const { return count(what) > 0; }

private:
    void note(std::string what) {
        seen.push_back(std::move(what));
        times.push_back(loop_.now_ms());
    }
    loop_driver& loop_;
};

}  // namespace lum::test::dsl
