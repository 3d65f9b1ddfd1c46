// The DNP3 endpoint's settings: "dnp3-os-config" and the four masters'
// "dnp3-os-mast-<n>".  Settings are used as read: no range is enforced.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/os/mutex.h"
#include "lum/tcpip/address.h"

namespace qv::zel::dnp3 {

enum modes : int { off = 0, tcp_and_udp = 1, connect_out = 2, udp_only = 3 };

inline constexpr int master_count = 4;
inline constexpr unsigned short default_port = 20000;

// One master's settings.
struct master_settings {
    // Unsolicited, with a valid non-zero IP address.
    bool persistent() const { return unsolicited && address.is_valid_and_nonzero(); }

    bool in_use = false;           // stored and shown; not read here
    lum::tcpip::address address;   // IP and port; invalid: none
    unsigned short dnp3_address = 1;
    bool unsolicited = false;
};

// The outstation's settings as plain values.  The thread serves with a
// copy of them taken at each restart, so what the pages change reaches
// it only then.
struct outstation_settings {
    // The persistent masters in master order (their channel numbers).
    std::vector<master_settings> persistent_masters() const;

    int mode = off;
    unsigned short address = 10;
    unsigned short default_master = 1;
    bool use_loopback = false;
    lum::tcpip::address listen;   // any address; only the port is stored
    bool masters_only = false;
    int link_status_period = 30;  // seconds
    int confirm_timeout = 30;     // seconds
    int confirm_resends = 3;
    bool unsolicited_default = false;
    bool use_local_time = true;
    std::array<master_settings, master_count> masters;
};

// The settings with their records "dnp3-os-config" and "dnp3-os-mast-<n>".
// The web thread changes them and a save reads them on its own thread:
// both hold lock() meanwhile, as update and finalise do.
class endpoint_data : public outstation_settings {
public:
    explicit endpoint_data(lum::configs::agent& agent);
    endpoint_data(endpoint_data const&) = delete;
    endpoint_data& operator=(endpoint_data const&) = delete;

    // The record, then the four masters.
    void update();
    void finalise();
    // The values as they are now.
    outstation_settings copy() const;
    lum::os::mutex& lock() const { return lock_; }

    lum::configs::element element;
    std::vector<std::unique_ptr<lum::configs::element>> master_elements;

private:
    mutable lum::os::mutex lock_{false};
};

}  // namespace qv::zel::dnp3
