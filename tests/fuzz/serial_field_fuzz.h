// Shared by the field functions' fuzz entries: a handler's or filter's
// out-connections that keep what leaves it, and a port that answers the
// status requests.  A fault aborts.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lum/callbacks/callbacks.h"
#include "lum/serial/handlers.h"

namespace serial_fuzz {

using lum::buffers::handle;
using lum::serial::message;

// Unlike assert, this check stays in force when NDEBUG is defined.
inline void require(bool ok) {
    if (!ok)
        std::abort();
}

struct outlets {
    std::vector<std::string> to_net, to_serial;
    std::vector<int> timeouts;   // msg_port_read_timeout
    int parameters[5] = {19200, 8, 0, 1, 0};
    unsigned long signals = 0;

    // The handler is given the addresses of this object's own links, so the outlets must stay in
    // place while the handler can still call them. The fuzz entries declare theirs before the
    // framer, so it is destroyed after it.
    void attach(lum::serial::network_handler& h) {
        h.set_connections(&addressed_link, &serial_link, &status_link);
    }
    void attach(lum::serial::filter_handler& f) {
        f.set_connections(&net_link, &serial_link, &status_link);
    }

    // The bytes are copied before the release, after which the buffer is no longer this handle's
    // to read. An empty handle aborts, so a handler may not send one on.
    static std::string take(handle& h) {
        require(!h.empty());
        std::string b(reinterpret_cast<char*>(h[0]), static_cast<std::size_t>(h.get_data_fill()));
        h.release();
        return b;
    }
    void net(handle& h) { to_net.push_back(take(h)); }
    void addressed(handle& h, lum::tcpip::address*) { to_net.push_back(take(h)); }
    void serial(handle& h) { to_serial.push_back(take(h)); }
    // Answers are written into the message itself: signals into arg1, a parameter's value into
    // arg2 with its index left in arg1. Codes without a case are accepted unchanged, and the
    // result is 1 for every code.
    int status(message& m) {
        using namespace lum::serial;
        switch (m.code) {
        case msg_get_signals: m.arg1 = static_cast<std::int32_t>(signals); break;
        case msg_get_parameter:
            // An index outside the five parameters ends the run instead of reaching past the
            // array.
            require(m.arg1 >= 0 && m.arg1 < 5);
            m.arg2 = parameters[m.arg1];
            break;
        case msg_set_parameter:
            require(m.arg1 >= 0 && m.arg1 < 5);
            parameters[m.arg1] = m.arg2;
            break;
        case msg_port_read_timeout: timeouts.push_back(m.arg1); break;
        default: break;
        }
        return 1;
    }

    using data_link = lum::callbacks::member_translator<lum::serial::data_connection, outlets,
                                                        void (outlets::*)(handle&)>;
    data_link net_link{*this, &outlets::net};
    data_link serial_link{*this, &outlets::serial};
    lum::callbacks::member_translator<lum::serial::addressed_connection, outlets,
                                      void (outlets::*)(handle&, lum::tcpip::address*)>
        addressed_link{*this, &outlets::addressed};
    lum::callbacks::member_translator<lum::serial::status_connection, outlets,
                                      int (outlets::*)(message&)>
        status_link{*this, &outlets::status};
};

// A buffer of the next `n` input bytes (n may be 0).
inline void fill(handle& h, std::uint8_t const* data, int n) {
    // At least one byte is requested even for n = 0, so an empty read still arrives as a real
    // buffer with a fill of 0, which the fuzz entries use for silences and ticks.
    h.request(n > 0 ? n : 1, false);
    // This also fails when the pool has run out. The entries' pools are static, so buffers that
    // are not given back add up from one input to the next.
    require(!h.empty());
    for (int i = 0; i < n; ++i)
        *h[i] = data[i];
    h.set_data_fill(n);
}

// The next byte of the input, or `fallback` at its end.
inline int pick(std::uint8_t const*& data, std::size_t& size, int fallback = 0) {
    // At the end neither data nor size is changed, so a caller may go on picking and gets the
    // fallback each time.
    if (size == 0)
        return fallback;
    --size;
    return *data++;
}

}  // namespace serial_fuzz
