// One IPsec tunnel: its settings and records, its physical layer, its
// traffic maps, and the state the supervision keeps of it.
#pragma once

#include <map>
#include <string>

#include "lum/configs/element.h"
#include "lum/tcpip/address.h"
#include "qv/zel/interface/types.h"
#include "qv/zel/ipsec/types.h"

namespace lum::web {
class request;
}
namespace qv::zel {
class arena;
class process;
namespace interface {
class data;
}
namespace watchdog {
class thread_watch;
}
}  // namespace qv::zel

namespace qv::zel::ipsec {

class Manager;
class TunnelGroup;

// The start map: the text of each "ipsec auto --up" command to the
// process group running it.
using StartMap = std::map<std::string, int>;

class TrafficMap {
public:
    void CloneConfiguration(TrafficMap const& other);
    bool TrafficMapActive(arena& a) const;
    // The interface a local type 0, 1 or 5 selector follows; null for others
    // or when the registry has none.
    interface::data* FindAssociatedInterface(arena& a) const;

    // Supervision.
    void Check(Manager& m, bool connected, int startup, StartMap& starts);
    void MarkRequestedLinkUp(std::string const& name, unsigned long now);
    void MarkRequestedLinkDown(unsigned long now);
    void UpdateConnectedStatusStart() { seen = false; }
    void UpdateConnectedStatusLinkUp(int sa, bool& new_key);
    bool UpdateConnectedStatusFinish();
    bool EvaluateInterfaceEvent(interface::data const& entry, unsigned long events) const;

    bool enabled = false;
    int local_type = 0;
    lum::tcpip::address local_address;
    int local_prefix = -1;
    int remote_type = 2;
    lum::tcpip::address remote_address;
    int remote_prefix = -1;

    std::string requested_name;   // the name it was last added under
    bool seen = false;            // this cycle
    bool up = false;              // last cycle
    int last_sa = -1;
    int attempts = 0;
    unsigned long attempt_time = 0;   // uptime seconds
};

class PhysicalLayerConfiguration {
public:
    PhysicalLayerConfiguration(lum::configs::agent& agent, std::string const& key);

    void Configure(int iface, NextHopTypeEnum type, lum::tcpip::address& nexthop,
                   char const* remote_host);
    void UpdateConfigure(int iface, NextHopTypeEnum type, lum::tcpip::address& nexthop);
    void CloneConfiguration(PhysicalLayerConfiguration const& other);
    void Invalidate();
    std::string const& RemoteHost() const { return remote_host_; }
    void ReadRemoteHost();
    void BackCompat(arena& a);
    bool IsRouteToRemoteUp(arena& a) const;

    int iface = NO_INTERFACE;
    int nexthop_type = NEXTHOP_GATEWAY;
    lum::tcpip::address nexthop;

private:
    std::string remote_host_;
    lum::configs::element record_;   // "ipsec-conf-tun-rem-hst-<suffix>"
};

class IPSecTunnel {
public:
    IPSecTunnel(TunnelGroup& group, arena& a, int group_index, int secondary);
    ~IPSecTunnel();
    IPSecTunnel(IPSecTunnel const&) = delete;
    IPSecTunnel& operator=(IPSecTunnel const&) = delete;

    void Update(arena& a);
    void Finalise();
    void CloneConfiguration(IPSecTunnel const& other, std::string const& label);
    std::string GroupLabel() const;
    std::string ConnectionName(int map) const;
    bool LabelMatches(std::string const& name, int& map) const;
    void Validate() { valid = true; }
    void Enable(bool on);
    bool Enabled() const { return valid && enabled; }
    void Label(char const* text);
    std::string const& Label() const { return label; }
    int Secondary() const { return secondary_; }
    TunnelGroup& Group() const { return group_; }
    interface::data* Entry() const { return entry_; }
    // The display name and active flag of the interface entry.
    void CopyToEntry();

    // The identity records, written when the page changes them.
    void SetLocalId(std::string const& text);
    void SetRemoteId(std::string const& text);
    void SetPsk(std::string const& text);
    std::string const& LocalId() const { return local_id_; }
    std::string const& RemoteId() const { return remote_id_; }
    std::string const& Psk() const { return psk_; }

