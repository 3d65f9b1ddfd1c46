// Shared by the hardware layer's tests: a fresh simulated board per test
// and the lines the code prints.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "lum/platform/hardware_sim.h"

namespace hwtest {

namespace sim = lum::platform::hardware::sim;

// Collects what the code prints on standard output.
class captured_output {
public:
    captured_output() : old_(std::cout.rdbuf(text_.rdbuf())) {}
    ~captured_output() { std::cout.rdbuf(old_); }
    captured_output(captured_output const&) = delete;
    captured_output& operator=(captured_output const&) = delete;
    std::string text() const { return text_.str(); }

private:
    std::ostringstream text_;
    std::streambuf* old_;
};

class board_test : public ::testing::Test {
protected:
    void SetUp() override { sim::reset(); }
    void TearDown() override { sim::reset(); }
};

inline bool bit(std::uint32_t value, unsigned n) { return (value >> n) & 1; }

}  // namespace hwtest
