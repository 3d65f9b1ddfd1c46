/*
 * Reads and writes the match that stands at the front of a firewall entry's record. update() picks
 * out its own keys and ignores the others; finalise() puts the match before the part the entry has
 * already written, so the entry must write its part first. Fields without a key in the record keep
 * their values.
 */
#include "qv/zel/firewall/packet_match.h"

namespace qv::zel::firewall {

namespace {

constexpr int lowest_port = 1;
constexpr int highest_port = 65535;
constexpr int single_port = -1;

bool in_port_range(int port) { return port >= lowest_port && port <= highest_port; }

}  // namespace

// 80 with -1 and 80 with 90 pass; 80 with 79 fails, and so does 0 with anything.
bool ports_pass(int first, int end) {
    if (!in_port_range(first))
        return false;
    return end == single_port || (in_port_range(end) && end >= first);
}

packet_match::packet_match() = default;
packet_match::~packet_match() = default;

void packet_match::update(std::vector<setting> const& settings) {
    bool protocol_read = false;
    for (auto const& s : settings) {
        switch (s.key) {
        case 'a': present = read_number(s.value); break;
        case 'b': input_interface = read_number(s.value); break;
        case 'c': output_interface = read_number(s.value); break;
        case 'd':
            // A later "d" belongs to the entry's own part and would overwrite the protocol.
            if (!protocol_read)
                protocol = read_number(s.value);
            protocol_read = true;
            break;
        case 'm': source_mac = s.value; break;
        case 'e': read_address(s.value, source); break;
        case 'f': source_prefix = read_number(s.value); break;
        case 'g': source_port = read_number(s.value); break;
        case 'h': source_port_end = read_number(s.value); break;
        case 'i': read_address(s.value, destination); break;
        case 'j': destination_prefix = read_number(s.value); break;
        case 'k': destination_port = read_number(s.value); break;
        case 'l': destination_port_end = read_number(s.value); break;
        default: break;
        }
    }
}

void packet_match::update(lum::configs::element& record) { update(read_settings(record.peek())); }

void packet_match::finalise(lum::configs::element& record) const {
    // Copied out first, as the call below replaces the text it comes from. A second finalise() on
    // the same record would put the match in front twice.
    std::string const own = record.peek();
    record.formatted_set("a=%d;b=%d;c=%d;d=%d;m=%s;e=%s;f=%d;g=%d;h=%d;i=%s;j=%d;k=%d;l=%d;%s",
                         present, input_interface, output_interface, protocol, source_mac.c_str(),
                         source.get_address_str().c_str(), source_prefix, source_port,
                         source_port_end, destination.get_address_str().c_str(),
                         destination_prefix, destination_port, destination_port_end, own.c_str());
}

}  // namespace qv::zel::firewall
