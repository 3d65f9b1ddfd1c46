// Shared by the hardware layer's tests: a fresh simulated board per test
// and the lines the code prints.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "lum/platform/hardware_sim.h"
#include "support/checks.h"

namespace hwtest {

namespace sim = lum::platform::hardware::sim;

using lum::test::captured_output;

class board_test : public ::testing::Test {
protected:
    void SetUp() override { sim::reset(); }
    void TearDown() override { sim::reset(); }
};

inline bool bit(std::uint32_t value, unsigned n) { return (value >> n) & 1; }

}  // namespace hwtest
