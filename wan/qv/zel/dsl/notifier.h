// Where the DSL line's events go: the SNMP notification "dslTrap", the
// DNP3 endpoint's DSL inputs and the e-mail system event.  Until the SNMP
// application objects, the DNP3 endpoint and e-mail exist, a recorder
// stands in for all three.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "qv/zel/dsl/data.h"

namespace qv::zel::dsl {

class notifier {
public:
    virtual ~notifier() = default;
    // "dslTrap" with its four values in order: line up, sync-down and
    // sync-up rates, all connections up.
    virtual void dsl_trap(bool line_up, long sync_down, long sync_up, bool all_up) = 0;
    // qv::zel::dnp3::endpoint::dsl_event.
    virtual void dsl_event(events which) = 0;
    // qv::zel::email::service::system_event.
    virtual void system_event(std::string& text) = 0;
};

// Keeps what it is given (the newest 64 of each), for whoever looks.
class recording_notifier : public notifier {
public:
    struct trap {
        long values[4];
    };
    void dsl_trap(bool line_up, long sync_down, long sync_up, bool all_up) override;
    void dsl_event(events which) override;
    void system_event(std::string& text) override;

    std::vector<trap> traps() const;
    std::vector<int> dnp3_events() const;
    std::vector<std::string> emails() const;

    static constexpr std::size_t kept = 64;

private:
    mutable std::mutex lock_;
    std::vector<trap> traps_;
    std::vector<int> dnp3_events_;
    std::vector<std::string> emails_;
};

}  // namespace qv::zel::dsl
