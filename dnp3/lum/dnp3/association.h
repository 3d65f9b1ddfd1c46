// Who a peer is: the connection it spoke on and its DNP3 link address.
#pragma once

#include <string>
#include <utility>

namespace lum::dnp3 {

struct association {
    static constexpr unsigned short no_address = 0xFFFF;

    std::string name;                   // connection id, "T:" or "U:" and the peer
    unsigned short address = no_address;  // DNP3 link address

    association() = default;
    association(std::string n, unsigned short a) : name(std::move(n)), address(a) {}

    bool operator==(association const& o) const { return address == o.address && name == o.name; }
    bool operator!=(association const& o) const { return !(*this == o); }
};

}  // namespace lum::dnp3
