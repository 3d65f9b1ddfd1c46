/*
 * Lets web pages read and change one packet_match, a criterion at a time. The keyword is looked up
 * in the criteria table, and the bit found there both selects the fields in a switch and tells
 * whether the criterion is on. Reading takes the bare keyword for the value, "-m" after it for the
 * on/off state, or "-edit" for the text of an input box. Setting takes keyword, value and on/off
 * flag. Both handlers return true in every case; success or failure is told by the request's
 * result.
 */
#include "qv/zel/web/firewall_match.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "qv/zel/firewall/record_text.h"

namespace qv::zel::web {

using firewall::format_text;
using firewall::packet_match;

namespace {

// The keyword, the value and the on/off flag.
constexpr int set_arguments = 3;
// Marks an absent prefix or port, and a mask that cannot be written as a prefix.
constexpr int no_value = -1;
constexpr int max_prefix = 32;
constexpr std::size_t max_mac_text = 31;

// The page-input forms of addresses and ports, as the firewall's pages
// take them.  (The web interface's shared input functions do the same;
// these are the ones this handler needs.)

// Leading one bits of a dotted mask; -1 when a one follows a zero.
int mask_bits(std::string const& text) {
    lum::tcpip::address mask;
    firewall::read_address(text, mask);
    if (!mask.is_valid())
        return no_value;
    std::uint32_t const m = static_cast<std::uint32_t>(mask.get_host_address());
    int bits = 0;
    while (bits < max_prefix && (m & (0x80000000u >> bits)))
        ++bits;
    // The first test keeps a full mask from being shifted by 32, which is undefined for a 32-bit
    // value.
    if (bits < max_prefix && (m << bits) != 0)
        return no_value;
    return bits;
}

// "a.b.c.d[/bits|/mask]": with a prefix of 1 to 32 the address is masked.
void read_ip_mask(char const* value, lum::tcpip::address& address, int& bits) {
    std::string text(value);
    std::size_t const start = text.find_first_not_of(" \t");
    text = start == std::string::npos ? std::string() : text.substr(start);
    bits = no_value;
    std::size_t const slash = text.find('/');
    // Set before the prefix is looked at, so the address is taken even when the prefix is missing
    // or refused. Without a slash substr takes the whole text.
    address.set_address(text.substr(0, slash).c_str());
    if (slash == std::string::npos)
        return;
    std::string rest = text.substr(slash + 1);
    rest.erase(0, rest.find_first_not_of(" \t") == std::string::npos ? rest.size()
                                                                       : rest.find_first_not_of(" \t"));
    if (rest.empty())
        return;
    // A dot tells a mask from a bit count.
    bits = rest.find('.') != std::string::npos ? mask_bits(rest) : std::atoi(rest.c_str());
    // Catches a refused mask, a count of 0 and text that is no number, which atoi reads as 0; the
    // address then stays unmasked and without a prefix.
    if (bits <= 0 || bits > max_prefix) {
        bits = no_value;
        return;
    }
    // For /20, 0xffffffff >> 20 is 0xfff and its complement 0xfffff000 clears the low 12 bits. 32
    // is handled apart because a shift by the full width is undefined.
    std::uint32_t const keep = bits == max_prefix ? 0xffffffffu : ~(0xffffffffu >> bits);
    address.set_address(static_cast<unsigned long>(address.get_host_address() & keep));
}

// "first[:last]" or "first[-last]"; -1 for what is absent.
void read_port_range(char const* value, int& first, int& last) {
    std::string_view text(value);
    first = last = no_value;
    // Text without a digit, such as "Any" or an empty box, leaves both ports absent.
    if (text.find_first_of("0123456789") == std::string_view::npos)
        return;
    std::size_t separator = text.find(':');
    if (separator == std::string_view::npos)
        separator = text.find('-');
    // "80" gives 80 and -1, "80-90" gives 80 and 90, and "80:" gives 80 and -1 because nothing
    // follows the separator.
    first = std::atoi(std::string(text.substr(0, separator)).c_str());
    if (separator == std::string_view::npos)
        return;
    std::string after(text.substr(separator + 1));
    // For a text of blanks the search answers npos, and the minimum turns that into erasing the
    // whole text.
    after.erase(0, std::min(after.size(), after.find_first_not_of(" \t")));
    if (!after.empty())
        last = std::atoi(after.c_str());
}

// Writes a range with a dash, which read_port_range takes back, so the text can be edited and sent
// again.
std::string port_range_text(int first, int last) {
    return last == no_value ? format_text("%d", first) : format_text("%d-%d", first, last);
}

std::string address_text(lum::tcpip::address const& a, int prefix) {
    return prefix == no_value ? a.get_address_str()
                              : format_text("%s/%d", a.get_address_str().c_str(), prefix);
}

// A text a record can hold between its separators.
bool record_safe(char const* value) { return std::strpbrk(value, ";\r\n") == nullptr; }

struct criterion {
    char const* name;
    int bit;
};

// The switches in value_text and the set handler treat the destination port as their default, so a
// new row needs its own case in both or it would be handled as that port.
constexpr criterion criteria[] = {
    {"inc-iface", firewall::MATCH_INPUT_INTERFACE},
    {"out-iface", firewall::MATCH_OUTPUT_INTERFACE},
    {"proto", firewall::MATCH_PROTOCOL},
    {"src-mac", firewall::MATCH_SOURCE_MAC},
    {"src-addr", firewall::MATCH_SOURCE_ADDRESS},
    {"src-port", firewall::MATCH_SOURCE_PORT},
    {"dest-addr", firewall::MATCH_DESTINATION_ADDRESS},
    {"dest-port", firewall::MATCH_DESTINATION_PORT},
};

criterion const* find(std::string_view name) {
    for (auto const& c : criteria)
        if (name == c.name)
            return &c;
    return nullptr;
}

// The value text of a criterion that is on, and the text when it is off.
std::string value_text(packet_match const& m, int bit) {
    switch (bit) {
    case firewall::MATCH_INPUT_INTERFACE: return std::to_string(m.input_interface);
    case firewall::MATCH_OUTPUT_INTERFACE: return std::to_string(m.output_interface);
    case firewall::MATCH_PROTOCOL: return std::to_string(m.protocol);
    case firewall::MATCH_SOURCE_MAC: return m.source_mac.substr(0, max_mac_text);
    case firewall::MATCH_SOURCE_ADDRESS: return address_text(m.source, m.source_prefix);
    case firewall::MATCH_SOURCE_PORT: return port_range_text(m.source_port, m.source_port_end);
    case firewall::MATCH_DESTINATION_ADDRESS:
        return address_text(m.destination, m.destination_prefix);
    default: return port_range_text(m.destination_port, m.destination_port_end);
    }
}

char const* off_text(int bit) {
    // Interfaces, protocol and MAC answer "-1", addresses and ports "Any". The comparison relies
    // on the interface bits lying below the protocol's and the address and port bits above it.
    return bit <= firewall::MATCH_PROTOCOL || bit == firewall::MATCH_SOURCE_MAC ? "-1" : "Any";
}

}  // namespace

int firewall_match_get_handler(packet_match& m, lum::web::request& r, int argc, char const** argv) {
    if (argc < 1) {
        r.set_result(match_unknown_get);
        return true;
    }
    std::string_view keyword(argv[0]);
    // The keyword must be longer than the tail, so a bare "-m" is not taken as a suffix on an
    // empty name.
    auto ends = [&](std::string_view tail) {
        return keyword.size() > tail.size() && keyword.substr(keyword.size() - tail.size()) == tail;
    };
    // "src-mac-m" loses two characters and asks for "src-mac"; "src-mac" itself does not end in
    // "-m" and goes on to the plain lookup.
    if (ends("-m")) {
        if (criterion const* c = find(keyword.substr(0, keyword.size() - 2))) {
            r.set_result(m.has(c->bit) ? 1 : 0);
            return true;
        }
    } else if (ends("-edit")) {
        criterion const* c = find(keyword.substr(0, keyword.size() - 5));
        // Only addresses and ports have an edit form; "proto-edit" falls through to the unknown
        // answer at the end.
        bool const editable = c && (c->bit & (firewall::MATCH_SOURCE_ADDRESS | firewall::MATCH_SOURCE_PORT |
                                              firewall::MATCH_DESTINATION_ADDRESS |
                                              firewall::MATCH_DESTINATION_PORT));
        if (editable) {
            // A criterion that is off gives an empty text here, not the "Any" of the plain
            // keyword.
            r.set_result(m.has(c->bit) ? value_text(m, c->bit) : std::string(), true);
            return true;
        }
    } else if (criterion const* c = find(keyword)) {
        r.set_result(m.has(c->bit) ? value_text(m, c->bit) : std::string(off_text(c->bit)), true);
        return true;
    }
    r.set_result(match_unknown_get);
    return true;
}

int firewall_match_set_handler(packet_match& m, lum::web::request& r, int argc, char const** argv) {
    if (argc < set_arguments) {
        r.set_result(match_too_few);
        return true;
    }
    criterion const* c = find(argv[0]);
    char const* value = argv[1];
    // Both checks come before any field is touched, so a refused request leaves the match as it
    // was.
    if (!c || !record_safe(value)) {
        r.set_result(match_unknown_set);
        return true;
    }
    switch (c->bit) {
    case firewall::MATCH_INPUT_INTERFACE: m.input_interface = std::atoi(value); break;
    case firewall::MATCH_OUTPUT_INTERFACE: m.output_interface = std::atoi(value); break;
    case firewall::MATCH_PROTOCOL: m.protocol = std::atoi(value); break;
    case firewall::MATCH_SOURCE_MAC: m.source_mac = value; break;
    case firewall::MATCH_SOURCE_ADDRESS: read_ip_mask(value, m.source, m.source_prefix); break;
    case firewall::MATCH_SOURCE_PORT: read_port_range(value, m.source_port, m.source_port_end); break;
    case firewall::MATCH_DESTINATION_ADDRESS:
        read_ip_mask(value, m.destination, m.destination_prefix);
        break;
    default: read_port_range(value, m.destination_port, m.destination_port_end); break;
    }
    // The value has been stored whatever the flag says, so a criterion switched off still keeps
    // what was sent with it.
    m.set(c->bit, std::atoi(argv[2]) != 0);
    r.set_result(0);
    return true;
}

}  // namespace qv::zel::web
