// A tunnel group: a primary and a secondary tunnel under one label, and
// the redundancy model that picks which of them carries the traffic.
#pragma once

#include <list>
#include <ostream>
#include <string>

#include "lum/configs/element.h"
#include "qv/zel/ipsec/tunnel.h"

namespace qv::zel::ipsec {

// Holds both tunnels by value and steers through one flag, primary_active_: GetActive turns it
// into a tunnel, and Connected looks at that tunnel alone. Valid and Enabled are wider and are
// satisfied by either tunnel, so a group can be valid while its active tunnel is not. The web
// handlers read the model and the three timeouts directly but hand new values over together
// through Configure.
class TunnelGroup {
public:
    TunnelGroup(Manager& m, arena& a, int index);
    TunnelGroup(TunnelGroup const&) = delete;
    TunnelGroup& operator=(TunnelGroup const&) = delete;

    void Update(arena& a);
    void Finalise();
    void EvaluateValid(arena& a);
    bool Valid() const { return primary_.valid || secondary_.valid; }
    bool Enabled() const { return primary_.Enabled() || secondary_.Enabled(); }
    void Enable(bool on);
    IPSecTunnel* GetIPSecTunnel(int n);
    IPSecTunnel const* GetIPSecTunnel(int n) const;
    // The reference follows primary_active_ at the moment of the call. Fetch it again after
    // anything that may switch tunnels, or the old one is still being used.
    IPSecTunnel& GetActive() { return primary_active_ ? primary_ : secondary_; }
    IPSecTunnel const& GetActive() const { return primary_active_ ? primary_ : secondary_; }
    bool PrimaryActive() const { return primary_active_; }
    IPSecTunnel* FindIPSecTunnel(std::string const& name, int& map);
    void Label(char const* text);
    std::string const& Label() const { return label_; }
    int Index() const { return index_; }
    Manager& Owner() const { return manager_; }
    void Configure(std::string const& label, RedundancyModelMode model, unsigned long reconnect,
                   unsigned long exclusive, unsigned long hold);

    // The files.
    void AppendConfig(arena& a, std::string& conf, std::string& secrets) const;
    void AppendInterfacesInUse(arena& a, std::list<std::string>& devices) const;

    // Supervision.
    void Start(arena& a);
    void EvaluateRedundancy(arena& a, bool force);
    bool ChangeTunnelConnectionLevel(arena& a);
    void SetRequestedConnectionLevel();
    void StartIPSec(arena& a, watchdog::thread_watch& watch, process& commands, StartMap& starts,
                    bool restarted, bool& reread_done);
    void InterfaceEvent(interface::data const& entry, unsigned long events);
    void UpdateConnectedStatusStart();
    void UpdateConnectedStatusFinish(arena& a, bool& link_changed, bool& healthy);
    void SetAllLinksDown(arena& a, bool& changed);
    bool GroupActive(arena& a) const;
    void NotifyTunnelUp(IPSecTunnel* t);
    void NotifyTunnelDown(IPSecTunnel* t);
    void RequestRestart();
    void ClearRestart();
    // A connected standby does not count: with the primary active and only the secondary up, this
    // is false.
    bool Connected() const { return GetActive().Connected(); }
    int Errored() const;
    char const* StatusStr(bool short_form) const;
    void StatusLogging(std::ostream& out) const;
    void Stop() {}

    RedundancyModelMode model = REDUNDANCY_PRIMARY_PREFERRED;
    unsigned long reconnect_timeout = 600;   // seconds
    unsigned long exclusive_timeout = 60;    // seconds
    unsigned long hold_timeout = 0;          // minutes, 0 none

private:
    bool Usable(arena& a, IPSecTunnel const& t) const;
    // The secondary has been connected for no more than the hold time.
    bool WithinHold() const;
    void Log(char const* text) const;
    void MakeActive(bool primary);

    // Members are built in the order they stand here, so the owner and the index are set before
    // the two tunnels are constructed. Keep them above primary_ and secondary_.
    Manager& manager_;
    int const index_;
    std::string label_;
    // True from the start, so GetActive gives the primary until something switches the group.
    bool primary_active_ = true;
    bool came_up_ = false;
    unsigned long reconnect_timer_ = 0;      // uptime of the last switch or loss
    unsigned long primary_start_ = 0;        // uptime
    lum::configs::element selector_;         // "ipsec-conf-tun-selector-<g>"
    lum::configs::element old_physical_;     // "ipsec-conf-tun-physical-<g>-1"
    // Part of the group itself, so pointers and references to either tunnel are good only as long
    // as the group lives.
    IPSecTunnel primary_;
    IPSecTunnel secondary_;
};

}  // namespace qv::zel::ipsec
