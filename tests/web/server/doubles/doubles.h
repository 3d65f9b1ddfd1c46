// The capture of what the web server prints, and an injectable clock, for
// the tests of the web server core.  Never part of monitor.
#pragma once

#include <string>
#include <vector>

#include "webs/webs.h"

namespace lum::web::test {

// Lines printed on standard output (the log line, and the core's trace
// and error lines of a server opened by open_server), in order.
std::vector<std::string> log_lines();
void clear_log();
void set_echo(bool on);  // also print them on standard error
void set_capture(bool on);  // keep them for log_lines() (on by default)

// A clock the test moves: now is what it was set to; waits really last at
// most `step` milliseconds, so loops keep turning while time stands still.
void use_fake_clock(long long start_ms = 1000000, int step_ms = 5);
// A fake clock whose waits take no time and move it on by their length,
// so every bounded wait ends at once.
void use_running_clock(long long start_ms = 1000000);
void advance_clock(long long ms);
long long fake_now();
void use_system_clock();

}  // namespace lum::web::test
