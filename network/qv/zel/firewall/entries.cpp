/*
 * Turns stored records into the fields of the user lists' entries and back, and decides whether an
 * entry is fit to make rules. Each update() lets list_entry::read() take the shared flags and the
 * match, then picks its own keys from the settings that returns; finalise() formats the flags and
 * own keys and leaves the match to write(). validate() may alter the match as well as judge it,
 * and sets valid, so it has to run before finalise() for the record to carry its result.
 */
#include "qv/zel/firewall/entries.h"

#include "qv/zel/services/validate_mac_address.h"

namespace qv::zel::firewall {

namespace {

constexpr int lowest_port = 1;
constexpr int highest_port = 65535;
constexpr int kept = -1;   // a target port that is not changed
// Bits of present above the low eight do not count as something to match.
constexpr int all_match_bits = 0xff;

int flag(bool b) { return b ? 1 : 0; }

bool usable(lum::tcpip::address const& a) { return a.is_valid_and_nonzero(); }

// A target port: -1, or a port whose end is -1 or not below it.
bool target_ports_pass(int port, int end) {
    // With the port kept, the end is not looked at, whatever it holds.
    if (port == kept)
        return true;
    if (port < lowest_port || port > highest_port)
        return false;
    // So 8080 with end -1 or 8090 passes, while 8090 with end 8080 fails.
    return end == kept || (end >= lowest_port && end <= highest_port && end >= port);
}

// With the MAC bit set the text must be an Ethernet address, stored in its
// canonical form: as stored it goes into the record and onto the command
// line, and a longer text would cut the entry's own keys off the record.
bool mac_passes(packet_match& m) {
    // Without the bit the text is neither checked nor rewritten, so a leftover address cannot fail
    // the entry.
    return !m.has(MATCH_SOURCE_MAC) || services::validate_mac_address(m.source_mac);
}

// Port bits mean nothing without TCP or UDP.
void drop_port_bits_without_ports(packet_match& m) {
    // Has to run before match_code(), or port numbers left from an earlier protocol choice could
    // fail an entry that no longer uses them.
    if (!has_ports(m.protocol)) {
        m.set(MATCH_SOURCE_PORT, false);
        m.set(MATCH_DESTINATION_PORT, false);
    }
}

// The checks custom filters and custom NAT share, codes from `first`:
// source address, source ports, destination address, destination ports.
int match_code(packet_match const& m, int first) {
    // Custom filters pass 1 and get codes 1 to 4; custom NAT passes 2, its code 1 being the chain,
    // so bad destination ports answer 4 there and 5 here.
    if (m.has(MATCH_SOURCE_ADDRESS) && !usable(m.source))
        return first;
    if (m.has(MATCH_SOURCE_PORT) && !ports_pass(m.source_port, m.source_port_end))
        return first + 1;
    if (m.has(MATCH_DESTINATION_ADDRESS) && !usable(m.destination))
        return first + 2;
    if (m.has(MATCH_DESTINATION_PORT) && !ports_pass(m.destination_port, m.destination_port_end))
        return first + 3;
    return 0;
}

}  // namespace

// ---- port forwards

port_forward::port_forward(lum::configs::agent& agent, int index)
    : list_entry(agent, "port-fwd-", index) {}

void port_forward::update() {
    for (auto const& s : read()) {
        switch (s.key) {
        case 'p': read_address(s.value, target); break;
        case 'q': target_port = read_number(s.value); break;
        case 'r': target_port_end = read_number(s.value); break;
        default: break;
        }
    }
}

void port_forward::finalise() {
    write(format_text("o=%d;z=%d;p=%s;q=%d;r=%d", flag(valid), flag(enabled),
                      target.get_address_str().c_str(), target_port, target_port_end));
}

int port_forward::validate() {
    int code = 0;
    // The protocol decides here, not the destination port bit: a TCP or UDP forward needs good
    // ports even with the bit unset. The first fault wins, so a missing target address together
    // with target port 0 answers 3, not 4.
    if (has_ports(match.protocol) &&
        !ports_pass(match.destination_port, match.destination_port_end))
        code = 1;
    else if (match.has(MATCH_SOURCE_ADDRESS) && !usable(match.source))
        code = 2;
    else if (!usable(target))
        code = 3;
    else if (!target_ports_pass(target_port, target_port_end))
        code = 4;
    else if (!mac_passes(match))
        code = 5;
    // Set on both outcomes, so a corrected entry becomes valid again.
    valid = code == 0;
    return code;
}

// ---- custom filters

custom_filter::custom_filter(lum::configs::agent& agent, int index)
    : list_entry(agent, "custom-filter-", index) {}

void custom_filter::update() {
    for (auto const& s : read()) {
        if (s.key == 'q')
            chain = read_number(s.value);
        else if (s.key == 'p')
            action = read_number(s.value);
    }
}

void custom_filter::finalise() {
    write(format_text("o=%d;z=%d;q=%d;p=%d", flag(valid), flag(enabled), chain, action));
}

int custom_filter::validate() {
    // Traffic to the unit has no output interface and traffic from it no input interface, so the
    // bit that cannot apply is dropped before the rest is judged.
    if (chain == TO_UNIT)
        match.set(MATCH_OUTPUT_INTERFACE, false);
    else if (chain == FROM_UNIT)
        match.set(MATCH_INPUT_INTERFACE, false);
    drop_port_bits_without_ports(match);
    int code = match_code(match, 1);
    // Counted after the bits above are dropped: a TO_UNIT filter that named just an output
    // interface ends with nothing to match and answers 5.
    if (code == 0 && (match.present & all_match_bits) == 0)
        code = 5;
    if (code == 0 && !mac_passes(match))
        code = 6;
    valid = code == 0;
    return code;
}

// ---- MAC filters

mac_filter::mac_filter(lum::configs::agent& agent, int index)
    : list_entry(agent, "mac-filter-", index) {
    // A new entry is tied to the LAN side from the start, before a record is read.
    match.set(MATCH_INPUT_INTERFACE, true);
    match.input_interface = interface::LAN;
}

void mac_filter::update() {
    for (auto const& s : read()) {
        if (s.key == 'p')
            to_unit = read_number(s.value);
        else if (s.key == 'q')
            forwarded = read_number(s.value);
    }
}

void mac_filter::finalise() {
    write(format_text("o=%d;z=%d;p=%d;q=%d", flag(valid), flag(enabled), to_unit, forwarded));
}

int mac_filter::validate() {
    // The address is required whatever the match bits say, unlike in mac_passes().
    valid = services::validate_mac_address(match.source_mac);
    return valid ? 0 : 1;
}

// ---- custom NAT

custom_nat::custom_nat(lum::configs::agent& agent, int index)
    : list_entry(agent, "custom-nat-", index) {}

void custom_nat::update() {
    bool protocol_seen = false;   // the first "d" is the match's protocol
    for (auto const& s : read()) {
        switch (s.key) {
        case 'q': action = read_number(s.value); break;
        case 'x': chain = read_number(s.value); break;
        case 'p': target_interface = read_number(s.value); break;
        case 'r': read_address(s.value, target); break;
        case 's': read_address(s.value, target_end); break;
        case 't': target_port = read_number(s.value); break;
        case 'u': target_port_end = read_number(s.value); break;
        case 'd':
            // The first d merely raises protocol_seen and the second is read into drop_direct; a
            // record with a single d leaves drop_direct as it was.
            if (protocol_seen)
                drop_direct = read_flag(s.value);
            protocol_seen = true;
            break;
        default: break;
        }
    }
}

void custom_nat::finalise() {
    write(format_text("o=%d;z=%d;q=%d;x=%d;p=%d;r=%s;s=%s;t=%d;u=%d;d=%d", flag(valid),
                      flag(enabled), action, chain, target_interface,
                      target.get_address_str().c_str(), target_end.get_address_str().c_str(),
                      target_port, target_port_end, flag(drop_direct)));
}

int custom_nat::validate() {
    int code = 0;
    // The chain is checked for destination NAT alone; the other actions leave it unjudged. Locally
    // generated traffic arrives on no interface, hence the dropped bit.
    if (action == DESTINATION_NAT) {
        if (chain != ARRIVING && chain != LOCAL)
            code = 1;
        else if (chain == LOCAL)
            match.set(MATCH_INPUT_INTERFACE, false);
    }
    if (code == 0) {
        drop_port_bits_without_ports(match);
        code = match_code(match, 2);
    }
    // Naming a target interface makes the target address optional.
    if (code == 0 && target_interface == interface::NONE && !usable(target))
        code = 6;
    // A LOCAL destination NAT entry whose one condition was the input interface has lost it above
    // and answers 7, provided its target passed.
    if (code == 0 && (match.present & all_match_bits) == 0)
        code = 7;
    if (code == 0 && !mac_passes(match))
        code = 8;
    valid = code == 0;
    return code;
}

}  // namespace qv::zel::firewall
