// The reload: the rule set, step by step, in the order the chains expect.
#include <list>

#include "qv/zel/arena.h"
#include "qv/zel/firewall/for_each_used.h"
#include "qv/zel/firewall/lookup.h"
#include "qv/zel/firewall/manager.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/shell_escape.h"
#include "qv/zel/watchdog.h"

namespace qv::zel::firewall {

namespace {

using interface::interface_class;

constexpr char const* iptables = "/bin/iptables";
// Takes the LAN device name from lan_device().
constexpr char const* flush_script = "/bin/sh /etc/iptables-gw %s";
constexpr char const* flush_connections = "conntrack -F";
constexpr unsigned long no_limit = 0;
constexpr bool same_group = false;
// Stored as the end of a single port, and as the target port of an entry that leaves the port
// alone.
constexpr int no_port = -1;

bool usable(lum::tcpip::address const& a) { return a.is_valid_and_nonzero(); }

bool up(interface::data const& e) { return e.state == interface::UP; }

std::string str(lum::tcpip::address const& a) { return a.get_address_str(); }

// 80 with -1 gives "80", and 80 with 90 gives "80:90", the range form of --sport and --dport. The
// --to option wants a dash instead, so execute_custom_nat() writes that range itself.
std::string port_text(int port, int end) {
    return end != no_port ? format_text("%d:%d", port, end) : format_text("%d", port);
}

// The addresses of an entry the firewall treats as its own there: the
// live address first, then the further ones, each valid and not 0.0.0.0.
std::vector<lum::tcpip::address> own_addresses(interface::data const& e) {
    std::vector<lum::tcpip::address> all;
    if (usable(e.live_address))
        all.push_back(e.live_address);
    for (auto const& a : e.further_addresses)
        if (usable(a))
            all.push_back(a);
    return all;
}

}  // namespace

// Only queues the command; during a reload nothing runs until the loop at the end of
// execute_firewall_rules().
void manager::add(std::string command) { rules_.push_back(std::move(command)); }

std::string manager::lan_device() {
    // The name is copied while the registry is locked, so the caller can use it after the lock is
    // gone. Without a LAN entry the name is eth0.
    lum::os::mutex_guard held(arena_.interface_registry.mutex());
    return lan_ ? lan_->device_name : std::string("eth0");
}

// Builds the whole command list first and then starts the commands in list order. lock_ is held
// throughout, and run_after_reload() takes the same lock, so the router's extra rules cannot land
// in the middle of a reload; they are appended to rules_, which the next reload clears.
void manager::execute_firewall_rules(watchdog::thread_watch* watch) {
    lum::os::mutex_guard g(lock_);
    // Raised before any work, while reloads_ rises only after the last command has been started,
    // so the two counters mark the beginning and the end of a reload.
    ++started_;
    // One snapshot for the steps that read pairs, filters, accesses and the MAC defaults, so a
    // change made meanwhile cannot split them. The port forwards, custom filters, MAC filters and
    // custom NAT entries are walked in data_ itself.
    settings_ = data_.copy_settings();
    rules_.clear();
    // Has to be first: the steps below only append with -A and neither create nor empty a chain,
    // so rules queued before the script would not start from its state.
    add(format_text(flush_script, lan_device().c_str()));
    execute_packet_tags();
    setup_nat_rules();
    setup_packet_inspection_rules();
    setup_vpn_forwards();
    execute_port_forwards();
    execute_packet_filters();
    execute_custom_filters();
    execute_mac_filters();
    execute_custom_nat();
    execute_dsl_rules();
    // The nat table is consulted only for the first packet of a connection, so known connections
    // would keep their old translation. Coming last, this also forgets connections made while the
    // rules were half built.
    add(flush_connections);
    for (auto const& command : rules_) {
        commands_.start(command.c_str(), no_limit, same_group);
        // Toggled after each command, so a long list shows progress all the way through; a caller
        // without a watch passes null.
        if (watch)
            watch->toggle();
    }
    ++reloads_;
}

// Appends the iptables options for the criteria set in present, each with a leading blank, so the
// result can follow a chain name directly. With present 68 (protocol and destination port),
// protocol 6, port 80 and end -1 it appends " -p 6 --dport 80". Present 64 alone gives the same
// text, because the port option brings the protocol with it.
void manager::build_match_string(packet_match& m, std::string& out) {
    auto& registry = arena_.interface_registry;
    lum::os::mutex_guard held(registry.mutex());
    if (m.has(MATCH_INPUT_INTERFACE))
        if (interface::data const* e = registry.find_interface(m.input_interface))
            out += " -i " + e->device_name;
    if (m.has(MATCH_OUTPUT_INTERFACE))
        if (interface::data const* e = registry.find_interface(m.output_interface))
            out += " -o " + e->device_name;
    // Remembers whether -p is already there, so that a rule with both a source and a destination
    // port gets it once.
    bool protocol_written = m.has(MATCH_PROTOCOL);
    if (protocol_written)
        out += format_text(" -p %d", m.protocol);
    // iptables knows port options only after a protocol that has ports
    auto protocol_for_ports = [&] {
        if (!protocol_written)
            out += format_text(" -p %d", m.protocol);
        protocol_written = true;
    };
    // The MAC is stored text taken over as it stands, unlike the numbers and formatted addresses
    // around it, so it is escaped before it joins a command line.
    if (m.has(MATCH_SOURCE_MAC))
        out += " -m mac --mac-source " + escape_shell_characters(m.source_mac);
    if (m.has(MATCH_SOURCE_ADDRESS)) {
        out += " -s " + str(m.source);
        // Without a prefix iptables takes the address as a single host.
        if (m.source_prefix != -1)
            out += format_text("/%d", m.source_prefix);
    }
    if (m.has(MATCH_SOURCE_PORT)) {
        protocol_for_ports();
        out += " --sport " + port_text(m.source_port, m.source_port_end);
    }
    if (m.has(MATCH_DESTINATION_ADDRESS)) {
        out += " -d " + str(m.destination);
        if (m.destination_prefix != -1)
            out += format_text("/%d", m.destination_prefix);
    }
    if (m.has(MATCH_DESTINATION_PORT)) {
        protocol_for_ports();
        out += " --dport " + port_text(m.destination_port, m.destination_port_end);
    }
}

// ---- 2: tags

void manager::execute_packet_tags() {
    auto& registry = arena_.interface_registry;
    lum::os::mutex_guard held(registry.mutex());
    auto tag = [&](interface::data const& e, std::string const& address, int mark) {
        // An empty address stands for everything that comes in on the device.
        if (!address.empty())
            add(format_text("%s -t mangle -A extredm -i %s -d %s -j MARK --set-mark %d", iptables,
                            e.device_name.c_str(), address.c_str(), mark));
        else
            add(format_text("%s -t mangle -A extredm -i %s -j MARK --set-mark %d", iptables,
                            e.device_name.c_str(), mark));
    };
    // Local and WAN members one by one.  The live address is tagged on
    // local members too: their packet filters redirect and drop by it.
    for (auto cls : {interface_class::local, interface_class::wan}) {
        // Members are numbered from 0, and the first null ends the class.
        for (int n = 0;; ++n) {
            interface::data const* e = get_class_interface(registry, cls, n);
            if (!e)
                break;
            if (!e->active || !up(*e))
                continue;
            // The order matters: MARK does not end the walk through the chain, so the later rule
            // for the address overwrites the general mark. The other way round, packets for the
            // unit's own address would lose their special mark.
            tag(*e, "", make_mark(false, e->id, false));
            if (usable(e->live_address))
                tag(*e, str(e->live_address), make_mark(false, e->id, true));
        }
    }
    // The other classes by class; the members of an aggregate share one
    // device pattern, so its first member found tags them all.
    std::list<interface::aggregate_interface*> marked;
    for (auto cls : {interface_class::vpn, interface_class::serial_ppp, interface_class::gre}) {
        int const c = static_cast<int>(cls);
        for (int n = 0;; ++n) {
            interface::data const* e = get_class_interface(registry, cls, n);
            if (!e)
                break;
            if (!e->active || !up(*e))
                continue;
            // An aggregate is noted only once a member that is active and up is found, so an idle
            // first member does not keep the others from being tagged. The addresses differ
            // between members and are tagged for each of them below.
            if (!e->aggregate || !has_aggregate(marked, e->aggregate)) {
                if (e->aggregate)
                    marked.push_back(e->aggregate);
                tag(*e, "", make_mark(true, c, false));
            }
            for (auto const& a : own_addresses(*e))
                tag(*e, str(a), make_mark(true, c, true));
        }
    }
}

// ---- 3: masquerading per pair

void manager::setup_nat_rules() {
    auto& registry = arena_.interface_registry;
    lum::os::mutex_guard held(registry.mutex());
    // Indexed by the pair's nat value. ACCEPT ends the chain without translating, so a pair
    // without NAT is not caught by a wider MASQUERADE rule further down.
    char const* const nat_or_not[] = {"ACCEPT", "MASQUERADE"};
    for (auto const& p : settings_.pairs) {
        if (p.local_id == interface::LAN)
            continue;
        interface::data const* local = registry.find_interface(p.local_id);
        interface::data const* wan = registry.find_interface(p.wan_id);
        // The local side must be up with a valid address, since the source network is worked out
        // from it.
        if (!local || !wan || !up(*local) || !local->live_address.is_valid())
            continue;
        lum::tcpip::address network;
        // Clears the host bits: a last octet of 17 under a mask octet of 240 gives 16.
        network.set_address(local->live_address.get_host_address() &
                            local->live_netmask.get_host_address());
        // An all-zero network, as from a zero netmask, names no particular source, so no rule is
        // written for it.
        if (!usable(network))
            continue;
        std::string const mask = local->live_netmask.get_address_str();
        add(format_text("%s -t nat -A POSTROUTING -s %s/%s -o %s -j %s", iptables, str(network).c_str(),
                        mask.c_str(), wan->device_name.c_str(), nat_or_not[p.nat]));
    }
    for (auto const& p : settings_.pairs) {
        if (p.local_id != interface::LAN)
            continue;
        interface::data const* wan = registry.find_interface(p.wan_id);
        if (!wan)
            continue;
        // The device underneath has its own state and may be up while the WAN interface itself is
        // not, so it is tested separately and gets its own rule.
        if (!wan->lower_device_name.empty() && wan->lower_state == interface::UP && p.nat)
            add(format_text("%s -t nat -A POSTROUTING -o %s -j MASQUERADE", iptables,
                            wan->lower_device_name.c_str()));
        if (up(*wan))
            add(format_text("%s -t nat -A POSTROUTING -o %s -j %s", iptables,
                            wan->device_name.c_str(), nat_or_not[p.nat]));
    }
}

// ---- 4, 5: forwarding between the interfaces

void manager::setup_packet_inspection_rules() {
    auto& registry = arena_.interface_registry;
    lum::os::mutex_guard held(registry.mutex());
    for (auto const& p : settings_.pairs) {
        interface::data const* local = registry.find_interface(p.local_id);
        interface::data const* wan = registry.find_interface(p.wan_id);
        if (!local || !wan)
            continue;
        // Names no outgoing device, so a local interface with several WAN pairs gets the same rule
        // repeated, which changes nothing.
        add(format_text("%s -A spi -i %s -j ACCEPT", iptables, local->device_name.c_str()));
        if (!p.block)
            add(format_text("%s -A spi -i %s -o %s -j ACCEPT", iptables, wan->device_name.c_str(),
                            local->device_name.c_str()));
    }
}

// These three classes are matched by their class mark, so one rule serves however many interfaces
// a class has. The marks come from execute_packet_tags().
void manager::setup_vpn_forwards() {
    for (auto cls : {interface_class::vpn, interface_class::serial_ppp, interface_class::gre})
        add(format_text("%s -A vpnfwds -m mark --mark %d/%d -j ACCEPT", iptables,
                        make_mark(true, static_cast<int>(cls), false), make_mark_mask(false)));
}

// ---- 6: port forwards

void manager::execute_port_forwards() {
    auto const input = [](port_forward const& f) { return f.match.input_interface; };
    for_each_used(data_.port_forwards, arena_.interface_registry, input,
                  [&](port_forward& f, interface::data* entry) {
        if (!entry)
            return;
        // An aggregate is served through its active members, a plain interface by itself. Their
        // state is not asked for here; one without a usable address drops out because
        // own_addresses() returns nothing.
        std::vector<interface::data*> serving;
        if (entry->aggregate) {
            for (interface::data* member : entry->aggregate->members)
                if (member->active)
                    serving.push_back(member);
        } else if (entry->active) {
            serving.push_back(entry);
        }
        bool const ports = has_ports(f.match.protocol);
        for (interface::data const* on : serving) {
            for (auto const& address : own_addresses(*on)) {
                // the forward keeps the address it served last, as stored
                packet_match& m = f.match;
                m.destination = address;
                m.set(MATCH_DESTINATION_ADDRESS, true);
                // iptables refuses a port option after a protocol without ports, and
                // build_match_string() goes by the bit alone.
                if (!ports)
                    m.set(MATCH_DESTINATION_PORT, false);
                if (!usable(m.source))
                    m.set(MATCH_SOURCE_ADDRESS, false);
                std::string rule = format_text("%s -t nat -A portfwd", iptables);
                build_match_string(m, rule);
                rule += " -j DNAT";
                rule += " --to " + str(f.target);
                // Without a target port DNAT leaves the packet's port unchanged.
                if (ports && f.target_port != no_port)
                    rule += format_text(":%d", f.target_port);
                add(rule);
                if (ports) {
                    // The filter table sees the packet after translation, so this rule needs the
                    // target's address and port. Forwarding 8080 to port 80 has --dport 8080 in
                    // the nat rule and --dport 80 here; with no target port the outside port or
                    // range is repeated.
                    std::string const port =
                        f.target_port != no_port
                            ? format_text("%d", f.target_port)
                            : port_text(m.destination_port, m.destination_port_end);
                    add(format_text("%s -A portfwf -p %d -i %s -d %s --dport %s -j ACCEPT",
                                    iptables, m.protocol, on->device_name.c_str(), str(f.target).c_str(),
                                    port.c_str()));
                } else {
                    add(format_text("%s -A portfwf -p %d -i %s -d %s -j ACCEPT", iptables,
                                    m.protocol, on->device_name.c_str(), str(f.target).c_str()));
                }
            }
        }
    });
}

// ---- 7: remote management and the daemons' service accesses

void manager::icmp_and_tcp_filters(filter_settings const& filter, int tag) {
    int const mask = make_mark_mask(false);
    if (filter.tcp_flag_check) {
        add(format_text("%s -A tcpflagsfwd -m mark --mark %d/%d -j tcpflags", iptables, tag, mask));
        add(format_text("%s -A tcpflagsin -m mark --mark %d/%d -j tcpflags", iptables, tag, mask));
    }
    if (filter.syn_flood_limit) {
        for (char const* chain : {"tcpflagsfwd", "tcpflagsin"}) {
            // RETURN lets through what is within the limit and the DROP behind it takes the rest,
            // so the two must stay in this order. Of nine SYNs arriving at once, eight use up the
            // burst and the ninth is dropped. The limit counts per rule, so each tag and chain has
            // its own allowance.
            add(format_text("%s -A %s -m mark --mark %d/%d -p tcp --syn -m limit --limit 5/s "
                            "--limit-burst 8 -j RETURN",
                            iptables, chain, tag, mask));
            add(format_text("%s -A %s -m mark --mark %d/%d -p tcp --syn -j DROP", iptables, chain,
                            tag, mask));
        }
    }
    if (filter.icmp_type_check) {
        add(format_text("%s -A icmptypesfwd -m mark --mark %d/%d -j icmptypes", iptables, tag,
                        mask));
        add(format_text("%s -A icmptypesin -m mark --mark %d/%d -j icmptypes", iptables, tag,
                        mask));
    }
    if (filter.echo_limit) {
        for (char const* chain : {"icmptypesfwd", "icmptypesin"}) {
            // The same pairing for echo requests: of six at once, five pass and the sixth is
            // dropped.
            add(format_text("%s -A %s -m mark --mark %d/%d -p icmp --icmp-type 8 -m limit "
                            "--limit 3/s --limit-burst 5 -j RETURN",
                            iptables, chain, tag, mask));
            add(format_text("%s -A %s -m mark --mark %d/%d -p icmp --icmp-type 8 -j DROP",
                            iptables, chain, tag, mask));
        }
    }
}

// Turns each packet filter into rules on the marks set by execute_packet_tags(), then adds the
// ports the daemons have asked for. The two marks have different uses: tag covers what comes in
// from the interface or class, own covers what is addressed to it, so a redirect does not touch
// traffic merely passing through.
void manager::execute_packet_filters() {
    auto& registry = arena_.interface_registry;
    lum::os::mutex_guard held(registry.mutex());
    int const any = make_mark_mask(false), own_mask = make_mark_mask(true);
    for (auto const& f : settings_.filters) {
        int tag = 0, own = 0;
        // A class needs no lookup, as its marks are given only to members that are active and up.
        if (f.by_class) {
            tag = make_mark(true, f.cls, false);
            own = make_mark(true, f.cls, true);
        } else {
            interface::data const* e = registry.find_interface(f.interface_id);
            if (!e || !e->active || !up(*e))
                continue;
            tag = make_mark(false, f.interface_id, false);
            own = make_mark(false, f.interface_id, true);
        }
        icmp_and_tcp_filters(f.settings, tag);
        bool const open = f.settings.default_policy == 0;
        for (int s = 0; s < REMOTE_SERVICE_COUNT; ++s) {
            auto const& service = f.settings.services[static_cast<std::size_t>(s)];
            auto const& kind = remote_service_kinds[static_cast<std::size_t>(s)];
            // An open filter still goes through every service, since a moved port needs its
            // redirect even when the service is not enabled by itself.
            if (!open && !service.enabled)
                continue;
            // SSH moved to 2222 gives a redirect from 2222 to 22, a drop for connections that
            // originally asked for 22, and, if the filter is not open, an accept for 22. The port
            // is written as it stands, so it must already lie in 1..65535.
            if (service.port != kind.standard_port) {
                add(format_text("%s -t nat -A extredir -p %d --dport %d -m mark --mark %d/%d -j "
                                "REDIRECT --to-ports %d",
                                iptables, kind.protocol, service.port, own, own_mask,
                                kind.standard_port));
                // The nat table refuses DROP: the standard port is closed
                // in the filter table, to connections that were meant for
                // it (a redirected one was meant for the configured port).
                add(format_text("%s -A extredir -p %d --dport %d -m mark --mark %d/%d -m conntrack "
                                "--ctorigdstport %d -j DROP",
                                iptables, kind.protocol, kind.standard_port, own, own_mask,
                                kind.standard_port));
            }
            // Uses the standard port even for a moved service, because the redirect has already
            // rewritten the packet when the filter table sees it.
            if (!open)
                add(format_text("%s -A extaccess -p %d --dport %d -m mark --mark %d/%d -j ACCEPT",
                                iptables, kind.protocol, kind.standard_port, tag, any));
        }
        // One accept for the whole tag makes rules per service, and the one for ping, unnecessary.
        if (open)
            add(format_text("%s -A extaccess -m mark --mark %d/%d -j ACCEPT", iptables, tag, any));
        else if (f.settings.ping)
            add(format_text("%s -A extaccess -m mark --mark %d/%d -p icmp -j ACCEPT", iptables,
                            tag, any));
    }
    auto open_rules = [&](service_access::view const& a, int tag) {
        for (auto const& r : a.rules) {
            // Only TCP and UDP rules carry a port; for other protocols r.port is not used.
            if (has_ports(r.protocol))
                add(format_text("%s -A extaccess -m mark --mark %d/%d -p %d --dport %d -j ACCEPT",
                                iptables, tag, any, r.protocol, r.port));
            else
                add(format_text("%s -A extaccess -m mark --mark %d/%d -p %d -j ACCEPT", iptables,
                                tag, any, r.protocol));
        }
    };
    for (auto const& a : settings_.accesses) {
        if (!a.active)
            continue;
        // WAN interfaces are chosen one by one and have to be active and up; classes are chosen as
        // a whole, with the array index serving as the class number in the mark.
        for (auto const& [id, on] : a.wans) {
            interface::data const* e = registry.find_interface(id);
            if (on && e && e->active && up(*e))
                open_rules(a, make_mark(false, id, false));
        }
        for (int c = 0; c < class_count; ++c)
            if (a.classes[static_cast<std::size_t>(c)])
                open_rules(a, make_mark(true, c, false));
    }
}

// ---- 8, 9: custom and MAC filters

void manager::execute_custom_filters() {
    for_each_used(data_.custom_filters, [&](custom_filter& f) {
        // Any chain value other than the first two falls to the forwarding chain.
        char const* chain = f.chain == custom_filter::TO_UNIT     ? "cfil_in"
                            : f.chain == custom_filter::FROM_UNIT ? "cfil_out"
                                                                  : "cfil_fwd";
        std::string rule = format_text("%s -A %s ", iptables, chain);
        build_match_string(f.match, rule);
        // The first matching rule decides, so the order in which for_each_used() hands out the
        // entries is their priority. Any action other than 0 drops.
        rule += f.action != 0 ? " -j DROP" : " -j ACCEPT";
        add(rule);
    });
}

void manager::execute_mac_filters() {
    // RETURN rather than ACCEPT: passing the MAC filter only hands the packet back to the calling
    // chain, where later rules can still refuse it.
    auto verdict = [](int action) { return action == mac_filter::drop ? "DROP" : "RETURN"; };
    for_each_used(data_.mac_filters, [&](mac_filter& f) {
        // Built once and used in both chains, as an entry has separate verdicts for traffic to the
        // unit and for forwarded traffic.
        std::string match;
        build_match_string(f.match, match);
        add(format_text("%s -A macfilters %s -j %s", iptables, match.c_str(), verdict(f.to_unit)));
        add(format_text("%s -A macfilters_fwd %s -j %s", iptables, match.c_str(),
                        verdict(f.forwarded)));
    });
    std::string const lan = lan_device();
    // The defaults match everything from the LAN device, so they must follow the listed entries or
    // those would never be reached.
    add(format_text("%s -A macfilters -i %s -j %s", iptables, lan.c_str(),
                    verdict(settings_.mac.to_unit)));
    add(format_text("%s -A macfilters_fwd -i %s -j %s", iptables, lan.c_str(),
                    verdict(settings_.mac.forwarded)));
}

// ---- 10: custom NAT

void manager::execute_custom_nat() {
    auto& registry = arena_.interface_registry;
    auto const target_interface = [](custom_nat const& n) { return n.target_interface; };
    for_each_used(data_.custom_nats, registry, target_interface,
                  [&](custom_nat& n, interface::data const* t) {
        std::string target;
        bool const by_interface = n.target_interface != interface::NONE;
        if (by_interface) {
            // Refuses only DOWN, whereas up() asks for UP.
            if (!t || t->state == interface::DOWN || !usable(t->live_address))
                return;
            target = t->live_address.get_address_str();
        } else {
            if (!usable(n.target))
                return;
            target = n.target.get_address_str();
        }
        bool const target_port = n.target_port != no_port;
        if (n.action == custom_nat::SOURCE_NAT || n.action == custom_nat::DESTINATION_NAT) {
            std::string to = target;
            // Builds first address, last address, then ports: from A to B with ports 8000 to 8010
            // becomes "A-B:8000-8010". An interface target is a single address, so target_end
            // counts only for a fixed one.
            if (!by_interface && usable(n.target_end))
                to += "-" + str(n.target_end);
            if (target_port) {
                to += format_text(":%d", n.target_port);
                if (n.target_port_end != no_port)
                    to += format_text("-%d", n.target_port_end);
            }
            if (n.action == custom_nat::SOURCE_NAT) {
                std::string rule = format_text("%s -t nat -A cnat_post ", iptables);
                build_match_string(n.match, rule);
                add(rule + " -j SNAT --to " + to);
                return;
            }
            char const* chain = n.chain == custom_nat::LOCAL ? "cnat_out" : "cnat_pre";
            if (n.drop_direct) {
                // Traffic sent to the target itself, not translated to it.
                // The nat table refuses DROP: this goes in the filter
                // table's chain of the same name, which sees the
                // connection's original destination.
                std::string rule = format_text("%s -A %s", iptables, chain);
                // --dport needs a protocol before it, so -p is written for a target port even when
                // the match does not ask for one.
                if (n.match.has(MATCH_PROTOCOL) || target_port)
                    rule += format_text(" -p %d", n.match.protocol);
                rule += " -d " + target;
                std::string ports;
                if (target_port)
                    ports = port_text(n.target_port, n.target_port_end);
                if (target_port)
                    rule += " --dport " + ports;
                // After translation both kinds of traffic carry the target as destination. Only
                // the connection's original destination tells them apart, so without this test the
                // rule would also drop the translated connections.
                rule += " -m conntrack --ctorigdst " + target;
                if (target_port)
                    rule += " --ctorigdstport " + ports;
                add(rule + " -j DROP");
            }
            std::string rule = format_text("%s -t nat -A %s ", iptables, chain);
            build_match_string(n.match, rule);
            add(rule + " -j DNAT --to " + to);
            return;
        }
        // one-to-one
        std::string device;
        // One-to-one uses only the input interface and the destination of the match. If no device
        // is found the name stays empty, and the formats below leave out -i and -o.
        if (n.match.has(MATCH_INPUT_INTERFACE))
            if (interface::data const* e = registry.find_interface(n.match.input_interface))
                device = e->device_name;
        std::string const destination = n.match.destination.get_address_str();
        // Two mirrored rules: what arrives for the outside address goes to the target, and what
        // the target sends leaves under the outside address. The input device of the first is
        // therefore the output device of the second.
        add(format_text("%s -t nat -A cnat_pre %s%s -d %s -j DNAT --to %s", iptables,
                        device.empty() ? "" : "-i ", device.c_str(), destination.c_str(),
                        target.c_str()));
        add(format_text("%s -t nat -A cnat_post %s%s -s %s -j SNAT --to %s", iptables,
                        device.empty() ? "" : "-o ", device.c_str(), target.c_str(),
                        destination.c_str()));
    });
}

// ---- 11: the DSL module's traffic

namespace {
// The unit's and the module's ends of the internal link.
constexpr char const* dsl_unit_side = "10.255.255.254";
constexpr char const* dsl_module_side = "10.255.255.253";
constexpr char const* dsl_internal_device = "veth0.c";
}  // namespace

bool manager::dsl_module_present() const { return arena_.dsl != nullptr; }

void manager::execute_dsl_rules() {
    // Only the module may fetch its image (TFTP) and send its log; no one
    // else reaches either service, and the internal link forwards nothing.
    bool const module = dsl_module_present();
    if (module) {
        // The accepts must precede the drops below, which match the same ports from any sender.
        add(format_text("%s -A dsl_in -p udp --dport 69 -d %s -s %s -j ACCEPT", iptables,
                        dsl_unit_side, dsl_module_side));
        add(format_text("%s -A dsl_in -p udp --dport 10514 -d %s -s %s -j ACCEPT", iptables,
                        dsl_unit_side, dsl_module_side));
    }
    // Written with or without a module, so both ports stay closed when there is none.
    add(format_text("%s -A dsl_in -p udp --dport 69 -j DROP", iptables));
    add(format_text("%s -A dsl_in -p udp --dport 10514 -j DROP", iptables));
    if (module) {
        // Traffic to the module gets the unit's end of the link as its source, so the module
        // answers to an address on that link.
        add(format_text("%s -t nat -A dsl_post -d %s -j SNAT --to %s", iptables, dsl_module_side,
                        dsl_unit_side));
        // One rule for each direction, as a forwarded packet may leave by the internal device or
        // come in from it.
        add(format_text("%s -A dsl_fwd -o %s -j DROP", iptables, dsl_internal_device));
        add(format_text("%s -A dsl_fwd -i %s -j DROP", iptables, dsl_internal_device));
    }
}

}  // namespace qv::zel::firewall
