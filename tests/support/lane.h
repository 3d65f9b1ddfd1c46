// The bounds of the lane's tests, on an emulated machine where one command
// takes a tenth of a second and a daemon's start many seconds: waits for
// a peer's or the kernel's sign (within), and a whole scenario, inside
// the lane's limit for one test program.  Bounds only: a working link is
// seen long before.
#pragma once

namespace lum::test::lane {

constexpr int patience_ms = 120000;
constexpr int scenario_bound_ms = 540000;

}  // namespace lum::test::lane
