// Shared by the tests of the field functions (telnet, Modbus, DNP3): hex
// byte texts, a handler or filter with its connections captured, and a
// serial port model that answers the status requests as the serial stub
// and the line would.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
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

namespace serialtest {

// The peers of tests/serial/field_peer.py, run by Debian's python3.
inline std::string field_peer(std::string const& arguments) {
    return lum::test::command_output("/usr/bin/python3 " LUM_SOURCE_DIR
                                     "/tests/serial/field_peer.py " + arguments);
}

// The bytes as one word of hex digits.
inline std::string hex_word(std::string const& bytes) {
    std::string h = to_hex(bytes);
    h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
    return h;
}

// A DNP3 link frame from the python builder.
inline std::string dnp3_frame(int control, int dest, int src, std::string const& user = "") {
    std::string h = field_peer("dnp3 " + std::to_string(control) + " " + std::to_string(dest) +
                               " " + std::to_string(src) + " " + hex_word(user));
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size() && h[i] != '\n'; i += 2)
        out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// What tshark reads in a capture the python peer wrote: one line per
// packet, the fields apart by tabs.  `decode_as` e.g.
// "tcp.port==20000,mbtcp".
inline std::vector<std::string> tshark_lines(std::string const& pcap, std::string const& fields,
                                             std::string const& decode_as = "") {
    std::string command = "tshark -r " + pcap + " -T fields -E occurrence=a";
    if (!decode_as.empty())
        command += " -d " + decode_as;
    std::string const out = lum::test::command_output(command + " " + fields + " 2>/dev/null");
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t const end = out.find('\n', at);
        lines.push_back(out.substr(at, end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return lines;
}

// The packets' bytes as field_peer.py pcap takes them: "c:HEX" from the
// client, "s:HEX" from the server.
inline std::string pcap_part(char side, std::string const& bytes) {
    return std::string(1, side) + ":" + hex_word(bytes);
}

}  // namespace serialtest
