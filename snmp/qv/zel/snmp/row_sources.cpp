/*
 * Turns a row and column number into the typed bytes of an SNMP table cell, reading the serial,
 * GPIO and DSL sources afresh for each cell. get_column rejects a bad position, fetches the row's
 * data and passes a number through hand_out, which keeps it in the handler's word for that column
 * and points the caller at it; labels use a string member instead. Cells of one row are fetched at
 * different moments and may disagree slightly. Only output states can be written, in two steps:
 * mib_set stores a pending value and mib_commit applies it.
 */
#include "qv/zel/snmp/row_sources.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "lum/os/mutex.h"
#include "qv/zel/gpio/service.h"

namespace qv::zel::snmp {

namespace mib = lum::snmp::mib;

namespace {

// Size of one entry in words_, and also the least data mib_set accepts.
constexpr unsigned word_length = 4;
// TimeTicks count hundredths of a second. The factors are 64-bit, so a product is formed at full
// width before wrapped_ticks cuts it down.
constexpr unsigned long long ticks_per_second = 100;
constexpr unsigned long long ticks_per_tenth = 10;

// These numbers go out in the state columns and must agree with the dsl_ constants in
// dsl_manager_source.cpp.
enum connection_states : int { down = 0, connecting = 1, connected = 2 };

// The values run from 2 to 11 and must stay in step with first_column and last_column of
// serial_server_handler.
enum serial_columns : unsigned {
    port_function = 2, port_state, port_peer, port_time, port_sent, port_received,
    port_framing, port_overrun, port_parity, port_breaks,
};
// Runs from 2 to 9, the column range of dsl_connection_table_handler.
enum dsl_columns : unsigned {
    conn_vpi = 2, conn_vci, conn_type, conn_encapsulation, conn_state, conn_time, conn_total,
    conn_address,
};

}  // namespace

// Keeps the low 32 bits and reads them as signed: 3,000,000,000 becomes -1,294,967,296, and
// 4,294,967,297 becomes 1. Copying the bytes avoids relying on how an out-of-range signed
// conversion behaves.
std::int32_t wrapped_integer(unsigned long long value) {
    auto const low = static_cast<std::uint32_t>(value);
    std::int32_t word;
    std::memcpy(&word, &low, sizeof word);
    return word;
}

// Wraps after about 497 days: 42,949,673 seconds are 4,294,967,300 ticks, which come out as 4.
std::uint32_t wrapped_ticks(unsigned long long hundredths) {
    return static_cast<std::uint32_t>(hundredths);
}

// The column is the index into words_ and is not checked here, so callers must test their range
// first; a table with a column above 11 needs a larger most_columns. The pointer given out stays
// valid for the handler's lifetime, but the word changes when the same column is asked for again.
void cell_words::hand_out(unsigned column, std::uint32_t value, unsigned char type,
                          unsigned char& type_out, unsigned char const*& data, unsigned& length) {
    words_[column] = value;
    type_out = type;
    data = reinterpret_cast<unsigned char const*>(&words_[column]);
    length = word_length;
}

// ---------------------------------------------------------------- serialTable

serial_server_handler::serial_server_handler(serial_ports& ports)
    : table_handler(first_column, last_column, ports.count()), ports_(ports) {}

bool serial_server_handler::get_column(unsigned row, unsigned column, unsigned char& type,
                                       unsigned char const*& data, unsigned& length) {
    serial_port_status s;
    if (column > last_column || column < first_column || row >= ports_.count() ||
        !ports_.status(row, s))
        return false;
    // Widening a negative value and cutting it back keeps its bit pattern, so -1 travels as
    // 0xFFFFFFFF and reads as -1 again.
    auto integer = [](long long v) {
        return static_cast<std::uint32_t>(wrapped_integer(static_cast<unsigned long long>(v)));
    };
    auto give = [&](std::uint32_t value, unsigned char asn) {
        hand_out(column, value, asn, type, data, length);
    };
    // Connecting counts as linked too, so the peer column shows whatever address the source
    // supplies in that state.
    bool const linked = s.state != down;
    switch (column) {
    case port_function: give(integer(s.function), mib::asn_integer); break;
    case port_state: give(integer(s.state), mib::asn_integer); break;
    case port_peer:
        // the library takes an address as its four bytes in network order
        give(htonl(linked ? s.peer : 0), mib::asn_ip_address);
        break;
    case port_time:
        give(wrapped_ticks(s.state == connected ? s.connected_seconds * ticks_per_second : 0),
             mib::asn_timeticks);
        break;
    // INTEGER is signed, so a byte count above 2,147,483,647 reads as negative and a manager must
    // take differences modulo 2^32.
    case port_sent:
        give(static_cast<std::uint32_t>(wrapped_integer(s.sent)), mib::asn_integer);
        break;
    case port_received:
        give(static_cast<std::uint32_t>(wrapped_integer(s.received)), mib::asn_integer);
        break;
    case port_framing: give(s.framing, mib::asn_integer); break;
    case port_overrun: give(s.overrun, mib::asn_integer); break;
    case port_parity: give(s.parity, mib::asn_integer); break;
    default:   // port_breaks
        give(s.breaks, mib::asn_integer);
        break;
    }
    return true;
}

// ---------------------------------------------------------------- GPIO tables

gpio_table_handler::gpio_table_handler(gpio::service& io, int type)
    : table_handler(first_column, last_column, static_cast<unsigned>(io.get_count(type))),
      io_(io),
      type_(type) {}

// The row is not compared with a count here; callers rely on a null result to turn away a row that
// has no point.
gpio::point* gpio_table_handler::point_at(unsigned row) {
    return io_.get_point(type_, static_cast<int>(row));
}

bool gpio_table_handler::get_column(unsigned row, unsigned column, unsigned char& type,
                                    unsigned char const*& data, unsigned& length) {
    gpio::point* p = point_at(row);
    if (!p || column > last_column || column < first_column)
        return false;
    auto give = [&](std::uint32_t value, unsigned char asn) {
        hand_out(column, value, asn, type, data, length);
    };
    switch (column) {
    case label_column:
        // The web thread replaces labels: a copy under the service's lock,
        // kept until the library has copied it.
        label_ = io_.label_of(*p);
        type = mib::asn_octet_str;
        data = reinterpret_cast<unsigned char const*>(label_.data());
        length = static_cast<unsigned>(label_.size());
        break;
    case state_column:
        // For outputs this is the same field mib_commit writes, so a read after a commit returns
        // the commanded value.
        give(p->state.load() ? 1 : 0, mib::asn_integer);
        break;
    case toggles_column:
        give(p->toggles.load(), mib::asn_counter);
        break;
    default:
        // closed_time is scaled as tenths of a second: 25 becomes 250 ticks, or 2.5 seconds.
        give(wrapped_ticks(p->closed_time.load() * ticks_per_tenth), mib::asn_timeticks);
        break;
    }
    return true;
}

gpio_inputs_table_handler::gpio_inputs_table_handler(gpio::service& io)
    : gpio_table_handler(io, gpio::input) {}

gpio_outputs_table_handler::gpio_outputs_table_handler(gpio::service& io)
    : gpio_table_handler(io, gpio::output) {}

// First step of a write: the value is only parked, so a request that fails later leaves the output
// as it was. Any nonzero value means on, and bytes past the first four are ignored.
bool gpio_outputs_table_handler::mib_set(unsigned row, unsigned column, void const* data,
                                         unsigned length) {
    gpio::point* p = point_at(row);
    if (!p || column != state_column || length < word_length)
        return false;
    std::int32_t value;
    std::memcpy(&value, data, sizeof value);
    p->pending_state = value != 0;
    return true;
}

// Second step: it takes whatever pending_state holds, so it must follow a successful mib_set for
// the same row.
bool gpio_outputs_table_handler::mib_commit(unsigned row, unsigned column) {
    gpio::point* p = point_at(row);
    if (!p || column != state_column)
        return false;
    p->state = p->pending_state.load();
    return true;
}

// Nothing changed before the commit.
bool gpio_outputs_table_handler::mib_undo() { return true; }

// ---------------------------------------------------------------- dslConnTable

dsl_connection_table_handler::dsl_connection_table_handler(dsl_source& dsl)
    : table_handler(first_column, last_column, 0), dsl_(dsl) {}

// The count is asked for on each call, which is why the constructor passes 0 to the base. It is
// held between 0 and 8: -1 gives 0 and 11 gives 8.
unsigned dsl_connection_table_handler::rows() const {
    return static_cast<unsigned>(std::clamp(dsl_.count_connections(), 0, most_rows));
}

bool dsl_connection_table_handler::get_column(unsigned row, unsigned column, unsigned char& type,
                                              unsigned char const*& data, unsigned& length) {
    dsl_connection_status c;
    // rows() and connection() are separate calls, so a connection can vanish in between; the
    // second test catches that.
    if (column > last_column || column < first_column || row >= rows() ||
        !dsl_.connection(static_cast<int>(row), c))
        return false;
    auto integer = [](int v) { return static_cast<std::uint32_t>(v); };
    // The total column adds this to the stored total: 300 stored seconds and 20 current ones give
    // 32,000 ticks. Outside the connected state it is 0, so the total stands still.
    unsigned long long const current = c.state == connected ? c.current_seconds : 0;
    auto give = [&](std::uint32_t value, unsigned char asn) {
        hand_out(column, value, asn, type, data, length);
    };
    switch (column) {
    case conn_vpi: give(integer(c.vpi), mib::asn_integer); break;
    case conn_vci: give(integer(c.vci), mib::asn_integer); break;
    case conn_type: give(integer(c.type), mib::asn_integer); break;
    case conn_encapsulation: give(integer(c.encapsulation), mib::asn_integer); break;
    case conn_state: give(integer(c.state), mib::asn_integer); break;
    case conn_time:
        give(wrapped_ticks(current * ticks_per_second), mib::asn_timeticks);
        break;
    case conn_total:
        give(wrapped_ticks((c.total_seconds + current) * ticks_per_second), mib::asn_timeticks);
        break;
    default:   // conn_address
        give(htonl(c.state != down ? c.address : 0), mib::asn_ip_address);
        break;
    }
    return true;
}

}  // namespace qv::zel::snmp