    // The files.
    bool TunnelActive(arena& a) const;
    // Empty when the tunnel may be written; else why not (one line).
    std::string Unwritable() const;
    void AppendConfig(arena& a, std::string& conf, std::string& secrets) const;

    // Supervision.
    void StartIPSec(arena& a, watchdog::thread_watch& watch, process& commands,
                    StartMap& starts, bool restarted, bool& reread_done);
    void InterfaceEvent(interface::data const& entry, unsigned long events);
    void SetRequestedConnectionLevel(ConnectionLevel level);
    ConnectionLevel RequestedLevel() const { return level_; }
    void UpdateConnectedStatusStart();
    void UpdateConnectedStatusMarkPhase1AsUp(arena& a, int sa);
    void UpdateConnectedStatusMarkPhase2AsUp(arena& a, int map, int sa);
    void UpdateConnectedStatusFinish(arena& a, bool& link_changed, bool& healthy);
    void SetLinkUp(arena& a, bool& changed);
    void SetLinkDown(arena& a, bool& changed);
    int Errored() const;
    void GetAllIPAddresses(std::string& out) const;
    bool Connected() const { return connected_since != 0; }
    bool Phase1Up() const { return phase1_up_; }
    void RequestRestart() { restart_ = true; }
    void ClearRestart() { restart_ = false; }
    bool RestartRequested() const { return restart_; }

    // The web handlers' tunnel items (after the tunnel selection).
    static void WebGetIPSecTunnel(lum::web::request& r, IPSecTunnel* t, int argc,
                                  char const** argv);
    static void WebSetIPSecTunnel(lum::web::request& r, int argc, char const** argv, arena& a,
                                  IPSecTunnel* t);

    // Settings.
    std::string label;
    bool valid = false;
    bool enabled = false;
    int p1_auth = AUTH_PSK;
    int p2_auth = 0;
    int startup = STARTUP_START;
    bool aggressive = false;
    bool pfs = false;
    std::string pfs_group;
    int ike_lifetime = 60;     // minutes
    int key_lifetime = 480;    // minutes
    bool dpd = true;
    bool clear_route = false;
    int dpd_delay = 0;         // seconds, 0: 30
    int dpd_timeout = 0;       // seconds, 0: 120
    std::string ike_cipher = "aes";
    std::string ike_hash = "sha1";
    std::string ike_group = "modp1024";
    std::string esp_cipher = "aes";
    std::string esp_hash = "sha1";
    bool rekey = true;
    int rekey_margin = 10;     // minutes
    int rekey_fuzz = 100;      // per cent
    int mode = MODE_TUNNEL;
    std::string cert;
    bool common_cert = false;
    int local_protocol = 17;
    int local_port = 1701;
    int remote_protocol = 17;
    int remote_port = 1701;
    std::string xauth_user;
    std::string xauth_pass;
    PhysicalLayerConfiguration physical;
    TrafficMap maps[MAPS];

    // Supervision state, in uptime seconds.
    unsigned long connected_since = 0;   // 0 while down
    unsigned long key_time = 0;          // 0 while down
    int attempts = 0;                    // of the main connection's "--up"
    unsigned long attempt_time = 0;

private:
    void ReadStatusFile(arena& a, int map);

    TunnelGroup& group_;
    int const secondary_;
    interface::data* entry_ = nullptr;   // the registry's, 7 + g + 4 s

    ConnectionLevel level_ = LEVEL_NONE;
    bool level_changed_ = false;
    bool restart_ = false;
    int last_ike_sa_ = -1;
    bool phase1_seen_ = false;
    bool phase1_up_ = false;
    bool phase1_changed_ = false;
    bool link_changed_ = false;

    std::string local_id_, remote_id_, psk_;
    lum::configs::element lcl_, rem_, params_, params2_, xauth_, trafmap_;
    lum::configs::element lcl_id_, rem_id_, psk_record_;

    friend class TrafficMap;
};

}  // namespace qv::zel::ipsec
