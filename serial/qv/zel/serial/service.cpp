/*
 * Joins the unit's hardware ports to the serial controller and keeps their surroundings in step
 * with it. initialise registers the PPP functions, then adds each port with its functions and
 * endpoint, and in a second pass links the modem emulators to one phone book. start runs the
 * controller on a loopback address and opens the firewall for the ports that need outside access;
 * finalise works those rules out again. The other methods serve a single port: line signals, byte
 * counts, the selector's text and lines injected into its emulator.
 */
#include "qv/zel/serial/service.h"

#include <cstdio>
#include <iostream>

#include "lum/serial/modem/emulator.h"
#include "lum/serial/modem/net_pipe.h"
#include "qv/reporters.h"
#include "qv/zel/arena.h"
#include "qv/zel/firewall/manager.h"
#include "qv/zel/interface/loopback_check.h"
#include "qv/zel/root_services.h"
#include "qv/zel/serial/ppp/endpoint.h"
#include "qvhw/modems.h"
#include "qvhw/serial.h"

namespace qv::zel::serial {

namespace {

constexpr char const* port_record = "serial-pt-conf";
constexpr char const* access_name = "Serial Server";
// The PPP functions: the raw serial pipe, no filter, the endpoint.
constexpr int raw_serial_handler = 1;
constexpr int no_filter = 0;
constexpr unsigned long no_ports = 0;

// The only platform whose units have serial ports.
constexpr std::uint32_t serial_platform = 2;

// The products whose ports carry PPP and the Modbus gateway.
struct code_range {
    std::uint32_t first;
    std::uint32_t last;
};
// Both ends are included: 2999 has endpoints, 3000 has none.
constexpr code_range ppp_products[] = {{2000, 2999}, {5000, 5999}, {9000, 9999}};

// Bits of the termios layer's signal word that a DCE port drives itself.
constexpr unsigned long sig_dcd_out = 32;
constexpr unsigned long sig_ri_out = 128;

// The functions every port is offered, in order; Modbus only with PPP.
constexpr int base_functions[] = {lum::serial::function_raw, lum::serial::function_modem,
                                  lum::serial::function_dnp3, lum::serial::function_telnet};

// The page's selector entries per controller function, in the page's order.
struct mode_entry {
    int function;
    int mode;
    char const* text;
};
// The mode numbers are separate from the function numbers: function 103 is the dial-out, listed as
// mode 104, while mode 103 is the PPP server, function 102. The raw function has two entries, and
// Modbus (6) is listed before Telnet (5).
constexpr mode_entry mode_entries[] = {
    {lum::serial::function_raw, 1, "Raw TCP Client/Server"},
    {lum::serial::function_raw, 2, "Raw UDP"},
    {lum::serial::function_modem, 3, "Modem Emulator"},
    {lum::serial::function_dnp3, 4, "DNP3 IP-Serial Gateway"},
    {lum::serial::function_modbus, 6, "Modbus IP-Serial Gateway"},
    {lum::serial::function_telnet, 5, "Telnet (RFC2217) Server"},
    {service::function_ppp_server, 103, "PPP Server"},
    {service::function_ppp_dial_out, 104, "PPP Dialout Client"},
};
// Starts with a comma because it is appended to a list that already holds "0:Disabled".
constexpr char const* circuit_switched = ",101:Circuit Switched Mode,102:Circuit Switched Mode";

// The hardware port's lines as the termios layer's DCD and RI outputs.
unsigned long dce_outputs(qvhw::Serial::RS232Interface const& lines) {
    unsigned long bits = 0;
    if (lines.ControlLineState(qvhw::Serial::RI))
        bits |= sig_ri_out;
    if (lines.ControlLineState(qvhw::Serial::CD))
        bits |= sig_dcd_out;
    return bits;
}

}  // namespace

service::service(arena& a)
    : arena_(a),
      controller_(a.config, arena::shared_loop_clock()),
      record_(a.config, port_record, ""),
      access_(a.config, access_name),
      write_callback_(a.root, &root_services::request_write_config) {}

service::~service() {
    // The endpoints are clients of the loop: it stops before they go.
    controller_.stop();
    // The endpoints are destroyed before the controller, being declared after it, so they have to
    // be off its loop by then.
    for (auto& e : endpoints_)
        if (e)
            e->leave_loop();
}

bool service::has_endpoints() const {
    std::uint32_t const code = product_code_;
    for (code_range const& r : ppp_products)
        if (code >= r.first && code <= r.last)
            return true;
    return false;
}

void service::initialise() {
    initialise(arena_.unit, arena_.factory.platform, arena_.factory.product_code);
}

void service::initialise(qvhw::Modems::ZEL* unit, std::uint32_t platform,
                         std::uint32_t product_code) {
    // A second call does nothing once ports exist, so no port is added twice.
    if (port_count_ > 0 || !unit)
        return;
    unit_ = unit;
    product_code_ = product_code;
    unsigned count = unit->SerialCount();
    // The unit is already stored at this point, but port_count_ stays 0, so the methods that check
    // it treat the service as having no ports.
    if (platform != serial_platform)
        return;
    if (count > max_ports) {
        std::cout << "SERIAL: the unit reports " << count << " ports; " << max_ports
                  << " are served." << std::endl;
        count = max_ports;
    }
    // Both callbacks have to exist before add_port, which hands their raw pointers to the stubs of
    // DCE ports. The cast picks the three-argument get_modem_signals from its two overloads.
    input_lines_ = std::make_unique<line_callback>(lum::callbacks::make(
        static_cast<line_callback*>(nullptr), *this,
        static_cast<void (service::*)(char const*, unsigned long&, unsigned long&)>(
            &service::get_modem_signals)));
    output_lines_ = std::make_unique<line_callback>(lum::callbacks::make(
        static_cast<line_callback*>(nullptr), *this, &service::set_modem_signals));
    if (count == 0)
        return;
    arena_.firewall.register_service_access(&access_);
    // Both PPP functions lead to the same network handler id, under which add_port inserts each
    // port's own endpoint.
    for (int f : {function_ppp_server, function_ppp_dial_out})
        controller_.insert_custom_function(f, raw_serial_handler, no_filter, endpoint_handler,
                                           no_ports, no_ports);
    for (unsigned n = 0; n < count; ++n)
        add_port(n);
    // Ports join the controller one by one: the getters see a port only
    // once it is complete.
    port_count_ = count;
    // This pass runs after all ports are added and in ascending order, because the later ports
    // take their phone book from port 0.
    for (unsigned n = 0; n < count; ++n)
        join_phone_book(n);
}

void service::add_port(unsigned n) {
    qvhw::Serial::HWSerialPort* hw = unit_->SerialPort(n);
    if (!QV_ASSERT(hw != nullptr))
        return;
    std::string const& name = hw->DisplayName();
    controller_.add_port(name, hw->DeviceName());
    for (int f : base_functions)
        controller_.initialise_function(name, f);
    int const port = static_cast<int>(n);
    if (has_endpoints()) {
        controller_.initialise_function(name, lum::serial::function_modbus);
        // The controller gets references to the endpoint before it moves into the vector. That
        // holds because moving the unique_ptr leaves the object where it is, even when the vector
        // grows.
        auto e = std::make_unique<ppp::endpoint>(arena_, controller_, port);
        controller_.insert_async_client(*e);
        controller_.insert_custom_network_handler(port, endpoint_handler, *e);
        endpoints_.push_back(std::move(e));
    }
    // Other ports get no callbacks, as a DCE port is the one that drives DCD and RI.
    if (hw->PortClass() == qvhw::Serial::dce) {
        if (lum::serial::serial_stub* stub = controller_.get_serial_stub(port))
            stub->register_control_line_callbacks(input_lines_.get(), output_lines_.get());
    }
}

// Looks up the emulator and its network pipe for one port. A failed cast gives null, and the steps
// that need that object are then skipped.
void service::join_phone_book(unsigned n) {
    int const port = static_cast<int>(n);
    auto* emulator = dynamic_cast<lum::serial::modem::emulator*>(
        controller_.get_serial_handler(port, lum::serial::function_modem));
    auto* pipe = dynamic_cast<lum::serial::modem::net_pipe*>(
        controller_.get_network_handler(port, lum::serial::function_modem));
    emulators_[n] = emulator;
    if (emulator)
        emulator->register_write_callback(&write_callback_);
    if (!pipe)
        return;
    // Port 0 creates the book with 15 entries; the others point their pipes at that same book, so
    // an entry is shared by all emulators.
    if (n == 0) {
        pipe->initialise_phone_book(phone_book_entries);
    } else {
        auto* first = dynamic_cast<lum::serial::modem::net_pipe*>(
            controller_.get_network_handler(0, lum::serial::function_modem));
        if (first)
            pipe->set_phone_book(first->get_phone_book());
    }
    // Dialling "*99#" on the emulator then reaches this port's endpoint. On products without PPP
    // the vector is empty and the string is not registered.
    if (n < endpoints_.size())
        pipe->register_external_handler(*endpoints_[n], ppp_dial_string);
}

void service::update() {
    controller_.update();   // the endpoints' records too, as the port's handlers
}

// The changed settings may alter which ports listen, so the access rules are rebuilt after the
// controller has taken them in.
void service::finalise() {
    controller_.finalise();
    setup_serial_server_access();
}

bool service::post() {
    bool passed = true;
    // A failed port does not end the loop, so the remaining ports are tested too. With no ports
    // the result is true.
    for (unsigned n = 0; n < port_count_; ++n) {
        qvhw::Serial::HWSerialPort* hw = unit_->SerialPort(n);
        if (!hw || !hw->Post())
            passed = false;
    }
    return passed;
}

// The loopback address is settled first because the controller starts with it. The firewall reload
// is requested last, when the access rules are already in place.
void service::start() {
    lum::tcpip::address loopback;
    interface::LoopbackIpCheck(arena_, "", false, true, loopback);
    controller_.start(loopback);
    setup_serial_server_access();
    arena_.root.request_firewall_reload();
}

void service::check() {
    // The current address goes in and may be changed by the check; the controller gets it back
    // just when the check returns true.
    lum::tcpip::address loopback = controller_.get_loopback_ip();
    if (interface::LoopbackIpCheck(arena_, "", false, true, loopback))
        controller_.set_loopback_ip(loopback);
}

// Gives the word stored by the last snapshot_modem_signals call, not the live lines. It is 0 for a
// port out of range or before the first snapshot.
std::uint32_t service::get_modem_signals(unsigned port) const {
    return port < port_count_ ? snapshots_[port] : 0;
}

void service::snapshot_modem_signals(unsigned port) {
    // A port out of range becomes a null pointer here, which the cast passes on, so the one
    // assertion below covers it as well as a port without RS-232 lines. The old snapshot is then
    // kept.
    qvhw::Serial::HWSerialPort* hw = port < port_count_ ? unit_->SerialPort(port) : nullptr;
    auto const* lines = dynamic_cast<qvhw::Serial::RS232Interface const*>(hw);
    if (!QV_ASSERT(lines != nullptr))
        return;
    struct line_bit {
        qvhw::Serial::SerialPortLine line;
        std::uint32_t bit;
    };
    static constexpr line_bit bits[] = {
        {qvhw::Serial::RTS, line_rts}, {qvhw::Serial::CTS, line_cts}, {qvhw::Serial::DTR, line_dtr},
        {qvhw::Serial::DSR, line_dsr}, {qvhw::Serial::CD, line_dcd},  {qvhw::Serial::RI, line_ri},
    };
    std::uint32_t word = 0;
    for (line_bit const& b : bits)
        if (lines->ControlLineState(b.line))
            word |= b.bit;
    snapshots_[port] = word;
}

void service::get_modem_signals(char const* name, unsigned long& set, unsigned long& clear) {
    qvhw::Serial::HWSerialPort* hw = name && unit_ ? unit_->SerialPortByDisplayName(name) : nullptr;
    auto const* lines = dynamic_cast<qvhw::Serial::RS232Interface const*>(hw);
    if (!QV_ASSERT(lines != nullptr))
        return;
    // clear names both output bits and set those now on, so together they describe the full state.
    // With RI on and CD off, clear is 160 and set is 128. If the port is not found, both keep the
    // caller's values.
    clear = sig_dcd_out | sig_ri_out;
    set = dce_outputs(*lines);
}

void service::set_modem_signals(char const* name, unsigned long& raise, unsigned long& drop) {
    qvhw::Serial::HWSerialPort* hw = name && unit_ ? unit_->SerialPortByDisplayName(name) : nullptr;
    auto const* lines = dynamic_cast<qvhw::Serial::RS232Interface const*>(hw);
    if (!QV_ASSERT(lines != nullptr))
        return;
    unsigned long const current = dce_outputs(*lines);
    if (hw->PortClass() != qvhw::Serial::dce)
        return;
    auto* outputs = dynamic_cast<qvhw::Serial::DCESerialPortInterface*>(hw);
    if (!QV_ASSERT(outputs != nullptr))
        return;
    // drop is applied before raise, so a bit in both ends up on. With DCD on (32), drop 32 and
    // raise 128 give 128: RI goes on and DCD off. A bit in neither keeps its current state.
    unsigned long const next = (current & ~drop) | raise;
    outputs->RI((next & sig_ri_out) != 0);
    outputs->DCD((next & sig_dcd_out) != 0);
}

// Builds the list from the functions the controller reports for the port. One with just the raw
// function gives "0:Disabled,1:Raw TCP Client/Server,2:Raw UDP", plus the two circuit-switched
// entries unless the caller declines them.
void service::make_enum_string(unsigned port, std::string& out, bool no_circuit_switched) {
    out = "0:Disabled";
    int const p = static_cast<int>(port);
    for (mode_entry const& m : mode_entries) {
        if (!controller_.query_function(p, m.function))
            continue;
        // The longest entry now takes 27 characters; snprintf would cut a text that outgrows the
        // buffer.
        char entry[64];
        std::snprintf(entry, sizeof entry, ",%d:%s", m.mode, m.text);
        out += entry;
    }
    if (!no_circuit_switched)
        out += circuit_switched;
}

std::uint64_t service::get_byte_count(unsigned port, bool tx) {
    if (port >= port_count_)
        return 0;
    // Where endpoints exist, the port's endpoint supplies the count; the stub's own counters are
    // read on products without them.
    if (port < endpoints_.size())
        return endpoints_[port]->getBytes(tx);
    lum::serial::serial_stub* stub = controller_.get_serial_stub(static_cast<int>(port));
    if (!stub)
        return 0;
    auto const& s = stub->settings();
    return tx ? s.bytes_sent.load() : s.bytes_received.load();
}

ppp::endpoint* service::get_ppp_endpoint(unsigned port) {
    return port < endpoints_.size() ? endpoints_[port].get() : nullptr;
}

void service::inject_unsolicited(unsigned port, std::list<std::string>& lines, bool force) {
    // The emulator pointer is null when the port's modem handler is of another type; the lines are
    // then dropped silently.
    if (port < port_count_ && emulators_[port])
        emulators_[port]->inject_unsolicited(lines, force);
}

void service::setup_serial_server_access() {
    access_.set_active(true);
    // The rules are built afresh each time, so a port that no longer needs access loses its rule.
    // Clearing first also keeps repeated calls from piling up duplicates.
    access_.clear_setup();
    for (unsigned n = 0; n < port_count_; ++n) {
        int protocol = 0;
        int port = 0;
        if (controller_.needs_external_access(static_cast<int>(n), protocol, port))
            access_.add_rule(protocol, port);
    }
}

}  // namespace qv::zel::serial
