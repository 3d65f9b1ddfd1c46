// Binary input: 1 while the DSL connection is up (the DSL manager's
// connection error state is 0).
#pragma once

#include <functional>
#include <utility>

#include "lum/dnp3/point_bases.h"

namespace qv::zel::dnp3 {

class dsl_connected : public lum::dnp3::binary_input_point_base {
public:
    dsl_connected(lum::dnp3::outstation& owner, std::function<int()> connection_error_state)
        : binary_input_point_base(owner), error_state_(std::move(connection_error_state)) {}
    int get() override { return error_state_() == 0 ? 1 : 0; }

private:
    std::function<int()> error_state_;
};

}  // namespace qv::zel::dnp3
