/*
 * Keeps one tunnel's settings in step between memory, the stored records and the interface
 * registry. Update reads the records into the fields, where each value is tagged with a letter,
 * and Finalise writes the fields back under the same letters, so the two must change together. The
 * remote host, the identities and the pre-shared key have records of their own, written when they
 * are set and not by Finalise. The connection names are built from the group's label and the
 * tunnel's, and CopyToEntry has to follow a change of either one. Changes that the supervision
 * must act on leave restart_ set or call the manager's Restart.
 */
#include "qv/zel/ipsec/tunnel.h"

#include <cstdlib>

#include "qv/zel/arena.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/ipsec/manager.h"
#include "qv/zel/ipsec/records.h"

namespace qv::zel::ipsec {

namespace {

// Forms the tail of the record keys: group 2 gives "2" for its primary tunnel and "2-1" for its
// secondary. Stored settings are found by these keys, so another format would leave existing
// records unread.
std::string Suffix(int g, int s) {
    return s == 0 ? std::to_string(g) : std::to_string(g) + "-" + std::to_string(s);
}

std::string Key(char const* stem, int g, int s) {
    return std::string("ipsec-conf-tun-") + stem + "-" + Suffix(g, s);
}

// Labels count from one while groups count from zero: group 0 gives "IPsec-1" and "IPsec-1-1".
std::string DefaultLabel(int g, int s) {
    return s == 0 ? "IPsec-" + std::to_string(g + 1) : "IPsec-" + std::to_string(g + 1) + "-1";
}

char const* Address(lum::tcpip::address const& a) {
    static thread_local std::string text;
    text = a.is_valid() ? a.get_address_str() : "0.0.0.0";
    return text.c_str();
}

}  // namespace

// ---- traffic maps

void TrafficMap::CloneConfiguration(TrafficMap const& o) {
    // Just the configured selector is copied. The name last requested, the up and seen flags and
    // the attempt counters describe the running connection of the map that holds them, so they
    // stay.
    enabled = o.enabled;
    local_type = o.local_type;
    local_address = o.local_address;
    local_prefix = o.local_prefix;
    remote_type = o.remote_type;
    remote_address = o.remote_address;
    remote_prefix = o.remote_prefix;
}

// ---- the physical layer

PhysicalLayerConfiguration::PhysicalLayerConfiguration(lum::configs::agent& agent,
                                                       std::string const& key)
    : record_(agent, key, "") {}

// The remote host goes to its record at once, with null stored as empty text. The interface and
// next hop change in memory and reach the "lcl" record when the tunnel's Finalise runs.
void PhysicalLayerConfiguration::Configure(int id, NextHopTypeEnum type,
                                           lum::tcpip::address& hop, char const* remote_host) {
    iface = id;
    nexthop_type = type;
    nexthop = hop;
    remote_host_ = remote_host ? remote_host : "";
    record_.set(remote_host_.c_str());
}

// Used while loading, so it leaves the remote host and its record alone. A stored type of 0 is
// taken as NEXTHOP_GATEWAY.
void PhysicalLayerConfiguration::UpdateConfigure(int id, NextHopTypeEnum type,
                                                 lum::tcpip::address& hop) {
    iface = id;
    nexthop_type = type == 0 ? NEXTHOP_GATEWAY : type;
    nexthop = hop;
}

// Copies in memory; record_ is not touched here, and Configure is the call that also stores a
// host.
void PhysicalLayerConfiguration::CloneConfiguration(PhysicalLayerConfiguration const& o) {
    iface = o.iface;
    nexthop_type = o.nexthop_type;
    nexthop = o.nexthop;
    remote_host_ = o.remote_host_;
}

// NO_INTERFACE is a definite choice of none, unlike UNSET_INTERFACE, so BackCompat will not
// replace it with a default later.
void PhysicalLayerConfiguration::Invalidate() {
    iface = NO_INTERFACE;
    remote_host_.clear();
    record_.set("");
}

void PhysicalLayerConfiguration::ReadRemoteHost() { remote_host_ = record_.peek(); }

// Picks an interface for a record that named none: cellular if the registry accepts it, else the
// WAN port, else the LAN, which is taken without a check. Any other value, NO_INTERFACE included,
// is kept.
void PhysicalLayerConfiguration::BackCompat(arena& a) {
    if (iface != UNSET_INTERFACE)
        return;
    auto& registry = a.interface_registry;
    iface = registry.validate_interface(interface::CELLULAR)   ? interface::CELLULAR
            : registry.validate_interface(interface::WAN_PORT) ? interface::WAN_PORT
                                                               : interface::LAN;
}

// ---- the tunnel

IPSecTunnel::IPSecTunnel(TunnelGroup& group, arena& a, int g, int s)
    : label(DefaultLabel(g, s)),
      physical(a.config, Key("rem-hst", g, s)),
      group_(group),
      secondary_(s),
      lcl_(a.config, Key("lcl", g, s), ""),
      rem_(a.config, Key("rem", g, s), ""),
      params_(a.config, Key("params", g, s), ""),
      params2_(a.config, Key("params2", g, s), ""),
      xauth_(a.config, Key("xauth", g, s), ""),
      trafmap_(a.config, Key("trafmap", g, s), ""),
      lcl_id_(a.config, Key("lcl-id", g, s), ""),
      rem_id_(a.config, Key("rem-id", g, s), ""),
      psk_record_(a.config, Key("psk", g, s), "") {
    // Maps start disabled, and the first is switched on here, so a tunnel whose "lcl" record has
    // no 'e' still has one selector.
    maps[0].enabled = true;
    // Primaries take the first four ids and secondaries the next four: with a first id of 7, group
    // 2 gets 9 and 13. A group index of 4 would collide with the secondary of group 0.
    int const id = interface::IPSEC_FIRST + g + 4 * s;
    entry_ = a.interface_registry.register_interface(id, "IPsec", "ipsec+",
                                                     interface::interface_class::vpn, false);
    if (entry_) {
        lum::os::mutex_guard lock(entry_->lock);
        entry_->externally_managed = true;
        entry_->further_addresses.resize(FURTHER_ADDRESSES);
    }
}

// The registry is reached through the group and its manager, so both, and the arena, must still
// exist when a tunnel is destroyed.
IPSecTunnel::~IPSecTunnel() {
    if (entry_)
        group_.Owner().Arena().interface_registry.delete_interface(static_cast<int>(entry_->id));
}

std::string IPSecTunnel::GroupLabel() const { return group_.Label() + "_" + label; }

// Empty text means that the map has no connection. Transport mode has a single one, "_TM0",
// whatever the map's enabled flag says; tunnel mode names each enabled map, such as
// "Office_IPsec-1_TM2".
std::string IPSecTunnel::ConnectionName(int map) const {
    if (map < 0 || map >= MAPS)
        return "";
    if (mode == MODE_TRANSPORT)
        return map == 0 ? GroupLabel() + "_TM0" : "";
    return maps[map].enabled ? GroupLabel() + "_TM" + std::to_string(map) : "";
}

// Sets map to the matching index, or to -1 when the name is the tunnel's own without a map suffix;
// on false map is unchanged. Empty names are refused first because ConnectionName returns empty
// text for a disabled map, which would otherwise match.
bool IPSecTunnel::LabelMatches(std::string const& name, int& map) const {
    if (!Enabled() || name.empty())
        return false;
    int const names = mode == MODE_TRANSPORT ? 1 : MAPS;
    for (int i = 0; i < names; ++i)
        if (name == ConnectionName(i)) {
            map = i;
            return true;
        }
    if (name == GroupLabel()) {
        map = -1;
        return true;
    }
    return false;
}

void IPSecTunnel::Enable(bool on) {
    enabled = on;
    restart_ = true;
}

// The entry is refreshed in any case, but the manager restarts only when the text differs, since
// the connection names contain the label. Null counts as empty.
void IPSecTunnel::Label(char const* text) {
    std::string const old = label;
    label = text ? text : "";
    CopyToEntry();
    if (label != old)
        group_.Owner().Restart();
}

// The entry belongs to the registry, so it is written under its own lock. Its active flag follows
// valid alone, so a valid tunnel that is disabled still shows as active.
void IPSecTunnel::CopyToEntry() {
    if (!entry_)
        return;
    lum::os::mutex_guard lock(entry_->lock);
    entry_->display_name = GroupLabel();
    entry_->active = valid;
}

void IPSecTunnel::SetLocalId(std::string const& text) {
    local_id_ = text;
    lcl_id_.set(text.c_str());
}

void IPSecTunnel::SetRemoteId(std::string const& text) {
    remote_id_ = text;
    rem_id_.set(text.c_str());
}

void IPSecTunnel::SetPsk(std::string const& text) {
    psk_ = text;
    psk_record_.set(text.c_str());
}

// Loads the records over the present values: a letter missing from a record generally leaves its
// field as it was. The interface is the exception, being unset first so that BackCompat can tell
// at the end whether 'o' was stored.
void IPSecTunnel::Update(arena& a) {
    physical.iface = UNSET_INTERFACE;
    int nexthop_type = NEXTHOP_GATEWAY;
    lum::tcpip::address nexthop = physical.nexthop;
    ReadRecord(lcl_, 0, [&](char k, char const* v) {
        switch (k) {
        case 'e': maps[0].enabled = Flag(v); break;
        case 'g': nexthop = lum::tcpip::address(v); break;
        // Prefixes are read as signed because -1 is their default.
        case 'm': maps[0].local_prefix = Signed(v); break;
        case 'n': nexthop_type = Number(v); break;
        case 'o': physical.iface = Number(v); break;
        case 'p': local_protocol = Number(v); break;
        case 'r': local_port = Number(v); break;
        case 's': maps[0].local_type = Number(v); break;
        case 'v': maps[0].local_address = lum::tcpip::address(v); break;
        default: break;
        }
    });
    ReadRecord(rem_, 0, [&](char k, char const* v) {
        switch (k) {
        case 'd': maps[0].remote_type = Number(v); break;
        case 'm': maps[0].remote_prefix = Signed(v); break;
        case 'p': remote_protocol = Number(v); break;
        case 'r': remote_port = Number(v); break;
        case 's': maps[0].remote_address = lum::tcpip::address(v); break;
        default: break;
        }
    });
    bool older_route = false, has_older_route = false;
    ReadRecord(params_, 0, [&](char k, char const* v) {
        switch (k) {
        case 'v': valid = Flag(v); break;
        case 'e': enabled = Flag(v); break;
        case 'u': p1_auth = Number(v); break;
        case 'w': p2_auth = Number(v); break;
        case 's': startup = Number(v); break;
        case 'a': aggressive = Flag(v); break;
        case 'p': pfs = Flag(v); break;
        case 'i': ike_lifetime = Number(v); break;
        case 'k': key_lifetime = Number(v); break;
        case 'l': dpd = Flag(v); break;
        case 'q': clear_route = Flag(v); break;
        case 'd': dpd_delay = Number(v); break;
        case 't': dpd_timeout = Number(v); break;
        case 'b': ike_cipher = Cut(v, ALGORITHM_MAX); break;
        case 'c': ike_hash = Cut(v, ALGORITHM_MAX); break;
        case 'f': ike_group = Cut(v, ALGORITHM_MAX); break;
        case 'g': esp_cipher = Cut(v, ALGORITHM_MAX); break;
        case 'h': esp_hash = Cut(v, ALGORITHM_MAX); break;
        case 'j': pfs_group = Cut(v, ALGORITHM_MAX); break;
        case 'm':
            has_older_route = true;
            older_route = Flag(v);
            break;
        default: break;
        }
    });
    // The letter 'm' is still read but Finalise writes 'q' instead, so it disappears at the next
    // save. When present it overrides 'q', and it counts only if startup is not STARTUP_START. The
    // decision waits until the whole record is read because 's' may come after 'm'.
    if (has_older_route)
        clear_route = startup != STARTUP_START && older_route;
    physical.UpdateConfigure(physical.iface, static_cast<NextHopTypeEnum>(nexthop_type), nexthop);
    ReadRecord(params2_, 0, [&](char k, char const* v) {
        switch (k) {
        case 'l': label = v; break;
        case 'r': rekey = Flag(v); break;
        case 'm': rekey_margin = Number(v); break;
        case 'f': rekey_fuzz = Number(v); break;
        case 'o': mode = Number(v); break;
        case 'c': cert = Cut(v, CERT_NAME_MAX); break;
        case 'a': common_cert = Flag(v); break;
        default: break;
        }
    });
    // The password is the last field Finalise writes, and its letter is the one given to
    // ReadRecord; keep the two in step.
    ReadRecord(xauth_, 'p', [&](char k, char const* v) {
        if (k == 'u')
            xauth_user = v;
        else if (k == 'p')
            xauth_pass = v;
    });
    // Letters a to g belong to map 1 and l to r to map 2, with h to k ignored. Subtracting the
    // first letter gives a common field number: 'n' - 'l' is 2, the local address of map 2.
    ReadRecord(trafmap_, 0, [&](char k, char const* v) {
        if (k < 'a' || k > 'r' || (k > 'g' && k < 'l'))
            return;
        TrafficMap& m = maps[k <= 'g' ? 1 : 2];
        switch (k <= 'g' ? k - 'a' : k - 'l') {
        case 0: m.enabled = Flag(v); break;
        case 1: m.local_type = Number(v); break;
        case 2: m.local_address = lum::tcpip::address(v); break;
        case 3: m.local_prefix = Signed(v); break;
        case 4: m.remote_type = Number(v); break;
        case 5: m.remote_address = lum::tcpip::address(v); break;
        case 6: m.remote_prefix = Signed(v); break;
        default: break;
        }
    });
    local_id_ = lcl_id_.peek();
    remote_id_ = rem_id_.peek();
    psk_ = psk_record_.peek();
    physical.ReadRemoteHost();
    if (dpd_delay < 0)
        dpd_delay = 0;
    if (dpd_timeout < 0)
        dpd_timeout = 0;
    // Both 0 mean the files' defaults (30 s and 120 s): DPD stays as stored.
    CopyToEntry();
    // A stored remote host makes the tunnel valid even if 'v' was 0. The group's Update calls
    // CopyToEntry again afterwards, which takes this to the entry.
    if (!physical.RemoteHost().empty())
        valid = true;
    physical.BackCompat(a);
    restart_ = true;
}

void IPSecTunnel::Finalise() {
    auto b = [](bool on) { return on ? 1 : 0; };
    // Copied into a string because the same call below uses Address again, which would overwrite
    // the shared buffer.
    std::string hop = Address(physical.nexthop);
    lcl_.formatted_set("o=%d;n=%d;s=%d;p=%d;r=%d;g=%s;v=%s;m=%d;e=%d", physical.iface,
                       physical.nexthop_type, maps[0].local_type, local_protocol, local_port,
                       hop.c_str(), Address(maps[0].local_address), maps[0].local_prefix,
                       b(maps[0].enabled));
    rem_.formatted_set("d=%d;p=%d;r=%d;s=%s;m=%d", maps[0].remote_type, remote_protocol,
                       remote_port, Address(maps[0].remote_address), maps[0].remote_prefix);
    params_.formatted_set(
        "v=%d;e=%d;u=%d;w=%d;s=%d;a=%d;p=%d;i=%d;k=%d;l=%d;q=%d;d=%d;t=%d;b=%s;c=%s;f=%s;g=%s;"
        "h=%s;j=%s",
        b(valid), b(enabled), p1_auth, p2_auth, startup, b(aggressive), b(pfs), ike_lifetime,
        key_lifetime, b(dpd), b(clear_route), dpd_delay, dpd_timeout, ike_cipher.c_str(),
        ike_hash.c_str(), ike_group.c_str(), esp_cipher.c_str(), esp_hash.c_str(),
        pfs_group.c_str());
    params2_.formatted_set("l=%s;r=%d;m=%d;f=%d;o=%d;c=%s;a=%d", label.c_str(), b(rekey),
                           rekey_margin, rekey_fuzz, mode, cert.c_str(), b(common_cert));
    xauth_.formatted_set("u=%s;p=%s", xauth_user.c_str(), xauth_pass.c_str());
    std::string const l1 = Address(maps[1].local_address), r1 = Address(maps[1].remote_address);
    std::string const l2 = Address(maps[2].local_address), r2 = Address(maps[2].remote_address);
    trafmap_.formatted_set(
        "a=%d;b=%d;c=%s;d=%d;e=%d;f=%s;g=%d;l=%d;m=%d;n=%s;o=%d;p=%d;q=%s;r=%d",
        b(maps[1].enabled), maps[1].local_type, l1.c_str(), maps[1].local_prefix,
        maps[1].remote_type, r1.c_str(), maps[1].remote_prefix, b(maps[2].enabled),
        maps[2].local_type, l2.c_str(), maps[2].local_prefix, maps[2].remote_type, r2.c_str(),
        maps[2].remote_prefix);
    CopyToEntry();
}

// Copies the settings under a new label, without writing any record. The connection times,
// attempts, requested level and restart flag are left alone, as are the group and the registry
// entry, so the target keeps its own identity.
void IPSecTunnel::CloneConfiguration(IPSecTunnel const& o, std::string const& new_label) {
    label = new_label;
    valid = o.valid;
    enabled = o.enabled;
    p1_auth = o.p1_auth;
    p2_auth = o.p2_auth;
    startup = o.startup;
    aggressive = o.aggressive;
    ike_lifetime = o.ike_lifetime;
    key_lifetime = o.key_lifetime;
    pfs = o.pfs;
    pfs_group = o.pfs_group;
    dpd = o.dpd;
    dpd_delay = o.dpd_delay;
    dpd_timeout = o.dpd_timeout;
    clear_route = o.clear_route;
    local_protocol = o.local_protocol;
    local_port = o.local_port;
    remote_protocol = o.remote_protocol;
    remote_port = o.remote_port;
    ike_cipher = o.ike_cipher;
    ike_hash = o.ike_hash;
    ike_group = o.ike_group;
    esp_cipher = o.esp_cipher;
    esp_hash = o.esp_hash;
    rekey = o.rekey;
    rekey_margin = o.rekey_margin;
    rekey_fuzz = o.rekey_fuzz;
    mode = o.mode;
    cert = o.cert;
    common_cert = o.common_cert;
    local_id_ = o.local_id_;
    remote_id_ = o.remote_id_;
    psk_ = o.psk_;
    xauth_user = o.xauth_user;
    xauth_pass = o.xauth_pass;
    for (int i = 0; i < MAPS; ++i)
        maps[i].CloneConfiguration(o.maps[i]);
    physical.CloneConfiguration(o.physical);
    CopyToEntry();
}

}  // namespace qv::zel::ipsec
