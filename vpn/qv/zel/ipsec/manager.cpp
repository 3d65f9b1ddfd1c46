/*
 * Owns the tunnel groups and the settings common to them, and keeps the firewall's opening for
 * IPsec in step with those settings. The constructor builds the groups, joins their interface
 * entries under one aggregate and registers the access rules, which the destructor takes back.
 * Update reads the global record and updates the groups; Finalise writes the record back and has
 * validity evaluated. Both hold the manager's lock throughout and end by setting up the firewall.
 */
#include "qv/zel/ipsec/manager.h"

#include "qv/zel/arena.h"
#include "qv/zel/firewall/manager.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/ipsec/records.h"

namespace qv::zel::ipsec {

namespace {

constexpr int UDP = 17, ESP = 50;
constexpr int IKE_PORT = 500, NAT_T_PORT = 4500, ANY_PORT = 0;

}  // namespace

Manager::Manager(arena& a)
    : arena_(a), globals_(a.config, "ipsec-globals", ""), access_(a.config, "IPsec VPN") {
    aggregate_.name = "Any IPsec";
    aggregate_.pattern = "ipsec+";
    aggregate_.id = AGGREGATE_ID;
    pluto_checked_ = good_status_ = Now();
    for (int g = 0; g < GROUPS; ++g) {
        TunnelGroup& group = groups_.emplace_back(*this, a, g);
        for (int n = 0; n < 2; ++n)
            if (interface::data* e = group.GetIPSecTunnel(n)->Entry()) {
                // The entry receives a pointer to a member of this manager, so the manager must
                // stay where it is while entries refer to it.
                lum::os::mutex_guard lock(e->lock);
                e->aggregate = &aggregate_;
                aggregate_.members.push_back(e);
            }
    }
    a.firewall.register_service_access(&access_);
}

Manager::~Manager() { arena_.firewall.unregister_service_access(&access_); }

TunnelGroup* Manager::GetTunnelGroup(int n) {
    if (n < 0 || n >= GROUPS)
        return nullptr;
    auto i = groups_.begin();
    std::advance(i, n);
    return &*i;
}

TunnelGroup const* Manager::GetTunnelGroup(int n) const {
    return const_cast<Manager*>(this)->GetTunnelGroup(n);
}

IPSecTunnel* Manager::FindTunnel(std::string const& name, int& map) const {
    if (name.empty())
        return nullptr;
    for (TunnelGroup& g : const_cast<std::list<TunnelGroup>&>(groups_))
        if (IPSecTunnel* t = g.FindIPSecTunnel(name, map))
            return t;
    return nullptr;
}

bool Manager::ConvertRedundancyModelMode(int mode, RedundancyModelMode& out) {
    if (!ValidateRedundancyModelMode(mode))
        return false;
    // On an invalid mode out keeps its old value.
    out = static_cast<RedundancyModelMode>(mode);
    return true;
}

void Manager::ReadGlobals() {
    // A key that does not come up leaves its field as it was. Finalise writes the same letters, so
    // change both together.
    ReadRecord(globals_, 0, [&](char k, char const* v) {
        switch (k) {
        case 'e': enable_ = Flag(v); break;
        case 't': nat_t_ = Flag(v); break;
        case 'k': keepalive_ = Number(v); break;
        case 'm': mtu_ = Number(v); break;
        default: break;
        }
    });
}

void Manager::Update() {
    lum::os::mutex_guard lock(lock_);
    ReadGlobals();
    for (TunnelGroup& g : groups_)
        g.Update(arena_);
    SetUpFirewall();
}

void Manager::Finalise() {
    lum::os::mutex_guard lock(lock_);
    for (TunnelGroup& g : groups_)
        g.Finalise();
    globals_.formatted_set("e=%d;t=%d;k=%d;m=%d", enable_ ? 1 : 0, nat_t_ ? 1 : 0, keepalive_, mtu_);
    EvaluateValid();
    SetUpFirewall();
}

void Manager::EvaluateValid() {
    for (TunnelGroup& g : groups_)
        g.EvaluateValid(arena_);
}

void Manager::SetUpFirewall() {
    if (enable_) {
        // Built from nothing each time, so that the NAT-T port does not linger after nat_t_ is
        // switched off.
        access_.clear_setup();
        access_.add_rule(UDP, IKE_PORT);
        // ESP is an IP protocol of its own and has no ports.
        access_.add_rule(ESP, ANY_PORT);
        if (nat_t_)
            access_.add_rule(UDP, NAT_T_PORT);
    }
    access_.set_active(enable_);
}

}  // namespace qv::zel::ipsec
