/*
 * Joins a primary and a secondary tunnel into one group and decides which of them should be
 * connected. EvaluateRedundancy asks ChangeTunnelConnectionLevel whether the choice has changed,
 * and SetRequestedConnectionLevel then hands each tunnel its level. The decision rests on
 * primary_active_, came_up_ and two start times taken from the manager's clock, which
 * NotifyTunnelUp and NotifyTunnelDown also adjust. Loading, saving and most supervision calls are
 * passed to both tunnels, the primary first.
 */
#include "qv/zel/ipsec/tunnel_group.h"

#include <iostream>

#include "qv/reporters.h"
#include "qv/zel/arena.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/ipsec/manager.h"
#include "qv/zel/ipsec/records.h"

namespace qv::zel::ipsec {

namespace {

// Scales hold_timeout, which is kept in minutes; the reconnect and exclusive timeouts are compared
// with uptime seconds directly.
constexpr unsigned long SECONDS_PER_MINUTE = 60;
constexpr int SECONDARY = 1;

std::string Key(char const* stem, int g) { return std::string("ipsec-conf-tun-") + stem + std::to_string(g); }

}  // namespace

TunnelGroup::TunnelGroup(Manager& m, arena& a, int index)
    : manager_(m),
      index_(index),
      selector_(a.config, Key("selector-", index), ""),
      old_physical_(a.config, Key("physical-", index) + "-1", ""),
      primary_(*this, a, index, 0),
      secondary_(*this, a, index, SECONDARY) {
    // The tunnels' constructors do not fill in the display name, so it is done here, once the
    // group is complete enough to supply its label.
    primary_.CopyToEntry();
    secondary_.CopyToEntry();
}

IPSecTunnel* TunnelGroup::GetIPSecTunnel(int n) {
    return n == 0 ? &primary_ : n == SECONDARY ? &secondary_ : nullptr;
}

IPSecTunnel const* TunnelGroup::GetIPSecTunnel(int n) const {
    return n == 0 ? &primary_ : n == SECONDARY ? &secondary_ : nullptr;
}

// A selector record without 'l' marks the older layout, in which the group had no label and the
// second physical layer had a record of its own. In that case the group takes the primary's label
// and the secondary is built from the primary.
void TunnelGroup::Update(arena& a) {
    bool has_label = false;
    ReadRecord(selector_, 'l', [&](char k, char const* v) {
        switch (k) {
        case 'e': exclusive_timeout = static_cast<unsigned long>(Number(v)); break;
        case 'h': hold_timeout = static_cast<unsigned long>(Number(v)); break;
        case 'r': reconnect_timeout = static_cast<unsigned long>(Number(v)); break;
        case 'p': Manager::ConvertRedundancyModelMode(Number(v), model); break;
        case 'l':
            label_ = v;
            has_label = true;
            break;
        default: break;
        }
    });
    // Both tunnels must be loaded before the conversion below, which reads the primary's label and
    // settings and the secondary's remote host.
    primary_.Update(a);
    secondary_.Update(a);
    if (!has_label) {
        label_ = primary_.label;
        lum::tcpip::address hop;
        int type = NEXTHOP_GATEWAY, iface = NO_INTERFACE;
        ReadRecord(old_physical_, 0, [&](char k, char const* v) {
            if (k == 'n')
                hop = lum::tcpip::address(v);
            else if (k == 't')
                type = Number(v);
            else if (k == 'i')
                iface = Number(v);
        });
        if (iface != NO_INTERFACE) {
            // Cloning overwrites the secondary's remote host with the primary's, so it is saved
            // first, and Configure puts it back and stores it. With a primary labelled "Office"
            // the new secondary is "Office2".
            std::string const host = secondary_.physical.RemoteHost();
            secondary_.CloneConfiguration(primary_, primary_.label + "2");
            secondary_.physical.Configure(iface, static_cast<NextHopTypeEnum>(type), hop,
                                          host.c_str());
        }
    }
    // Repeated after the tunnels' own updates because the group label, the secondary's settings or
    // a valid flag may have changed since.
    primary_.CopyToEntry();
    secondary_.CopyToEntry();
}

void TunnelGroup::Finalise() {
    primary_.Finalise();
    secondary_.Finalise();
    // Writing 'l' is what keeps the next Update from converting again, so the older physical
    // record can be emptied below.
    selector_.formatted_set("p=%d;r=%lu;e=%lu;h=%lu;l=%s", static_cast<int>(model),
                            reconnect_timeout, exclusive_timeout, hold_timeout, label_.c_str());
    old_physical_.set("");
}

// Withdraws validity from a tunnel whose interface the registry does not accept. It does not
// restore the flag if the interface returns, and the change stays in memory until Finalise.
void TunnelGroup::EvaluateValid(arena& a) {
    for (IPSecTunnel* t : {&primary_, &secondary_})
        if (t->valid && !a.interface_registry.validate_interface(t->physical.iface)) {
            t->valid = false;
            t->CopyToEntry();
        }
}

void TunnelGroup::Enable(bool on) {
    primary_.Enable(on);
    secondary_.Enable(on);
}

IPSecTunnel* TunnelGroup::FindIPSecTunnel(std::string const& name, int& map) {
    for (IPSecTunnel* t : {&primary_, &secondary_})
        if (t->LabelMatches(name, map))
            return t;
    return nullptr;
}

// Both tunnels' display names begin with this label, so the entries are refreshed before the
// manager is restarted, which happens only if the text differs.
void TunnelGroup::Label(char const* text) {
    std::string const old = label_;
    label_ = text ? text : "";
    primary_.CopyToEntry();
    secondary_.CopyToEntry();
    if (label_ != old)
        manager_.Restart();
}

void TunnelGroup::Configure(std::string const& label, RedundancyModelMode m,
                            unsigned long reconnect, unsigned long exclusive, unsigned long hold) {
    // A mode outside the range falls back to primary preferred; the test relies on that being the
    // highest value of the enumeration.
    model = m > REDUNDANCY_PRIMARY_PREFERRED || m < 0 ? REDUNDANCY_PRIMARY_PREFERRED : m;
    reconnect_timeout = reconnect;
    exclusive_timeout = exclusive;
    hold_timeout = hold;
    RequestRestart();
    // Last, because a changed label restarts the manager, and the new mode, timeouts and restart
    // requests should be in place by then.
    Label(label.c_str());
}

void TunnelGroup::AppendConfig(arena& a, std::string& conf, std::string& secrets) const {
    primary_.AppendConfig(a, conf, secrets);
    secondary_.AppendConfig(a, conf, secrets);
}

void TunnelGroup::AppendInterfacesInUse(arena& a, std::list<std::string>& devices) const {
    for (IPSecTunnel const* t : {&primary_, &secondary_}) {
        if (!t->Enabled())
            continue;
        // Update replaces an unset interface through BackCompat, so finding one here is reported
        // as a failed assertion and the tunnel is skipped.
        if (t->physical.iface == UNSET_INTERFACE) {
            qv::__qv_assert_failed(__FILE__, __LINE__, "AppendInterfacesInUse");
            continue;
        }
        interface::data* e = a.interface_registry.find_interface(t->physical.iface);
        if (!e)
            continue;
        // The lock covers both the state and the device name, which are read together.
        lum::os::mutex_guard lock(e->lock);
        if (e->state != interface::UP)
            continue;
        // Both tunnels may use one interface, and the caller's list may already hold names, so
        // each device is added once.
        bool listed = false;
        for (auto const& d : devices)
            listed = listed || d == e->device_name;
        if (!listed)
            devices.push_back(e->device_name);
    }
}

// ---- supervision

void TunnelGroup::Start(arena& a) {
    RequestRestart();
    EvaluateValid(a);
}

void TunnelGroup::RequestRestart() {
    primary_.RequestRestart();
    secondary_.RequestRestart();
}

void TunnelGroup::ClearRestart() {
    primary_.ClearRestart();
    secondary_.ClearRestart();
}

bool TunnelGroup::GroupActive(arena& a) const {
    return primary_.TunnelActive(a) || secondary_.TunnelActive(a);
}

void TunnelGroup::EvaluateRedundancy(arena& a, bool force) {
    // The change test comes first so that it runs even when force is set: it also moves the timers
    // and the active choice.
    if (Enabled() && (ChangeTunnelConnectionLevel(a) || force))
        SetRequestedConnectionLevel();
}

bool TunnelGroup::Usable(arena& a, IPSecTunnel const& t) const {
    return t.TunnelActive(a) && a.interface_registry.validate_interface(t.physical.iface);
}

// Counts from the moment the secondary connected: with a hold of 5 minutes and a connection at
// 1000, it holds up to and including 1300. While the secondary is down it is true just for the
// first minutes after boot. A timeout of 0 has its own meaning, which callers test separately.
bool TunnelGroup::WithinHold() const {
    unsigned long const since = secondary_.connected_since;   // 0: counted from boot
    return manager_.Now() - since <= hold_timeout * SECONDS_PER_MINUTE;
}

void TunnelGroup::Log(char const* text) const {
    std::cout << "IPSEC: " << label_ << ":" << text << std::endl;
}

void TunnelGroup::MakeActive(bool primary) {
    primary_active_ = primary;
    reconnect_timer_ = manager_.Now();
    came_up_ = false;
}

// Returns true when the tunnels need new levels, which is not the same as a switch: in primary
// preferred mode the standby's level may change alone. Each call may also move timers, so it is
// not a pure query.
bool TunnelGroup::ChangeTunnelConnectionLevel(arena& a) {
    unsigned long const now = manager_.Now();
    if (primary_.RestartRequested()) {
        bool const was = primary_active_;
        MakeActive(true);
        primary_start_ = now;
        // With the primary already chosen its level need not change, so the restart is just
        // logged.
        if (was) {
            Log(" the primary tunnel is restarting");
            return false;
        }
        return true;
    }
    IPSecTunnel& active = GetActive();
    IPSecTunnel& other = primary_active_ ? secondary_ : primary_;
    if (model != REDUNDANCY_PRIMARY_PREFERRED) {
        // An active tunnel that cannot run is replaced at once, without waiting for the reconnect
        // timeout.
        if (!active.TunnelActive(a) && Usable(a, other)) {
            MakeActive(!primary_active_);
            Log(primary_active_ ? " using the primary tunnel" : " using the secondary tunnel");
            return true;
        }
        if (active.TunnelActive(a) && active.Connected()) {
            // A connected primary is kept. A connected secondary is kept for good when the hold is
            // 0, else until it ends: with 10 minutes and a connection at 100, the primary is
            // chosen after 700.
            if (primary_active_ || hold_timeout == 0 || WithinHold())
                return false;
            MakeActive(true);
            Log(" secondary hold timeout, returning to the primary tunnel");
            return true;
        }
        // Reached when the active tunnel is not connected, so came_up_ means it was up and has
        // been lost. The group then goes back to the primary; if that was the active one, it just
        // gets a fresh wait.
        if (model == REDUNDANCY_ROTATE_RETURN && came_up_ && Usable(a, primary_)) {
            bool const was = primary_active_;
            MakeActive(true);
            if (was)
                return false;
            Log(" returning to the primary tunnel");
            return true;
        }
        if (now - reconnect_timer_ <= reconnect_timeout)
            return false;
        // Reset before the other tunnel is tested, so if that one is unusable the next try comes a
        // full timeout later.
        reconnect_timer_ = now;
        came_up_ = false;
        if (!Usable(a, other))
            return false;
        primary_active_ = !primary_active_;
        Log(primary_active_ ? " rotating to the primary tunnel" : " rotating to the secondary tunnel");
        return true;
    }
    if (primary_active_ && primary_.Connected())
        return false;
    // A standby primary that has completed phase 1 is reachable again, so it takes over from the
    // secondary.
    if (primary_.Phase1Up() || primary_.Connected()) {
        if (primary_active_)
            return false;
        primary_active_ = true;
        primary_start_ = now;
        Log(" the primary tunnel is starting phase 2 ");
        return true;
    }
    // The primary has exclusive_timeout seconds to itself before the secondary joins; started at
    // 100 with a timeout of 30, it gives way at 131, or at once if it cannot run.
    if (secondary_.TunnelActive(a) &&
        (now - primary_start_ > exclusive_timeout || !primary_.TunnelActive(a))) {
        bool const was = primary_active_;
        if (was) {
            primary_active_ = false;
            Log(" the secondary tunnel is starting");
        }
        // These returns mirror the standby level in SetRequestedConnectionLevel. During the hold
        // the primary belongs at LEVEL_NONE, so any other level calls for a change; afterwards it
        // belongs at phase 1, so LEVEL_NONE does.
        if (hold_timeout != 0 && WithinHold())
            return primary_.RequestedLevel() != LEVEL_NONE || was;
        if (primary_.RequestedLevel() != LEVEL_NONE)
            return was;
        Log(" the primary tunnel is starting phase 1");
        return true;
    }
    if (primary_active_)
        return false;
    primary_active_ = true;
    primary_start_ = now;
    Log(" the primary tunnel is starting");
    return true;
}

void TunnelGroup::SetRequestedConnectionLevel() {
    IPSecTunnel& active = GetActive();
    IPSecTunnel& other = primary_active_ ? secondary_ : primary_;
    // The active tunnel is taken to full level and the standby to none. The exception is a standby
    // primary in primary preferred mode, which tries phase 1 once the hold is over, so that its
    // return can be noticed.
    active.SetRequestedConnectionLevel(LEVEL_FULL);
    if (model != REDUNDANCY_PRIMARY_PREFERRED || primary_active_)
        other.SetRequestedConnectionLevel(LEVEL_NONE);
    else
        other.SetRequestedConnectionLevel(hold_timeout != 0 && WithinHold() ? LEVEL_NONE
                                                                            : LEVEL_PHASE1);
}

void TunnelGroup::StartIPSec(arena& a, watchdog::thread_watch& watch, process& commands,
                             StartMap& starts, bool restarted, bool& reread_done) {
    primary_.StartIPSec(a, watch, commands, starts, restarted, reread_done);
    secondary_.StartIPSec(a, watch, commands, starts, restarted, reread_done);
}

void TunnelGroup::InterfaceEvent(interface::data const& entry, unsigned long events) {
    primary_.InterfaceEvent(entry, events);
    secondary_.InterfaceEvent(entry, events);
}

void TunnelGroup::UpdateConnectedStatusStart() {
    primary_.UpdateConnectedStatusStart();
    secondary_.UpdateConnectedStatusStart();
}

void TunnelGroup::UpdateConnectedStatusFinish(arena& a, bool& link_changed, bool& healthy) {
    primary_.UpdateConnectedStatusFinish(a, link_changed, healthy);
    secondary_.UpdateConnectedStatusFinish(a, link_changed, healthy);
}

void TunnelGroup::SetAllLinksDown(arena& a, bool& changed) {
    primary_.SetLinkDown(a, changed);
    secondary_.SetLinkDown(a, changed);
}

void TunnelGroup::NotifyTunnelUp(IPSecTunnel* t) {
    reconnect_timer_ = 0;
    // A standby that comes up does not count, as came_up_ describes the chosen tunnel.
    if (t == &GetActive())
        came_up_ = true;
}

// Restarts the wait whichever tunnel was lost, so a rotation comes a full reconnect timeout later.
void TunnelGroup::NotifyTunnelDown(IPSecTunnel*) { reconnect_timer_ = manager_.Now(); }

int TunnelGroup::Errored() const {
    if (!primary_.Enabled() && !secondary_.Enabled())
        return 0;
    return GetActive().Errored();
}

char const* TunnelGroup::StatusStr(bool short_form) const {
    struct row {
        char const* text;
        char const* short_text;
    };
    static row const down[] = {{"Not connected", "Down"},
                               {"Not connected (primary)", "Down (primary)"},
                               {"Not connected (secondary)", "Down (secondary)"},
                               {"Not connected (primary and secondary)",
                                "Down (primary and secondary)"}};
    static row const up[] = {{"Connected", "Up"},
                             {"Connected (primary)", "Up (primary)"},
                             {"Connected (secondary)", "Up (secondary)"},
                             {"Connected (secondary connected, primary standby)",
                              "Up (secondary up, primary standby)"}};
    // Selects the row in either table, so their order must match: no secondary in use, primary
    // active, secondary active with the primary idle, and secondary active with the primary on
    // standby.
    int const n = !secondary_.Enabled()             ? 0
                  : primary_active_                 ? 1
                  : primary_.RequestedLevel() == 0 ? 2
                                                    : 3;
    row const& r = (Connected() ? up : down)[n];
    return short_form ? r.short_text : r.text;
}

void TunnelGroup::StatusLogging(std::ostream& out) const {
    out << "STATUS: IPSEC: " << label_ << ": state " << StatusStr(true);
    IPSecTunnel const& t = GetActive();
    if (t.Connected()) {
        std::string addresses;
        t.GetAllIPAddresses(addresses);
        unsigned long const now = manager_.Now();
        out << ", IP " << addresses << ", uptime " << now - t.connected_since << ", key uptime "
            << now - t.key_time;
    }
    out << "\n";
}

}  // namespace qv::zel::ipsec
