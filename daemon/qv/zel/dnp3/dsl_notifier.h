// The DSL manager's notifications with the DNP3 endpoint: its DNP3 events
// go to the endpoint's DSL inputs; the trap and the e-mail are kept by
// the recorder until the application MIB and e-mail exist.
#pragma once

#include "qv/zel/arena.h"
#include "qv/zel/dsl/notifier.h"

namespace qv::zel::dnp3 {

class dsl_notifier : public dsl::recording_notifier {
public:
    explicit dsl_notifier(arena& a) : arena_(a) {}
    void dsl_event(dsl::events which) override {
        recording_notifier::dsl_event(which);
        arena_.dnp3.dsl_event(which);
    }

private:
    arena& arena_;
};

}  // namespace qv::zel::dnp3
