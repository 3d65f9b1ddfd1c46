/*
 * Turns the LAN services' settings into stored records and back. A record is one line of
 * "key=value" fields parted by semicolons: update walks the fields and switches on the one-letter
 * key, and finalise writes the same keys again, so a key has to be changed in both places. Unknown
 * keys are skipped, and a key the record lacks leaves its member as it was, except in a static
 * lease, which is reset first. Neither update nor finalise checks a lease; validate does that and
 * sets the flag that finalise stores.
 */
#include "qv/zel/services/records.h"

#include <cstdlib>

#include "qv/zel/branding.h"
#include "qv/zel/firewall/record_text.h"
#include "qv/zel/services/validate_mac_address.h"

namespace qv::zel::services {

// Addresses in these records are dotted quads: a host name would be looked
// up at every read (a restored store can carry any text).
namespace {

constexpr int decimal = 10;
constexpr std::size_t record_limit = lum::configs::element::value_size - 1;

// Text without leading digits counts as 0 and anything after the digits is ignored, so "12x" reads
// as 12 and "x" as a false flag.
int number(char const* value) { return static_cast<int>(std::strtol(value, nullptr, decimal)); }
bool flag(char const* value) { return number(value) != 0; }

std::string lease_key(int index) { return "dhcp-server-lease-" + std::to_string(index); }

// The label comes as a parameter, apart from the lease's own, so that finalise can measure the
// record without one and then write it with a cut one.
std::string lease_record(dhcpd_static_lease const& l, std::string const& label) {
    // Twice the room of a stored value, so that a text over the limit still measures as too long
    // instead of being cut to fit here.
    char text[lum::configs::element::value_size * 2];
    std::snprintf(text, sizeof text, "v=%d;e=%d;l=%s;m=%s;i=%s", l.valid ? 1 : 0, l.enabled ? 1 : 0,
                  label.c_str(), l.mac.c_str(), l.address.get_address_str().c_str());
    return text;
}

}  // namespace

dhcpd_static_lease::dhcpd_static_lease(lum::configs::agent& agent, int index)
    : record_(agent, lease_key(index), "") {}

void dhcpd_static_lease::update() {
    // What the record does not hold is a new entry's: a rollback of an
    // entry never saved leaves nothing of what was typed.
    valid = enabled = false;
    label.clear();
    mac.clear();
    // Zero is an address validate refuses, so an entry whose record has no "i" key cannot pass as
    // complete.
    address = lum::tcpip::address(0UL, 0);
    char* value = nullptr;
    char* next = nullptr;
    while (char const k = lum::configs::tokenise_element(record_, ';', value, next)) {
        switch (k) {
        case 'v': valid = flag(value); break;
        case 'e': enabled = flag(value); break;
        case 'l': label = value; break;
        case 'm': mac = value; break;
        case 'i': firewall::read_address(value, address); break;
        default: break;
        }
    }
}

// Only the stored copy of the label is cut; the member keeps its full text. If record_limit were
// 127 and the record without a label took 60, a label of 100 characters would be stored as its
// first 67.
void dhcpd_static_lease::finalise() {
    std::string label_kept = label;
    std::size_t const without_label = lease_record(*this, "").size();
    // When the other fields alone reach the limit the label is dropped, which also keeps the
    // unsigned subtraction from wrapping.
    if (without_label + label_kept.size() > record_limit)
        label_kept.resize(without_label < record_limit ? record_limit - without_label : 0);
    record_.set(lease_record(*this, label_kept).c_str());
}

void dhcpd_static_lease::rekey(int index) { record_.set_key(lease_key(index).c_str()); }

// The address is checked first, so an entry with both faults answers bad_address. A MAC that
// passes is rewritten in its canonical form as a side effect.
int dhcpd_static_lease::validate() {
    // Cleared up front so that both early returns leave the entry marked invalid.
    valid = false;
    if (!address.is_valid_and_nonzero())
        return bad_address;
    if (!validate_mac_address(mac))
        return bad_mac;
    valid = true;
    return lease_valid;
}

dhcpd_data::dhcpd_data(lum::configs::agent& agent, branding::manager const& brand)
    : leases(agent, "dhcp-server-lease-entries", built_in_leases),
      record_(agent, "dhcp-server", "") {
    // The brand's address range stands until update finds "s" and "n" in the record.
    std::uint32_t address = 0, gateway = 0, start = 0, end = 0;
    brand.get_default_ip_configuration(address, gateway, start, end);
    range_start.set_address(static_cast<unsigned long>(start));
    range_end.set_address(static_cast<unsigned long>(end));
}

void dhcpd_data::update(bool second) {
    char* value = nullptr;
    char* next = nullptr;
    while (char const k = lum::configs::tokenise_element(record_, ';', value, next)) {
        switch (k) {
        case 'e': enabled = flag(value); break;
        case 's': firewall::read_address(value, range_start); break;
        case 'n': firewall::read_address(value, range_end); break;
        case 'd': default_lease = number(value); break;
        case 'm': max_lease = number(value); break;
        default: break;
        }
    }
    leases.update(second);
}

void dhcpd_data::finalise() {
    record_.formatted_set("e=%d;s=%s;n=%s;d=%d;m=%d", enabled ? 1 : 0,
                          range_start.get_address_str().c_str(), range_end.get_address_str().c_str(),
                          default_lease, max_lease);
    leases.finalise();
}

zebra_data::zebra_data(lum::configs::agent& agent) : record_(agent, "zebra-conf", "") {}

// Reads the stored choices; full_suite and regenerate_request are run-time state and have no key
// in the record.
void zebra_data::update() {
    char* value = nullptr;
    char* next = nullptr;
    while (char const k = lum::configs::tokenise_element(record_, ';', value, next)) {
        switch (k) {
        case 'e': rip_enabled = flag(value); break;
        case 'a': user_files = flag(value); break;
        case 'v': rip_version = number(value); break;
        case 'p': passive = flag(value); break;
        case 'c': classes = number(value); break;
        case 'b': bgp_enabled = flag(value); break;
        case 'o': ospf_enabled = flag(value); break;
        default: break;
        }
    }
}

void zebra_data::finalise() {
    record_.formatted_set("e=%d;a=%d;v=%d;p=%d;c=%d;b=%d;o=%d", rip_enabled ? 1 : 0,
                          user_files ? 1 : 0, rip_version, passive ? 1 : 0, classes,
                          bgp_enabled ? 1 : 0, ospf_enabled ? 1 : 0);
}

dyndns_data::dyndns_data(lum::configs::agent& agent)
    : domain_record_(agent, "dyndns-dom", ""), record_(agent, "dyndns-conf", "") {}

void dyndns_data::update() {
    // The host has a record to itself and is taken whole, without being split into fields.
    host = domain_record_.peek();
    char* value = nullptr;
    char* next = nullptr;
    while (char const k = lum::configs::tokenise_element(record_, ';', value, next, 'p')) {
        switch (k) {
        case 'e': enabled = flag(value); break;
        case 's': provider = number(value); break;
        case 'u': user = value; break;
        case 'p': password = value; break;
        default: break;
        }
    }
}

void dyndns_data::finalise() {
    domain_record_.set(host.c_str());
    record_.formatted_set("e=%d;s=%d;u=%s;p=%s", enabled ? 1 : 0, provider, user.c_str(),
                          password.c_str());
}

}  // namespace qv::zel::services
