// The line model behind lum/platform/tty.h in the host build: what a
// pseudo-terminal lacks of a serial line, kept per line.  Host build only.
//
// A line is named after its device path without "/dev/" ("/dev/ttyAM0"
// is "ttyAM0", "/dev/pts/3" is "pts_3").  Per line the model keeps:
// - the attributes exactly as they were last set through the seam (data
//   bits and parity too, which the pseudo-terminal forces to 8 and none);
//   reading the attributes answers the pseudo-terminal's own with those
//   two put back;
// - the outputs RTS and DTR, every change with its time (the newest
//   thousands of changes);
// - the inputs CTS, DSR, DCD and RI and the framing, overrun, parity and
//   break counters;
// - the closing wait of the serial-driver settings (3000 hundredths of a
//   second, the driver's default, until one is set).
//
// One line, one truth, for every process of the device: the inputs and
// counters live in the line's state file <state_directory>/<name>, read
// at each query ("cts=1 dsr=1 dcd=0 ri=0 frame=0 overrun=0 parity=0
// brk=0"; a missing file or key counts 0; write a new file and rename it
// over the old one).  The outputs, the closing wait and the data bits
// and parity in use are written to <name>.out beside it at each change
// ("rts=1 dtr=1 closing_wait=20 csize=8 parenb=0 parodd=0").  Every
// change is also appended to the board's log ("board.log" in
// $LUM_SIM_LOG, "tty <name> ..." lines).
//
// The simulated driver status files (/proc/tty/driver/serial*) show the
// live lines of every line the model has (lum/platform/hardware_sim.h).
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lum::platform::tty::sim {

inline constexpr char const* state_directory = "/run/sim/tty";

// "/dev/ttyAM0" -> "ttyAM0".
std::string line_name(std::string const& path);

struct inputs {
    bool cts = false;
    bool dsr = false;
    bool dcd = false;
    bool ri = false;
};

struct counters {
    unsigned long frame = 0;
    unsigned long overrun = 0;
    unsigned long parity = 0;
    unsigned long brk = 0;
};

struct outputs {
    bool rts = false;
    bool dtr = false;
};

struct output_change {
    std::uint64_t time_us;   // monotonic clock
    outputs now;             // the levels after the change
};

// Writes the line's state file (keeping what the call does not set).
void set_inputs(std::string const& path, inputs const& lines);
void set_counters(std::string const& path, counters const& values);
inputs get_inputs(std::string const& path);

outputs get_outputs(std::string const& path);
std::vector<output_change> output_history(std::string const& path);

// The attributes last set through the seam; false when none were.
bool attributes(std::string const& path, termios& out);
int closing_wait(std::string const& path);
// The flags of the line's last open through the seam; -1 before one.
int open_flags(std::string const& path);

// The requests of the seam, for failures.
enum class request {
    open,
    get_attributes,
    set_attributes,
    get_modem_lines,
    raise_modem_lines,
    drop_modem_lines,
    get_counters,
    get_serial,
    set_serial,
};
// The next `times` such requests on the line fail with `error`.
void fail_next(std::string const& path, request which, int error, int times = 1);

// Forgets every line, failure and state file of this device.
void reset();

// For the simulated board: opens the driver status file `file` (the
// simulated one of "/proc/tty/driver/<driver>") with the flags of every
// line the model has replaced by its live lines.  A descriptor of a copy,
// or -1 with errno.
int open_driver_status(std::string const& driver, std::string const& file, int flags);

}  // namespace lum::platform::tty::sim
