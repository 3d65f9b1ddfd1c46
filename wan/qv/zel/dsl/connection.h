// A PVC connection of the DSL module: its settings and records
// (connection_data), its part of the module's configuration document, the
// module's reports of its state, and the DSL interface entry (ids 40 to
// 47) it claims and configures on "veth0.<slot>", so that routing,
// firewall and DNS treat it as a WAN link.
//
// Owned by the manager's list; every call runs under the manager's data
// lock.  The calls the manager makes are virtual so that the manager's
// own tests can watch them.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "qv/zel/dsl/connection_data.h"
#include "qv/zel/dsl/text_fields.h"
#include "qv/zel/fdostream.h"
#include <vector>

namespace qv::zel {
class arena;
}
namespace qv::zel::interface {
class data;
}

namespace qv::zel::dsl {

class manager;

// What a line handed to process_line is.
enum line_kinds : int {
    network_state_line = 0,   // the module's 'n' reply, one line per interface
    dns_line = 1,             // "cat /var/fyi/sys/dns_<name>"; number -1 ends the read
};

// The sections of the module's document a connection writes into.
enum config_groups : int { traffic_descriptor = 0, virtual_circuit = 1, service_and_wan = 2 };

class connection {
public:
    // Registers the five records under the keys of `index`.
    connection(arena& a, manager& m, int index);
    // Releases the claimed interface entry.
    virtual ~connection();
    connection(connection const&) = delete;
    connection& operator=(connection const&) = delete;

    // ---- life cycle
    // Reads the records and claims an entry (the slot as preference).
    virtual void update();
    // The records take the keys of `position` and are written.
    virtual void finalise(int position);
    // Claims an entry when it holds none, creates its sub-interface.
    virtual void start();
    virtual void check() {}

    // ---- the module and the registry
    virtual void interface_event(interface::data& entry, unsigned long bits);
    // True when it has been down longer than its time-out (line up).
    virtual bool RequireRestart();
    virtual void process_line(line_kinds kind, int number, std::string const& line);
    // The PPP interface whose DNS servers it still needs; empty for none.
    virtual void request_ppp_dns_servers(std::string& name);
    virtual void dsl_up();
    virtual void dsl_down();
    virtual bool connected() const { return data_.state == conn_connected; }
    // Its status line, when enabled.
    virtual void status_logging(std::ostream& out);

    // Its part of one section of the module's document; nothing when not
    // enabled.
    void build_config(fdostream& out, config_groups group);

    // ---- settings
    virtual bool enabled() const { return data_.enabled; }
    virtual void set_enabled(bool on) { data_.enabled = on; }
    virtual int type() const { return data_.type; }
    virtual int vpi() const { return data_.vpi; }
    virtual int vci() const { return data_.vci; }
    connection_data& get_data() { return data_; }
    int index() const { return index_; }
    // The claimed entry, or none.
    interface::data* entry() const { return entry_; }
    bool needs_dns() const { return need_dns_; }

    // "ppp_0_8_35_1", "nas_0_8_35" or "ipa_0_8_35", by type.
    std::string module_interface_name() const;

private:
    bool claim();
    void prepare_interface();
    void network_state(std::string const& line);
    void dns_server(std::string const& line);
    void module_reports_up(network_state_report const& report);
    void configure_point_to_point(network_state_report const& report);
    void configure_mer();
    void established();

    arena& arena_;
    manager& manager_;
    interface::data* entry_ = nullptr;   // the registry's; none until claimed
    int index_;                           // position in the list at the last save
    bool need_dns_ = false;               // its PPP DNS servers are still to be read
    int dns_servers_read_ = 0;
    connection_data data_;
};

// The address of a MER connection: the factory address's last three
// bytes, as one 24-bit number, plus 1 plus the Ethernet-framed
// connections ahead of it, wrapping.
std::array<unsigned char, 6> mer_mac(unsigned char const (&factory)[6], int ether_connects);

// Makes connection number `index` of the manager's list.
using connection_maker =
    std::function<std::unique_ptr<connection>(arena&, manager&, int index)>;

std::unique_ptr<connection> make_connection(arena& a, manager& m, int index);

}  // namespace qv::zel::dsl
