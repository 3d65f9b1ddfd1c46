// The DSL manager as the MIB reads it: the line fields and the status
// text under the manager's data lock, the connection-up flag, and each
// connection's row (VPI, VCI, type, encapsulation, state, connect times
// and the address of its interface).
#pragma once

#include <functional>
#include <string>

#include "qv/zel/snmp/sources.h"

namespace qv::zel::dsl {
class manager;
}

namespace qv::zel::snmp {

class dsl_manager_source : public dsl_source {
public:
    // Seconds of uptime, the clock the connections time their connects by.
    using clock = std::function<unsigned long()>;

    // A clock of none is the system's.
    explicit dsl_manager_source(dsl::manager& m, clock uptime = {});

    bool line_up() override;
    std::string status() override;
    int sync_down() override;
    int sync_up() override;
    // Every enabled connection connected, as the last evaluation found.
    bool connections_up() override;
    int count_connections() override;
    bool connection(int n, dsl_connection_status& out) override;

private:
    dsl::manager& m_;
    clock uptime_;
};

}  // namespace qv::zel::snmp
