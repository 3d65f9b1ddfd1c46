/*
 * Moves one PVC connection between down, connecting and connected, and writes the matching
 * settings into the interface entry it has claimed. An up report from the module starts the move:
 * the entry is configured, the state becomes connecting and the root is asked to set the interface
 * configuration. The registry's event with a live address then completes it, except for a bridged
 * connection, which counts as connected at once. A down report, or any report for it while the
 * line is down, ends the connection. Reports are ignored until update or start has claimed an
 * entry, whose fields are written under the entry's own lock.
 */
#include "qv/zel/dsl/connection.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "lum/os/delay.h"
#include "qv/zel/arena.h"
#include "qv/zel/dsl/manager.h"
#include "qv/zel/dsl/text_fields.h"
#include "qv/zel/dsl/virtual_interface.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/root_services.h"

namespace qv::zel::dsl {

namespace {

constexpr char const* host_netmask = "255.255.255.255";
constexpr char const* bridged_device = "veth0.x";
constexpr int driver_mode_routed = 1;     // PPP and IPoA frames on the sub-interface
constexpr int driver_mode_ethernet = 0;   // MER
constexpr unsigned gateway_base = 240;    // "10.255.255.<240 + slot>"
constexpr int factory_mac = 0;
constexpr unsigned long mac_tail_modulus = 1ul << 24;
constexpr unsigned char ppp_link_tail[3] = {0xfe, 0xfe, 0xfe};

bool is_ppp(int type) { return type == pppoa || type == pppoe; }

std::string device_of(int slot) { return "veth0." + std::to_string(slot); }

std::uint32_t now() { return static_cast<std::uint32_t>(lum::os::uptime()); }

}  // namespace

connection::connection(arena& a, manager& m, int index)
    : arena_(a), manager_(m), index_(index), data_(a.config, index) {}

connection::~connection() {
    if (entry_)
        manager_.release_interface(entry_);
}

// network_state looks for this name in the module's lines, so the formats must stay as the module
// spells them. The buffer holds the worst case exactly: in the PPP form two numbers of 11
// characters give 31 characters plus the NUL.
std::string connection::module_interface_name() const {
    char const* format = "nas_0_%d_%d";
    if (is_ppp(data_.type))
        format = "ppp_0_%d_%d_1";
    else if (data_.type == ipoa)
        format = "ipa_0_%d_%d";
    char name[32];
    std::snprintf(name, sizeof name, format, data_.vpi, data_.vci);
    return name;
}

// ---------------------------------------------------------------- life cycle

bool connection::claim() {
    // An entry already held is kept, so update followed by start does not claim a second one.
    if (!entry_)
        entry_ = manager_.claim_interface(data_.slot);
    if (!entry_) {
        std::cout << "DSL: interface allocation failed, disabling connection." << std::endl;
        // This changes the setting in memory; the record follows when finalise writes it.
        data_.enabled = false;
        return false;
    }
    // The slot was just a preference, so it is taken back from the entry received: with ids from
    // 40, id 43 gives slot 3 and the device "veth0.3".
    data_.slot = static_cast<int>(entry_->id) - interface::DSL_FIRST;
    return true;
}

void connection::update() {
    data_.update();
    if (claim())
        prepare_interface();
}

void connection::start() {
    if (!claim())
        return;
    // The slot is settled only once claim has succeeded, so the sub-interface is added after it.
    manager_.add_virtual_interface(data_.slot);
    prepare_interface();
}

void connection::finalise(int position) {
    index_ = position;
    data_.finalise(position);
    if (entry_)
        prepare_interface();
}

void connection::prepare_interface() {
    lum::os::mutex_guard g(entry_->lock);
    entry_->owner_configured = true;
    entry_->use_dns = data_.use_dns;
    entry_->display_name = data_.label;
    entry_->active = data_.type != bridged;
}

// ---------------------------------------------------------------- the module's lines

void connection::process_line(line_kinds kind, int number, std::string const& line) {
    if (!entry_)
        return;
    if (kind == network_state_line) {
        network_state(line);
        return;
    }
    if (kind != dns_line)
        return;
    if (number >= 0) {
        dns_server(line);
        return;
    }
    // The read has ended. If no server was stored, need_dns_ stays set and request_ppp_dns_servers
    // names the interface again the next time it is asked.
    if (dns_servers_read_ > 0) {
        need_dns_ = false;
        arena_.interface_registry.dns_event();
    }
}

void connection::network_state(std::string const& line) {
    network_state_report report;
    if (!read_network_state(line, module_interface_name(), report))
        return;
    data_.rx_bytes.Set(report.counters[0]);
    data_.rx_packets.Set(report.counters[1]);
    data_.tx_bytes.Set(report.counters[2]);
    data_.tx_packets.Set(report.counters[3]);
    // The line's state outranks the report: an interface reported up while the line is down is
    // still taken down.
    if (!manager_.get_data().line_up || !report.up) {
        if (data_.state != conn_down)
            dsl_down();
        return;
    }
    module_reports_up(report);
}

// What an up report means depends on the state. When connected, a PPP link may have a new address
// to pass on; when connecting, the configuration is already under way and interface_event finishes
// it; when down, the connection is configured from the start.
void connection::module_reports_up(network_state_report const& report) {
    switch (data_.state) {
    case conn_connected: {
        if (!is_ppp(data_.type))
            return;
        bool changed;
        {
            lum::os::mutex_guard g(entry_->lock);
            changed = report.address != entry_->address;
            if (changed)
                entry_->address = report.address;
        }
        // Reports repeat, so a new configuration is requested only when the address differs, and
        // after the entry's lock has been released.
        if (changed)
            arena_.root.request_interface_config_set();
        return;
    }
    case conn_connecting: return;
    default: break;
    }
    data_.monitor.UpdateState(false);
    // interface_event ignores events in any state but connecting, so this must be set before the
    // configuration is requested below.
    data_.state = conn_connecting;
    switch (data_.type) {
    case pppoa:
    case pppoe:
    case ipoa: configure_point_to_point(report); break;
    case mer: configure_mer(); break;
    // A bridged connection has no live address to wait for, so it becomes connected here and skips
    // the configuration request at the end.
    default: {
        {
            lum::os::mutex_guard g(entry_->lock);
            entry_->device_name = bridged_device;
        }
        established();
        std::cout << "DSL: " << data_.label << ": connection established" << std::endl;
        // Nothing else reports a bridged connection's change.
        manager_.connection_state_change();
        return;
    }
    }
    arena_.root.request_interface_config_set();
}

void connection::configure_point_to_point(network_state_report const& report) {
    std::string const device = device_of(data_.slot);
    lum::os::mutex_guard g(entry_->lock);
    setup_interface_mode(device.c_str(), driver_mode_routed);
    entry_->device_name = device;
    entry_->applied_mode = interface::MODE_OFF;
    // interface_event takes a valid live address as the sign of success, so one left from an
    // earlier connection must not remain.
    entry_->live_address.invalidate();
    entry_->mode = interface::MODE_STATIC;
    entry_->address = report.address;
    // IPoA uses the netmask setting it shares with MER; a PPP link is a single host.
    if (data_.type == ipoa)
        entry_->netmask = data_.mer_netmask;
    else
        read_dotted_quad(host_netmask, entry_->netmask);
    entry_->gateway.invalidate();
    if (report.peer.is_valid() && report.peer != entry_->address)
        entry_->gateway = report.peer;
    if (!entry_->gateway.is_valid_and_nonzero())
        read_dotted_quad("10.255.255." + std::to_string(gateway_base + static_cast<unsigned>(data_.slot)),
                         entry_->gateway);
    entry_->mtu = static_cast<std::uint32_t>(manager_.get_data().ppp_mtu);
    entry_->point_to_point = true;
    entry_->configured_mac = {maker_oui[0],     maker_oui[1],     maker_oui[2],
                              ppp_link_tail[0], ppp_link_tail[1], ppp_link_tail[2]};
    // From here request_ppp_dns_servers names this interface until a server has been read.
    if (is_ppp(data_.type))
        need_dns_ = true;
}

void connection::configure_mer() {
    std::string const device = device_of(data_.slot);
    // The connections ahead of this one shift its MAC address, which keeps the addresses of
    // several MER links apart.
    int const ether_before = manager_.count_ether_connects(index_);
    lum::os::mutex_guard g(entry_->lock);
    setup_interface_mode(device.c_str(), driver_mode_ethernet);
    entry_->device_name = device;
    entry_->applied_mode = interface::MODE_OFF;
    entry_->live_address.invalidate();
    entry_->point_to_point = false;
    // With DHCP the address, netmask and gateway settings are not copied into the entry.
    if (data_.mer_mode != 0) {
        entry_->mode = interface::MODE_DHCP;
    } else {
        entry_->mode = interface::MODE_STATIC;
        entry_->address = data_.mer_address;
        entry_->netmask = data_.mer_netmask;
        entry_->gateway = data_.mer_gateway;
    }
    entry_->mtu = static_cast<std::uint32_t>(manager_.get_data().wan_mtu);
    unsigned char mac[6];
    // If the factory address cannot be read, the entry keeps the MAC address it had.
    if (arena_.factory.ReadMacAddress(factory_mac, mac))
        entry_->configured_mac = mer_mac(mac, ether_before);
}

// Only the last three bytes change, and a carry never reaches the first three. A tail of 00 00 ff
// with two connections ahead gives 0xff + 1 + 2 = 0x102, so 00 01 02; a tail of ff ff ff with none
// ahead wraps to 00 00 00.
std::array<unsigned char, 6> mer_mac(unsigned char const (&factory)[6], int ether_connects) {
    unsigned long const tail = (static_cast<unsigned long>(factory[3]) << 16) |
                               (static_cast<unsigned long>(factory[4]) << 8) | factory[5];
    unsigned long const ours =
        (tail + 1 + static_cast<unsigned long>(ether_connects)) % mac_tail_modulus;
    return {factory[0],
            factory[1],
            factory[2],
            static_cast<unsigned char>(ours >> 16),
            static_cast<unsigned char>(ours >> 8),
            static_cast<unsigned char>(ours)};
}

void connection::established() {
    data_.state = conn_connected;
    data_.connect_time = now();
    data_.monitor.UpdateState(true);
}

void connection::dns_server(std::string const& line) {
    constexpr int most_servers = 2;
    lum::tcpip::address server;
    // The count is also the next index into dns_servers, so servers after the second are dropped
    // before they are stored.
    if (dns_servers_read_ >= most_servers || !read_nameserver(line, server))
        return;
    lum::os::mutex_guard g(entry_->lock);
    entry_->dns_servers[dns_servers_read_++] = server;
}

void connection::request_ppp_dns_servers(std::string& name) {
    name.clear();
    if (!entry_ || !data_.enabled || !is_ppp(data_.type) || !need_dns_)
        return;
    name = module_interface_name();
    // Handing out the name begins a new read, so the lines that follow fill the list from its
    // first place again.
    dns_servers_read_ = 0;
}

// ---------------------------------------------------------------- state

void connection::interface_event(interface::data& entry, unsigned long) {
    // Events of other interfaces arrive here too, and repeated events of a connected one must not
    // restart its connect time.
    if (&entry != entry_ || data_.state != conn_connecting)
        return;
    std::string address;
    {
        lum::os::mutex_guard g(entry.lock);
        if (entry.state != interface::UP || !entry.live_address.is_valid_and_nonzero())
            return;
        address = entry.live_address.get_address_str();
    }
    established();
    std::cout << "DSL: " << data_.label << ": connection established: IP " << address
              << std::endl;
}

void connection::dsl_up() {
    if (entry_)
        data_.monitor.UpdateState(false);
}

// Safe to repeat: a connection already down returns early, so its uptime is not added twice and
// its loss is announced once.
void connection::dsl_down() {
    if (!entry_)
        return;
    {
        lum::os::mutex_guard g(entry_->lock);
        if (data_.state == conn_down)
            return;
        // It never reached connected, so there is no uptime to add and no loss to announce.
        if (data_.state == conn_connecting) {
            data_.state = conn_down;
            return;
        }
        entry_->mode = interface::MODE_OFF;
        entry_->live_address.invalidate();
    }
    arena_.root.request_interface_config_set();
    data_.monitor.UpdateState(false);
    data_.state = conn_down;
    // Must come before connect_time is cleared: connected at second 1000 and lost at 1600 adds
    // 600.
    data_.total_uptime += now() - data_.connect_time;
    data_.connect_time = 0;
    data_.rx_bytes = {};
    data_.rx_packets = {};
    data_.tx_bytes = {};
    data_.tx_packets = {};
    need_dns_ = false;
    manager_.connection_state_change();
    std::cout << "DSL: " << data_.label << ": connection lost" << std::endl;
}

bool connection::RequireRestart() {
    // The monitor is consulted on every call and told whether a restart is allowed, rather than
    // being skipped when it is not.
    bool const allowed = manager_.error_state() == 1 && data_.enabled;
    if (!data_.monitor.RequireRestart(allowed))
        return false;
    std::cout << "DSL: " << data_.label << ": requires restart" << std::endl;
    return true;
}

void connection::status_logging(std::ostream& out) {
    if (!data_.enabled)
        return;
    out << "STATUS: DSL: " << data_.label << ": state " << (connected() ? "up" : "down");
    if (connected()) {
        std::string address;
        if (entry_) {
            lum::os::mutex_guard g(entry_->lock);
            address = entry_->live_address.get_address_str();
        }
        out << ", IP: " << address << ", uptime " << now() - data_.connect_time;
    }
    out << std::endl;
}

std::unique_ptr<connection> make_connection(arena& a, manager& m, int index) {
    return std::make_unique<connection>(a, m, index);
}

}  // namespace qv::zel::dsl
