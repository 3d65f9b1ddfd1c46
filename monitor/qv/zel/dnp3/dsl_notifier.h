// The DSL manager's notifications: its DNP3 events go to the endpoint's
// DSL inputs, "dslTrap" to the SNMP agent, the system e-mail to the
// e-mail service (all also recorded).
#pragma once

#include "qv/zel/arena.h"
#include "qv/zel/dsl/notifier.h"
#include "qv/zel/snmp/traps.h"

namespace qv::zel::dnp3 {

class dsl_notifier : public dsl::recording_notifier {
public:
    explicit dsl_notifier(arena& a) : arena_(a) {}
    void dsl_event(dsl::events which) override {
        recording_notifier::dsl_event(which);
        arena_.dnp3.dsl_event(which);
    }
    void dsl_trap(bool line_up, long sync_down, long sync_up, bool all_up) override {
        recording_notifier::dsl_trap(line_up, sync_down, sync_up, all_up);
        snmp::send_dsl_trap(line_up, sync_down, sync_up, all_up);
    }
    void system_event(std::string& text) override {
        recording_notifier::system_event(text);
        arena_.email.system_event(text);
    }

private:
    arena& arena_;
};

}  // namespace qv::zel::dnp3
