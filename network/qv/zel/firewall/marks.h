// The firewall's packet tags: 16-bit marks set in the mangle table as a
// packet arrives and matched by the filter and NAT rules.
//   bit 0       always 1: tagged by the firewall
//   bit 1       the tag names an interface class, not one interface
//   bit 2       the packet is for one of the unit's own addresses there
//   bits 8..15  the interface id, or the class
// Policy-route marks lie above these 16 bits.
#pragma once

#include <cstdint>

namespace qv::zel::firewall {

// Rules about any packet of an interface or class (both tags match).
constexpr int any_packet_mask = 0xff03;
// Rules about packets for the unit's own address there.
constexpr int own_address_mask = 0xff07;

constexpr int make_mark(bool by_class, int id, bool own_address) {
    constexpr std::uint32_t tagged = 1, class_bit = 2, own_bit = 4, id_shift = 8, width = 0xffff;
    std::uint32_t mark = tagged | (by_class ? class_bit : 0) | (own_address ? own_bit : 0) |
                         static_cast<std::uint32_t>(id) << id_shift;
    return static_cast<int>(mark & width);
}

constexpr int make_mark_mask(bool own_address) {
    return own_address ? own_address_mask : any_packet_mask;
}

}  // namespace qv::zel::firewall
