// The AT modem emulator on its own: the test stands in for the serial
// stub (terminal bytes, idle ticks, the control lines it reads) and for
// the network side (status messages, network data), and records what the
// emulator sends each way.  Time moves only by the ticks the test gives
// and the clock of the one-second check it moves.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "lum/serial/modem/emulator.h"
#include "serial_fixture.h"

namespace serialtest {

// A millisecond clock the test moves.
class test_msec_clock : public lum::serial::modem::msec_clock {
public:
    std::uint64_t now_ms() override { return now; }
    std::uint64_t now = 5000000;
};

struct sent_message {
    int code;
    int arg1;
    int arg2;
    std::string text;
};

class modem_rig {
public:
    explicit modem_rig(std::string const& port = "S0")
        : port_(port), pool_("modem-test", test_buckets), em(store.agent(), port, mutex_, pool_, 10) {
        em.set_connections(&serial_link_, &net_link_, &status_link_);
        em.set_clock(clock);
    }

    // The records as the test sets them, then start (the port opens).
    void start(std::string const& record = "", std::string const& init = "") {
        if (!record.empty())
            store.set("ss-modem-em-serial-" + port_, record);
        if (!init.empty())
            store.set("ss-modem-em-serial-init-" + port_, init);
        em.update();
        em.start();
    }

    // The terminal types these bytes in one read.
    void type(std::string const& bytes) {
        handle h(pool_);
        h.copy(bytes.data(), static_cast<int>(bytes.size()));
        em.serial_data_in(h);
    }
    // `n` idle ticks of 100 ms.
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            ++ticks;
            handle h(pool_);
            h.request(1, false);
            h.set_data_fill(0);
            em.serial_data_in(h);
        }
    }
    // Ticks until the terminal has seen `text` (at most `limit`); the
    // number of ticks it took, -1 never.
    int ticks_until(std::string const& text, int limit = 1000) {
        for (int i = 1; i <= limit; ++i) {
            tick();
            if (terminal.find(text) != std::string::npos)
                return i;
        }
        return -1;
    }
    // From the network side.
    void net(std::string const& bytes) {
        handle h(pool_);
        h.copy(bytes.data(), static_cast<int>(bytes.size()));
        em.net_data_in(h);
    }
    int tell(int code, int arg1 = 0) {
        message m(code);
        m.arg1 = arg1;
        return em.status_message_in(m);
    }
    // What the terminal got since the last take.
    std::string take() {
        std::string t;
        t.swap(terminal);
        return t;
    }
    std::vector<int> codes() const {
        std::vector<int> c;
        for (auto const& m : sent)
            if (m.code != lum::serial::msg_port_get_signals)
                c.push_back(m.code);
        return c;
    }
    int count(int code) const {
        int n = 0;
        for (auto const& m : sent)
            n += m.code == code;
        return n;
    }
    // The last signal masks sent (504), or {-1, -1}.
    std::pair<int, int> last_masks() const {
        for (auto m = sent.rbegin(); m != sent.rend(); ++m)
            if (m->code == lum::serial::msg_port_set_signals)
                return {m->arg1, m->arg2};
        return {-1, -1};
    }
    // Dials and the network side confirms: connected and online.
    void connect_call() {
        type("ATD1\r");
        tell(lum::serial::msg_net_up);
    }

    record_store store;
    test_msec_clock clock;
    std::string terminal;              // everything sent to the terminal
    std::vector<std::string> network;  // each buffer sent towards the network
    std::vector<sent_message> sent;    // status messages, in order
    unsigned long signals = lum::serial::sig_dsr;   // what the port reads (503)
    int ticks = 0;

private:
    void to_terminal(handle& h) {
        terminal.append(reinterpret_cast<char*>(h[0]), static_cast<std::size_t>(h.get_data_fill()));
        h.release();
    }
    void to_network(handle& h) {
        network.emplace_back(reinterpret_cast<char*>(h[0]), static_cast<std::size_t>(h.get_data_fill()));
        h.release();
    }
    int status(message& m) {
        if (m.code == lum::serial::msg_port_get_signals)
            m.arg1 = static_cast<std::int32_t>(signals);
        sent.push_back({m.code, m.arg1, m.arg2, m.text ? m.text : ""});
        return 1;
    }

    using data_link = lum::callbacks::member_translator<lum::serial::data_connection, modem_rig,
                                                        void (modem_rig::*)(handle&)>;
    using status_link = lum::callbacks::member_translator<lum::serial::status_connection, modem_rig,
                                                          int (modem_rig::*)(message&)>;
    std::string port_;
    lum::os::mutex mutex_;
    lum::buffers::pool pool_;
    data_link serial_link_{*this, &modem_rig::to_terminal};
    data_link net_link_{*this, &modem_rig::to_network};
    status_link status_link_{*this, &modem_rig::status};

public:
    lum::serial::modem::emulator em;   // last: its connections point above
};

}  // namespace serialtest
