// What the application MIB reads of the unit's components, as narrow
// interfaces: the daemon's adapters answer from the arena, tests give
// doubles.  The serial port core and the DSL connections are not built
// yet, so their adapters answer what a unit with idle ports and idle
// connections shows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qv::zel::gpio {
class service;
}

namespace qv::zel::snmp {

// One serial port's row of serialTable.
struct serial_port_status {
    int function = 0;                // the port's configured function
    int state = 0;                   // 0 no connection, 1 connecting, 2 connected
    std::uint32_t peer = 0;          // IPv4, host order; 0 without a connection
    unsigned long connected_seconds = 0;
    unsigned long long sent = 0;     // bytes written to the serial line
    unsigned long long received = 0; // bytes read from it
    std::uint32_t framing = 0, overrun = 0, parity = 0, breaks = 0;
};

class serial_ports {
public:
    virtual ~serial_ports() = default;
    virtual unsigned count() = 0;
    // False when the port does not exist.
    virtual bool status(unsigned port, serial_port_status& out) = 0;
};

// One DSL connection's row of dslConnTable.
struct dsl_connection_status {
    int vpi = 0, vci = 0, type = 0, encapsulation = 0;
    int state = 0;                       // 0 down, 1 line up and connecting, 2 connected
    unsigned long current_seconds = 0;   // in the current connection
    unsigned long total_seconds = 0;     // of earlier connections
    std::uint32_t address = 0;           // IPv4, host order
};

class dsl_source {
public:
    virtual ~dsl_source() = default;
    virtual bool line_up() = 0;
    // A copy, taken under the owner's lock.
    virtual std::string status() = 0;
    virtual int sync_down() = 0;
    virtual int sync_up() = 0;
    virtual bool connections_up() = 0;
    virtual int count_connections() = 0;
    virtual bool connection(int n, dsl_connection_status& out) = 0;
};

// Everything the application MIB publishes; the pointers are not owned
// and null where the unit has no such part (no GPIO or DSL tables).
struct sources {
    std::string base_oid;   // the brand's dotted prefix
    std::string model_name;
    std::string serial_number;
    std::function<int()> post_result;
    std::function<int()> temperature;   // thousandths of a degree Celsius
    serial_ports* serial = nullptr;
    gpio::service* gpio = nullptr;
    dsl_source* dsl = nullptr;
};

}  // namespace qv::zel::snmp
