// The IPsec manager's enumerations and fixed values.
#pragma once

namespace qv::zel::ipsec {

// How a group picks between its primary and secondary tunnel.
enum RedundancyModelMode : int {
    REDUNDANCY_ROTATE = 0,             // to the other tunnel when the active one stays down
    REDUNDANCY_ROTATE_RETURN = 1,      // also back to the primary when a tunnel that came up drops
    REDUNDANCY_PRIMARY_PREFERRED = 2,  // the primary, the secondary while it does not reach phase 1
};

// How far a tunnel is brought up.
enum ConnectionLevel : int {
    LEVEL_NONE = 0,     // its connections deleted
    LEVEL_PHASE1 = 1,   // the main connection only, which probes the peer
    LEVEL_FULL = 2,     // the traffic-map connections too
};

// 1: the daemon brings the tunnel up itself; anything else: never "--up".
enum StartupAction : int { STARTUP_START = 1 };

enum NextHopTypeEnum : int {
    NEXTHOP_GATEWAY = 1,   // the physical interface's gateway
    NEXTHOP_ADDRESS = 2,   // the tunnel's next-hop address
};

enum AuthMode : int { AUTH_PSK = 0, AUTH_RSA = 1, AUTH_RSA_STORE = 2 };
constexpr int XAUTH_CLIENT = 1;   // phase 2 authentication
enum TunnelMode : int { MODE_TUNNEL = 0, MODE_TRANSPORT = 1 };

constexpr int GROUPS = 4;
constexpr int MAPS = 3;
constexpr int NO_INTERFACE = 50;      // the physical interface "none"
constexpr int UNSET_INTERFACE = 51;   // a record without one, until BackCompat
constexpr int AGGREGATE_ID = 7;
constexpr int FURTHER_ADDRESSES = 4;

// Cuts of the texts, so that every record fits its 196 characters.
constexpr int LABEL_MAX = 10;
constexpr int ID_MAX = 140;
constexpr int PSK_MAX = 96;
constexpr int XAUTH_MAX = 80;
constexpr int ALGORITHM_MAX = 16;
constexpr int CERT_NAME_MAX = 64;

// Supervision.
constexpr unsigned long PLUTO_CHECK_SECONDS = 600;
constexpr unsigned long INCONSISTENT_SECONDS = 1800;
constexpr int UP_ATTEMPTS = 14;
constexpr unsigned long UP_PAUSE_SECONDS = 600;
constexpr unsigned long STATUS_FILE_WAIT_US = 250000;
constexpr unsigned START_COMMAND_SIZE = 128;   // the start map's key buffer

}  // namespace qv::zel::ipsec
