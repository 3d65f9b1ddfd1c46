// Shared by the tests of the field functions (telnet, Modbus, DNP3): hex
// byte texts, a handler or filter with its connections captured, and a
// serial port model that answers the status requests as the serial stub
// and the line would.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "lum/callbacks/callbacks.h"
#include "lum/serial/handlers.h"
#include "serial_fixture.h"

namespace serialtest {

// "FF 41" -> the two bytes; blanks anywhere.
inline std::string hex(std::string const& text) {
    std::string out, pair;
    for (char c : text) {
        if (c == ' ')
            continue;
        pair += c;
        if (pair.size() == 2) {
            out += static_cast<char>(std::stoi(pair, nullptr, 16));
            pair.clear();
        }
    }
    return out;
}

inline std::string to_hex(std::string const& bytes) {
    std::string out;
    char two[4];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02X", c);
        if (!out.empty())
            out += ' ';
        out += two;
    }
    return out;
}

// The port as the status requests find it: parameters 0 rate, 1 data
// bits, 2 parity, 3 stop bits, 4 flow; values the line does not take are
// left as they were.
struct port_model {
    std::map<int, int> parameters{{0, 19200}, {1, 8}, {2, 0}, {3, 1}, {4, 0}};
    unsigned long signals = 0;
    std::vector<message> log;   // everything, in order

    bool takes(int id, int value) const {
        switch (id) {
        case 0: return value == 9600 || value == 19200 || value == 115200;
        case 1: return value >= 5 && value <= 8;
        case 2: return value >= 0 && value <= 2;
        case 3: return value == 1 || value == 2;
        case 4: return value >= 0 && value <= 3;
        default: return false;
        }
    }
    int answer(message& m) {
        log.push_back(m);
        using namespace lum::serial;
        switch (m.code) {
        case msg_get_signals: m.arg1 = static_cast<std::int32_t>(signals); break;
        case msg_set_signals:
            signals |= static_cast<unsigned long>(m.arg1) & (sig_rts | sig_dtr);
            signals &= ~static_cast<unsigned long>(m.arg2);
            break;
        case msg_get_parameter: m.arg2 = parameters[m.arg1]; break;
        case msg_set_parameter:
            if (takes(m.arg1, m.arg2))
                parameters[m.arg1] = m.arg2;
            break;
        default: break;
        }
        return 1;
    }
    std::vector<int> codes(int skip_below = 0) const {
        std::vector<int> c;
        for (auto const& m : log)
            if (m.code >= skip_below)
                c.push_back(m.code);
        return c;
    }
    // The arguments of every message of this code.
    std::vector<int> args(int code) const {
        std::vector<int> a;
        for (auto const& m : log)
            if (m.code == code)
                a.push_back(m.arg1);
        return a;
    }
};

// The out-connections of one handler or filter, recording what leaves it.
class wires {
public:
    std::vector<std::string> to_net, to_serial;
    std::vector<std::string> net_addresses;   // network handlers: "" for the peer
    port_model port;

    explicit wires(lum::buffers::pool& pool) : pool_(pool) {}

    void attach(lum::serial::network_handler& h) {
        h.set_connections(&addressed_link_, &serial_link_, &status_link_);
    }
    void attach(lum::serial::filter_handler& f) {
        f.set_connections(&net_link_, &serial_link_, &status_link_);
    }
    std::string net() const { return join(to_net); }
    std::string serial() const { return join(to_serial); }
    void clear() {
        to_net.clear();
        to_serial.clear();
        net_addresses.clear();
        port.log.clear();
    }
    // A buffer of these bytes from the pool.
    handle buffer(std::string const& bytes) {
        handle h(pool_);
        h.request(std::max<int>(1, static_cast<int>(bytes.size())), false);
        EXPECT_FALSE(h.empty()) << "the test's pool is used up";
        if (!h.empty()) {
            std::copy(bytes.begin(), bytes.end(), h[0]);
            h.set_data_fill(static_cast<int>(bytes.size()));
        }
        return h;
    }

private:
    static std::string join(std::vector<std::string> const& parts) {
        std::string all;
        for (auto const& p : parts)
            all += p;
        return all;
    }
    static std::string take(handle& h) {
        std::string b;
        if (!h.empty())
            b.assign(reinterpret_cast<char*>(h[0]), static_cast<std::size_t>(h.get_data_fill()));
        h.release();
        return b;
    }
    void net(handle& h) { to_net.push_back(take(h)); }
    void addressed(handle& h, lum::tcpip::address* to) {
        net_addresses.push_back(to ? to->get_addr_port_str() : "");
        to_net.push_back(take(h));
    }
    void serial(handle& h) { to_serial.push_back(take(h)); }
    int status(message& m) { return port.answer(m); }

    lum::buffers::pool& pool_;
    using data_link =
        lum::callbacks::member_translator<lum::serial::data_connection, wires, void (wires::*)(handle&)>;
    using addressed_link_type =
        lum::callbacks::member_translator<lum::serial::addressed_connection, wires,
                                          void (wires::*)(handle&, lum::tcpip::address*)>;
    using status_link_type =
        lum::callbacks::member_translator<lum::serial::status_connection, wires, int (wires::*)(message&)>;
    data_link net_link_{*this, &wires::net};
    data_link serial_link_{*this, &wires::serial};
    addressed_link_type addressed_link_{*this, &wires::addressed};
    status_link_type status_link_{*this, &wires::status};
};

}  // namespace serialtest
