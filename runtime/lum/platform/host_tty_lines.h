// Internal to the host build's terminal seam: the line model that
// host_tty.cpp answers from and tty_sim.h shows (host_tty_lines.cpp).
#pragma once

#include <termios.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lum/platform/tty_sim.h"

namespace lum::platform::tty::lines {

// The serial driver's closing wait until one is set: 30 s, in hundredths.
inline constexpr int default_closing_wait = 3000;
// Output changes kept per line; a long run keeps the newest.
inline constexpr std::size_t history_limit = 4096;

struct line {
    std::string name;
    bool has_attributes = false;   // set through the seam at least once
    termios attributes{};          // as last set, data bits and parity too
    sim::outputs levels;           // RTS and DTR
    int closing_wait = default_closing_wait;   // hundredths of a second
    std::vector<sim::output_change> history;   // at most history_limit, oldest first
    std::string published;         // the .out file's text as last written
    int open_flags = -1;           // of the last open through the seam
};

struct failure {
    int error = 0;
    int times = 0;
};

struct model {
    std::mutex lock;
    std::map<std::string, line> lines;         // by line name
    std::map<int, std::string> descriptors;    // open descriptor -> line name
    std::map<std::pair<std::string, sim::request>, failure> failures;
};

model& the_model();

// The line of that name, made (with the outputs its .out file holds)
// when the model has none yet.  Lock held.
line& find_line(model& m, std::string const& name);
// The line behind a descriptor opened through the seam, or null.  Lock held.
line* line_of(model& m, int fd);
// True, with errno set, when a failure of this request was asked for;
// counts it.  Lock held.
bool take_failure(model& m, std::string const& name, sim::request which);

sim::inputs read_inputs(std::string const& name);
sim::counters read_counters(std::string const& name);
// Records a change of the outputs (when there is one).  Lock held.
void change_outputs(line& l, sim::outputs now);
// Writes <name>.out and a line of board.log when the line changed.  Lock held.
void publish(line& l, char const* what);

}  // namespace lum::platform::tty::lines
