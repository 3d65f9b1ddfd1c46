// The interface registry: the daemon's one list of network interfaces,
// by id.  Every link the device knows (LAN, loopback, the WAN port, DSL
// connections, serial PPP links, PPTP/L2TP, SSL VPN, IPsec and GRE
// tunnels) is an entry here, registered by the manager that owns it.
//
// The registry also compares the entries with the kernel and turns every
// difference into a queued event (check, evaluate_interface), wakes the
// monitor thread through the datagram socket "/tmp/ifaceev", applies the
// stored settings with ifconfig, ip, route and dhcpcd
// (set_configuration), takes what the DHCP client learned from its
// information file, and rebuilds the resolver file dnsmasq reads.
//
// Locks: the registry lock (recursive) guards the map and the queue; an
// entry's own lock is held while it is evaluated.  Evaluation, popping,
// set_configuration and the resolver file run on the monitor thread;
// lookups, wake_signaler, dns_event and delete_interface on any.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lum/os/mutex.h"
#include "lum/tcpip/address.h"
#include "qv/zel/interface/data.h"
#include "qv/zel/interface/probe.h"
#include "qv/zel/interface/types.h"
#include "qv/zel/process.h"

namespace qv::zel {
class arena;
}

namespace qv::zel::interface {

class manager {
public:
    // Entries by id, in ascending order; the registry owns them.
    using registry = std::map<int, std::unique_ptr<data>>;

    // Pauses of set_configuration, in microseconds (tests shorten them).
    struct timing {
        unsigned long settle_us = 500000;   // after taking a device down or a client's end
    };

    // Registers LAN (0, "eth0") and Loopback (2, "lo") with the brand's
    // defaults: the LAN static at the brand's address and gateway, the
    // loopback without name servers.
    explicit manager(arena& a);
    ~manager();
    manager(manager const&) = delete;
    manager& operator=(manager const&) = delete;

    // ---- the registry

    // A new entry under the id.  An id registered already is a caller's
    // mistake: it is reported, and the old entry goes as delete_interface
    // takes one away.
    data* register_interface(int id, char const* display_name, char const* device_name,
                             interface_class cls, bool configurable);
    // Takes the entry away at once: its record leaves the store and its
    // queued events are dropped, after any evaluation or owner holding
    // its lock is done.  It is freed at the next pop_events, when the
    // events handed out before are out of use.  An unknown id is ignored.
    void delete_interface(int id);
    // None for NONE (and any id from 50 up) and unknown ids.
    data* find_interface(int id);
    // The map itself; hold mutex() while walking it.
    registry& get_data() { return registry_; }
    lum::os::mutex& mutex() { return lock_; }
    int count_class(interface_class cls);
    // The n-th entry (from 0) of the class in id order, or none.
    data* get_class_member(interface_class cls, int n);
    // True for ids from 50 up; else registered, and active or in an aggregate.
    bool validate_interface(int id);
    void set_active(int id, bool active);
    // Any user-configurable entry in error.
    bool interfaces_in_error();
    // By id when the name starts with a digit, else by display name (with
    // upper_case, the name with blanks as "_" and letters upper case);
    // its counters are refreshed.
    data* find_and_update_interface(char const* name, bool upper_case);
    // Every entry reads its record; then the event socket is prepared.
    void update();
    // Every entry writes its record.
    void finalise();

    // ---- evaluation and events

    // Evaluates every entry; then, when asked for, rebuilds the resolver file.
    void check();
    // Compares one entry with the kernel and queues an event when it changed.
    void evaluate_interface(data* entry);
    // Replaces out with the queued events, oldest first, and empties the queue.
    void pop_events(std::list<event_record>& out);
    // Binds the event socket when it is closed.
    void prepare_signaler();
    // One datagram to the event socket; from any thread.
    static void wake_signaler();
    // Waits up to timeout_ms for the event socket: 1 when it was signalled
    // (and check() has run), 0 when the time ran out or the socket is
    // broken (the time is then slept).
    int check_signaler(int timeout_ms);

    // ---- settings

    // Applies the settings of every user- or owner-configured entry.
    void set_configuration(bool force);
    // Forces the configured MAC address onto the device.
    void check_mac(data* entry);
    // "/tmp/dhcp-up.<device>": marks the device's event and runs /etc/ip-up.
    void build_dhcp_up_script(data* entry);
    // Takes the DHCP client's information file into the entry; a GATEWAY
    // line adds EVENT_GATEWAY to events.
    void extract_dhcp_info(data& entry, unsigned long& events);
    // Writes "/etc/config/resolv.conf" and has dnsmasq read it again.
    void build_dns_servers();
    // Asks for the resolver file to be rebuilt at the next check().
    void dns_event();

    // ---- for tests

    // Where entries are read from (none: the kernel).
    void use_probe(std::unique_ptr<probe> p);
    // What the registry reads the kernel through (the router reads the
    // routing table there).
    probe const& get_probe() const { return *probe_; }
    void set_timing(timing const& t) { timing_ = t; }
    // Events queued and not popped yet.
    std::size_t queued();

private:
    void queue(data* entry, std::uint32_t events);
    // Takes the entry out of the map, drops its events and unregisters its
    // record; the entry waits in deleted_ for the next pop_events.
    void remove(registry::iterator it);
    void run(std::string const& command);
    void configure_loopback(data& e, bool force);
    void configure_other(data& e);
    // Stops the device's DHCP client through its pid file, waiting for its
    // end; true when one was running.
    bool stop_dhcp_client(data const& e);
    void lan_power(data const& e, bool on);
    void close_signaler();

    arena& arena_;
    process commands_;
    int event_socket_ = -1;
    std::unique_ptr<probe> own_probe_;   // none: the kernel
    probe const* probe_;
    registry registry_;
    std::list<event_record> queue_;
    std::vector<std::unique_ptr<data>> deleted_;   // freed at the next pop_events
    bool rebuild_resolver_ = false;
    timing timing_;
    lum::os::mutex lock_;
};

}  // namespace qv::zel::interface
