// The (protocol, port) pairs one local service lets through the firewall,
// in its record "fw-srvacs-<name>".  The firewall's rule builder applies
// the pairs of the active sets at its next reload.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"

namespace qv::zel::firewall {

inline constexpr int protocol_tcp = 6;
inline constexpr int protocol_udp = 17;

class service_access {
public:
    service_access(lum::configs::agent& agent, char const* name);
    service_access(service_access const&) = delete;
    service_access& operator=(service_access const&) = delete;

    void clear_setup() { rules_.clear(); }
    // Port 0: any.
    void add_rule(int protocol, int port) { rules_.emplace_back(protocol, port); }

    std::string const& name() const { return name_; }
    std::vector<std::pair<int, int>> const& rules() const { return rules_; }

    bool active = false;

private:
    std::string name_;
    lum::configs::element element_;
    std::vector<std::pair<int, int>> rules_;
};

}  // namespace qv::zel::firewall
