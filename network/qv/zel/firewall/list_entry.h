// What the four firewall lists' entries share: the valid flag (first, as
// the stored list expects), the enabled flag, the match and the record.
// Only entries both valid and enabled make rules.
#pragma once

#include <string>
#include <vector>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "qv/zel/firewall/packet_match.h"
#include "qv/zel/firewall/record_text.h"

namespace qv::zel::firewall {

class list_entry {
public:
    bool valid = false;   // o
    bool enabled = true;  // z
    packet_match match;
    lum::configs::element record;

    bool in_use() const { return valid && enabled; }

protected:
    // Registers "<prefix><index>" with an empty default.
    list_entry(lum::configs::agent& agent, char const* prefix, int index);
    ~list_entry();
    list_entry(list_entry const&) = delete;
    list_entry& operator=(list_entry const&) = delete;

    // The record's settings, and from them o, z and the match.
    std::vector<setting> read();
    // The entry's own part, then the match in front of it.
    void write(std::string const& own);
    void rename(int index);

private:
    char const* prefix_;
};

}  // namespace qv::zel::firewall
