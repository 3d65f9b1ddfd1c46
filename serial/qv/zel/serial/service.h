// The daemon's serial device server: the serial controller with its event
// loop (which the DSL manager, the dial-on-demand managers and the
// connection tester share), the ports and functions the unit offers, the
// PPP endpoints of the products that have them, one phone book for every
// modem emulator, the DCE port's DCD and RI outputs, and the firewall's
// "Serial Server" access for the listening ports.
//
// Set-up (initialise, update, post, start) runs on the main thread; check
// on the monitor thread; finalise on the saving thread; the getters on
// the web and SNMP threads; the callbacks on the loop thread "core".
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "lum/callbacks/callbacks.h"
#include "lum/configs/element.h"
#include "lum/serial/async/port.h"
#include "lum/serial/controller.h"
#include "qv/zel/firewall/service_access.h"

namespace lum::serial::modem {
class emulator;
}
namespace qvhw::Modems {
class ZEL;
}

namespace qv::zel {

class arena;
class root_services;

namespace serial {

namespace ppp {
class endpoint;
}

class service {
public:
    // At most this many ports are served; a unit reporting more gets
    // this many (no unit of the family has more than three).
    static constexpr unsigned max_ports = 4;
    // The functions of the PPP endpoint, after the controller's own.
    static constexpr int function_ppp_server = 102;
    static constexpr int function_ppp_dial_out = 103;
    static constexpr int endpoint_handler = 101;   // network handler id
    static constexpr int phone_book_entries = 15;
    static constexpr char const* ppp_dial_string = "*99#";

    // Line bits of the snapshots.
    enum line_bits : std::uint32_t {
        line_rts = 1,
        line_cts = 2,
        line_dtr = 4,
        line_dsr = 8,
        line_dcd = 16,
        line_ri = 64,
    };

    explicit service(arena& a);
    // Stops the controller; the endpoints leave its loop first.
    ~service();
    service(service const&) = delete;
    service& operator=(service const&) = delete;

    // Once the unit is chosen: ports, functions, endpoints, phone book.
    void initialise();
    // The same for the given unit and factory values; a service that has
    // ports already keeps them (tests give units of their own).
    void initialise(qvhw::Modems::ZEL* unit, std::uint32_t platform, std::uint32_t product_code);
    void update();
    void finalise();
    bool post();
    void start();
    void check();

    lum::serial::controller& get_controller() { return controller_; }

    unsigned port_count() const { return port_count_; }
    std::uint32_t get_modem_signals(unsigned port) const;
    void snapshot_modem_signals(unsigned port);
    // The termios port's callbacks of DCE ports (port name, set, clear)
    // and (port name, raise, drop).
    void get_modem_signals(char const* name, unsigned long& set, unsigned long& clear);
    void set_modem_signals(char const* name, unsigned long& raise, unsigned long& drop);
    // The mode list of the port's selector: "0:Disabled,1:Raw ...".
    void make_enum_string(unsigned port, std::string& out, bool no_circuit_switched);
    std::uint64_t get_byte_count(unsigned port, bool tx);
    ppp::endpoint* get_ppp_endpoint(unsigned port);
    void inject_unsolicited(unsigned port, std::list<std::string>& lines, bool force);
    void setup_serial_server_access();

    firewall::service_access const& access() const { return access_; }

private:
    using line_callback = lum::serial::async::port::line_callback;

    bool has_endpoints() const;
    void add_port(unsigned n);
    void join_phone_book(unsigned n);

    arena& arena_;
    qvhw::Modems::ZEL* unit_ = nullptr;   // the arena's, or a test's
    std::uint32_t product_code_ = 0;
    unsigned port_count_ = 0;
    lum::serial::controller controller_;
    std::array<std::uint32_t, max_ports> snapshots_{};
    std::array<lum::serial::modem::emulator*, max_ports> emulators_{};
    lum::configs::element record_;
    // Index = port number; empty on products without PPP.
    std::vector<std::unique_ptr<ppp::endpoint>> endpoints_;
    firewall::service_access access_;
    lum::callbacks::member_translator_0<root_services, void (root_services::*)()> write_callback_;
    std::unique_ptr<line_callback> input_lines_;
    std::unique_ptr<line_callback> output_lines_;
};

}  // namespace serial
}  // namespace qv::zel
