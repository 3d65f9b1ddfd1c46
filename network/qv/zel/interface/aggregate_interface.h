// A group of entries that share one device pattern and that the firewall
// marks once ("Any IPsec", "ipsec+", id 7, owned by the IPsec manager).
#pragma once

#include <string>
#include <vector>

namespace qv::zel::interface {

class data;

class aggregate_interface {
public:
    aggregate_interface() = default;   // the owner sets name, pattern and id

    std::string name;
    std::string pattern;
    int id = 0;                  // the id the firewall marks the group with
    std::vector<data*> members;  // not owned
};

}  // namespace qv::zel::interface
