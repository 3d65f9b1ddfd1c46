// The settings and status of one PVC connection, and its five records:
//   "dsl-conn-<i>-params"      "z=%d;l=%s;p=%d;c=%d;s=%d;a=%d;b=%d;d=%d;q=%d;x=%d;t=%d;e=%d;u=%lu"
//   "dsl-conn-<i>-ip-conf"     "a=%d;m=%d;i=%s;s=%s;g=%s;d=%d"
//   "dsl-conn-<i>-ppp-user", "-ppp-pass", "-ppp-service"   whole values
// Read and changed under the manager's data lock.
#pragma once

#include <cstdint>
#include <string>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/tcpip/address.h"
#include "qv/zel/dsl/connection_monitor.h"
#include "qv/zel/rate_limit.h"

namespace qv::zel::dsl {

enum connection_types : int { pppoa = 0, pppoe = 1, mer = 2, ipoa = 3, bridged = 4 };
enum service_categories : int { ubr = 0, ubr_with_pcr = 1, cbr = 2, nrt_vbr = 3, rt_vbr = 4 };
enum connection_states : int { conn_down = 0, conn_connecting = 1, conn_connected = 2 };

inline constexpr int default_vpi = 8;
inline constexpr int default_vci = 35;
inline constexpr int largest_vpi = 255;
inline constexpr int smallest_vci = 32;
inline constexpr int largest_vci = 65535;
inline constexpr int largest_pcr = 255000;
inline constexpr int largest_mbs = 1000000;
// The label stands ahead of the numbers in the params record: this many
// characters leave room for every number at its widest.
inline constexpr std::size_t longest_label = 32;

// The service category's name in the module's document.
char const* category_name(int category);

struct connection_data {
    connection_data(lum::configs::agent& agent, int index);
    connection_data(connection_data const&) = delete;
    connection_data& operator=(connection_data const&) = delete;

    // Reads the records (keys in any order, unknown keys ignored), then
    // applies the bounds.
    void update();
    // The records take the keys of `index` and are written, with the
    // bounds applied (and those of writing: VPI and VCI).
    void finalise(int index);
    // False, the label unchanged, for a text holding ';' or longer than
    // the params record can hold whole.
    bool set_label(std::string const& text);
    // The PCR, SCR and MBS rules; with `writing` also VPI and VCI.
    void apply_bounds(bool writing);

    // ---- settings
    bool enabled = false;
    std::string label;
    int vpi = default_vpi;
    int vci = default_vci;
    int category = ubr;
    int pcr = 0;
    int scr = 0;
    int mbs = 0;
    bool qos = false;
    int slot;                       // preferred interface slot, 0 to 7
    int type = pppoe;               // connection_types
    int encapsulation = 0;          // 0 LLC, else VC multiplexing
    lum::configs::element params;
    lum::configs::element ppp_user;
    lum::configs::element ppp_password;
    lum::configs::element ppp_service;
    int authentication = 0;         // 0 auto, 1 PAP, 2 CHAP, 3 MSCHAP
    int mer_mode = 1;               // 0 static, else DHCP
    lum::tcpip::address mer_address, mer_netmask, mer_gateway;
    bool use_dns = true;
    ConnectionMonitor monitor;      // its time-out is key u of params
    lum::configs::element ip_conf;

    // ---- status
    int state = conn_down;          // connection_states
    std::uint32_t connect_time = 0;   // uptime second it was established
    std::uint32_t total_uptime = 0;   // seconds connected before this one
    Counter64BitSetFrom32Bit rx_bytes, rx_packets, tx_bytes, tx_packets;
};

}  // namespace qv::zel::dsl
