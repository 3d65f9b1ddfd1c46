// Binary input: 1 while the DSL connection is up (the DSL manager's
// connection error state is 0).
#pragma once

#include "lum/dnp3/point_bases.h"
#include "qv/zel/dsl/manager.h"

namespace qv::zel::dnp3 {

class dsl_connected : public lum::dnp3::binary_input_point_base {
public:
    dsl_connected(lum::dnp3::outstation& owner, dsl::manager& dsl)
        : binary_input_point_base(owner), dsl_(dsl) {}
    int get() override { return dsl_.connection_error_state() == 0 ? 1 : 0; }

private:
    dsl::manager& dsl_;
};

}  // namespace qv::zel::dnp3
