// The router's records: default routes, static, policy and QoS routes, and
// the shaping settings.  Addresses are read as dotted quads only (they are
// written so; a host name would be looked up at every read).
#include <algorithm>
#include <cstdlib>
#include <string>

#include "qv/zel/firewall/record_text.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/router/data.h"
#include "qv/zel/router/default_route.h"

namespace qv::zel::router {

using firewall::format_text;
using firewall::read_address;
using firewall::read_flag;
using firewall::read_number;
using firewall::read_settings;

namespace {

constexpr int old_any_ipsec = interface::IPSEC_FIRST;   // stored by old units
constexpr std::uint32_t brevo_first = 5000;
constexpr std::uint32_t brevo_last = 5999;

int flag(bool b) { return b ? 1 : 0; }
bool usable(lum::tcpip::address const& a) { return a.is_valid_and_nonzero(); }
std::string text(lum::tcpip::address const& a) { return a.get_address_str(); }

// Index 0 has the key without a number, "router-conf"; index 1 has "router-conf-1".
std::string default_key(int index) {
    return index == 0 ? std::string("router-conf") : format_text("router-conf-%d", index);
}

std::string static_key(int index) { return format_text("static-route-%d", index); }

bool contiguous(unsigned long mask) {
    bool zero_seen = false;
    for (int bit = 31; bit >= 0; --bit) {
        bool const one = (mask >> bit) & 1UL;
        if (one && zero_seen)
            return false;
        zero_seen = zero_seen || !one;
    }
    return true;
}

// The checks policy and QoS routes share, in their order, on the criteria
// that are on: 1 source address, 2 source ports, 3 destination address,
// 4 destination ports; 0 when all pass.
int match_fault(firewall::packet_match const& m) {
    using namespace firewall;
    // A criterion that is off is not looked at, so a leftover address or port in it does no harm.
    // The first fault found decides the number.
    if (m.has(MATCH_SOURCE_ADDRESS) && !usable(m.source))
        return 1;
    if (m.has(MATCH_SOURCE_PORT) && !ports_pass(m.source_port, m.source_port_end))
        return 2;
    if (m.has(MATCH_DESTINATION_ADDRESS) && !usable(m.destination))
        return 3;
    if (m.has(MATCH_DESTINATION_PORT) && !ports_pass(m.destination_port, m.destination_port_end))
        return 4;
    return 0;
}

}  // namespace

// Codes 5000 to 5999, both ends included, give DSL_FIRST; 4999 and 6000 give CELLULAR.
int builtin_primary_interface(std::uint32_t product_code) {
    return product_code >= brevo_first && product_code <= brevo_last ? interface::DSL_FIRST
                                                                     : interface::CELLULAR;
}

// ---- default routes

DefaultRoute::DefaultRoute(lum::configs::agent& agent, int index, bool enabled, int interface)
    : index(index), enabled(enabled), interface(interface),
      record(agent, default_key(index), std::string()) {}

// Changes the fields in memory only; the record follows when Finalise is called.
void DefaultRoute::Configure(bool on, int id, lum::tcpip::address const& through) {
    enabled = on;
    interface = id;
    gateway = through;
}

// A key missing from the record leaves its field as it was, so with an empty record the values
// given to the constructor stay.
void DefaultRoute::Update(FactoryConfig::Parser const& factory) {
    for (auto const& s : read_settings(record.peek())) {
        switch (s.key) {
        case 'd': interface = read_number(s.value); break;
        case 'e': enabled = read_flag(s.value); break;
        case 'g': read_address(s.value, gateway); break;
        default: break;
        }
    }
    // Checked after the loop because the keys may come in any order: an "e=1" read later would
    // otherwise switch the route on again. The stored text keeps the old id until Finalise writes
    // the new one.
    if (interface == old_any_ipsec) {
        enabled = false;
        interface = builtin_primary_interface(factory.product_code);
    }
}

void DefaultRoute::Finalise() {
    record.set(format_text("d=%d;e=%d;g=%s", interface, flag(enabled), text(gateway).c_str()).c_str());
}

// ---- static routes

static_route::static_route(lum::configs::agent& agent, int index)
    : record(agent, static_key(index), std::string()) {}

static_route::~static_route() = default;

// Reads only the keys that are present and ignores unknown ones. The valid flag is taken as
// stored; the fields are not checked again here.
void static_route::update() {
    for (auto const& s : read_settings(record.peek())) {
        switch (s.key) {
        case 'v': valid = read_flag(s.value); break;
        case 'e': enabled = read_flag(s.value); break;
        case 't': read_address(s.value, target); break;
        case 'n': read_address(s.value, netmask); break;
        // A stored "m=-5" becomes 0, which keeps the metric from going negative.
        case 'm': metric = std::max(0, read_number(s.value)); break;
        case 'i': interface = read_number(s.value); break;
        case 'g': read_address(s.value, gateway); break;
        default: break;
        }
    }
}

void static_route::finalise() {
    record.set(format_text("v=%d;e=%d;t=%s;n=%s;m=%d;i=%d;g=%s", flag(valid), flag(enabled),
                           text(target).c_str(), text(netmask).c_str(), metric, interface,
                           text(gateway).c_str())
                   .c_str());
}

void static_route::rekey(int index) { record.set_key(static_key(index).c_str()); }

// Besides the code it returns, this sets valid and may change target, so it must run after an edit
// and before the route is used or stored.
int static_route::validate() {
    int code = 0;
    if (!contiguous(netmask.get_host_address()))
        code = 1;
    else if (!usable(target))
        code = 2;
    else {
        target.set_address(target.get_host_address() & netmask.get_host_address());
        if (interface == interface::NONE && !usable(gateway))
            code = 3;
    }
    valid = code == 0;
    return code;
}

// ---- policy routes

policy_route::policy_route(lum::configs::agent& agent, int index)
    : list_entry(agent, "policy-route-", index) {}

// read() supplies the settings that are left for this class; a key that is absent leaves its field
// unchanged.
void policy_route::update() {
    for (auto const& s : read()) {
        switch (s.key) {
        case 'p': interface = read_number(s.value); break;
        case 'r': chain = read_number(s.value); break;
        case 'q': read_address(s.value, gateway); break;
        default: break;
        }
    }
}

void policy_route::finalise() {
    write(format_text("o=%d;z=%d;p=%d;r=%d;q=%s", flag(valid), flag(enabled), interface, chain,
                      text(gateway).c_str()));
}

// Criteria that cannot apply are switched off in the match itself, so the change outlives the
// call, and only what is left is judged. With an unknown chain the match is not touched.
int policy_route::validate() {
    using namespace firewall;
    auto& m = match;
    int code = 0;
    if (chain != CHAIN_FORWARDED && chain != CHAIN_FROM_UNIT) {
        code = 1;
    } else {
        // Packets made by the unit itself did not come in through an interface, so this criterion
        // could not match them.
        if (chain == CHAIN_FROM_UNIT)
            m.set(MATCH_INPUT_INTERFACE, false);
        // Done before match_fault, so that ports left over from another protocol are not reported
        // as a fault.
        if (!has_ports(m.protocol))
            m.set(MATCH_SOURCE_PORT | MATCH_DESTINATION_PORT, false);
        // The output interface is what the route decides, so it cannot be a condition for it. A
        // route that matched on nothing else ends with code 7.
        m.set(MATCH_OUTPUT_INTERFACE, false);
        // Code 1 is taken by the chain, so the shared faults 1 to 4 become 2 to 5; bad source
        // ports, 2 there, are 3 here.
        if (int const fault = match_fault(m))
            code = fault + 1;
        else if (interface == interface::NONE && !usable(gateway))
            code = 6;
        else if (m.present == 0)
            code = 7;
    }
    valid = code == 0;
    return code;
}

// ---- QoS routes

qos_route::qos_route(lum::configs::agent& agent, int index)
    : list_entry(agent, "qos-route-", index) {}

void qos_route::update() {
    for (auto const& s : read())
        if (s.key == 'p')
            queue = read_number(s.value);
}

void qos_route::finalise() {
    write(format_text("o=%d;p=%d;z=%d", flag(valid), queue, flag(enabled)));
}

// There is no chain to check here, so the shared faults keep their numbers 1 to 4.
int qos_route::validate() {
    using namespace firewall;
    auto& m = match;
    int code = 0;
    if (!has_ports(m.protocol))
        m.set(MATCH_SOURCE_PORT | MATCH_DESTINATION_PORT, false);
    if (int const fault = match_fault(m))
        code = fault;
    else {
        // Dropped only once the shared checks have passed; after a fault the criterion is still
        // on.
        m.set(MATCH_INPUT_INTERFACE, false);
        // The output interface is masked out of the test but stays in the match. With only that
        // bit set the result is 0 and the code 5; an added source address makes it pass.
        if ((m.present & ~MATCH_OUTPUT_INTERFACE) == 0)
            code = 5;
    }
    valid = code == 0;
    return code;
}

// ---- the lists

data::data(lum::configs::agent& agent)
    : static_routes(agent, "static-route-entries", default_list_size),
      policy_routes(agent, "policy-route-entries", default_list_size),
      qos_state(agent, "qos-state", ""), qos_rate(agent, "qos-rate", ""),
      qos_routes(agent, "qos-route-entries", default_list_size) {}

data::~data() = default;

// Rebuilds qos with shaping off and rate 0 for each WAN link, so read_qos has to run afterwards to
// bring the settings back. The list's mutex is taken before the registry's, as in
// execute_qos_routes. Pointers into qos are no longer good after this.
void data::setup_interfaces(interface::manager& registry) {
    lum::os::mutex_guard g(qos_routes.mutex());
    lum::os::mutex_guard r(registry.mutex());
    qos.clear();
    for (auto const& [id, entry] : registry.get_data())
        if (entry->cls == interface::interface_class::wan)
            qos.push_back({id, false, 0});
}

void data::read_qos() {
    lum::os::mutex_guard g(qos_routes.mutex());
    // Settings belong to a link by its position in qos: 'a' is the first link, 'c' the third. With
    // two links a "c=1" finds no entry and is ignored, so a record written with more links does no
    // harm.
    auto at = [this](char key) -> qos_config* {
        std::size_t const k = static_cast<std::size_t>(static_cast<unsigned char>(key) - 'a');
        return key >= 'a' && k < qos.size() ? &qos[k] : nullptr;
    };
    for (auto const& s : read_settings(qos_state.peek()))
        if (qos_config* c = at(s.key))
            c->enabled = read_flag(s.value);
    // Text that is not a number reads as 0, and execute_qos_routes does not shape a link with rate
    // 0.
    for (auto const& s : read_settings(qos_rate.peek()))
        if (qos_config* c = at(s.key))
            c->rate = static_cast<int>(std::strtoul(s.value.c_str(), nullptr, 10));
}

void data::update(bool second_pass) {
    read_qos();
    static_routes.update(second_pass);
    policy_routes.update(second_pass);
    qos_routes.update(second_pass);
}

// The inner block releases the list's mutex before the lists are finalised. Two links, the first
// shaped at 2000 kbit/s, are stored as "a=1;b=0;" and "a=2000;b=0;". The letters must match the
// positions read_qos expects.
void data::finalise() {
    {
        lum::os::mutex_guard g(qos_routes.mutex());
        std::string state, rate;
        for (std::size_t k = 0; k < qos.size(); ++k) {
            char const key = static_cast<char>('a' + k);
            state += format_text("%c=%d;", key, flag(qos[k].enabled));
            rate += format_text("%c=%d;", key, qos[k].rate);
        }
        qos_state.set(state.c_str());
        qos_rate.set(rate.c_str());
    }
    static_routes.finalise();
    policy_routes.finalise();
    qos_routes.finalise();
}

void data::import() {
    static_routes.import();
    policy_routes.import();
    qos_routes.import();
}

// The result points into qos, so the caller must hold the mutex of qos_routes for as long as it
// uses it, as qos_link does.
qos_config* data::qos_for(int id) {
    for (auto& c : qos)
        if (c.interface == id)
            return &c;
    return nullptr;
}

}  // namespace qv::zel::router
