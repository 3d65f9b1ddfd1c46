// One entry of the interface registry: a link's names, class, configured
// settings, live state as last read from the kernel, learned name servers
// and domain, and 64-bit traffic totals.  Its settings are stored in the
// record "iface-<display name>" as "m=%d;d=%d;i=%s;n=%s;g=%s;t=%d".
//
// Fields are plain: owners and readers on other threads change and read
// them as the registry's users always have; an owner that posts events
// or changes the state does it under `lock`, which an evaluation holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/os/mutex.h"
#include "lum/tcpip/address.h"
#include "qv/zel/interface/probe.h"
#include "qv/zel/interface/types.h"
#include "qv/zel/rate_limit.h"

namespace qv::zel::interface {

class aggregate_interface;

class data {
public:
    // Registers the record with an empty default.  A key another entry
    // already holds stays with that entry: this one's settings then live
    // in memory only (record_stored() is false).
    data(interfaces id, char const* display_name, char const* device_name, interface_class cls,
         bool configurable, lum::configs::agent& agent, probe const& counters = kernel());
    ~data();
    data(data const&) = delete;
    data& operator=(data const&) = delete;

    // Reads the record: "d" always, "m", "i", "n", "g" and "t" only when
    // the entry is user-configurable.
    void update();
    // Writes the record from the settings.
    void finalise();
    // 0 not active, 1 up, 2 down.
    int service_state() const;
    // Refreshes the totals from the kernel's counters, only while up.
    void UpdateCounters();
    // Whether the store holds this entry's record.
    bool record_stored() const;
    // Where the counters are read from.
    void use_probe(probe const& counters) { probe_ = &counters; }

    interfaces id;
    std::string display_name;
    std::string device_name;
    std::string lower_device_name;       // the device beneath the link, set by its owner
    interface_class cls;
    bool externally_managed = false;     // its owner keeps the state and posts events
    std::uint32_t pending_events = 0;    // posted by that owner, taken by the next evaluation
    aggregate_interface* aggregate = nullptr;
    // Switched by its owner while the monitor and the pages read it.
    std::atomic<bool> active{true};
    bool route_by_device = false;        // routes name the device, never a gateway
    bool configurable;                   // the stored mode, addresses and MTU apply
    bool owner_configured = false;       // its owner writes the settings, applied as stored ones
    std::uint32_t mode = MODE_OFF;       // modes
    lum::tcpip::address address;
    lum::tcpip::address netmask;         // 255.255.255.0
    lum::tcpip::address gateway;         // or the peer of a point-to-point link
    std::uint32_t mtu = 1500;
    std::uint32_t applied_mtu = 0;       // last set on the device
    bool point_to_point = false;         // configured with a peer ("dstaddr"), not a netmask
    mac_address configured_mac{};        // all zero: keep the device's own
    bool use_dns = true;                 // list the learned servers while up
    lum::configs::element record;
    std::uint32_t applied_mode = MODE_OFF;
    std::uint32_t state = DOWN;
    std::uint32_t lower_state = DOWN;
    mac_address live_mac{};
    lum::tcpip::address live_address;
    lum::tcpip::address live_netmask;
    lum::tcpip::address live_gateway;
    lum::tcpip::address dns_servers[2];  // learned by the DHCP client
    std::vector<lum::tcpip::address> further_addresses;   // kept by the owner
    lum::tcpip::address lower_address;
    lum::tcpip::address lower_gateway;
    std::string domain;                  // learned by the DHCP client
    bool in_error = false;               // applied mode not off, and down or unaddressed
    Counter64BitSetFrom32Bit rx_packets, tx_packets, rx_bytes, tx_bytes;
    lum::os::mutex lock;

private:
    probe const* probe_;   // not owned; the registry's, or the kernel
};

}  // namespace qv::zel::interface
