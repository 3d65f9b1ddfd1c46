// Keeps test and benchmark programs inside the simulated device.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace lum::test {

// True when this process runs inside sim/device: the marker is set and
// the PID namespace is not the host's.
bool inside_device();

// Inside: returns.  Outside: re-runs this program through sim/device with
// the same arguments (never returns), or refuses with status 125 when the
// sandbox is missing.
void ensure_inside_device(int argc, char** argv);

// Folder of the run's records of the device tools and the platform layer.
std::string sim_log_dir();

// The checkout's root, for fixtures and helper scripts.
std::string source_dir();

// The whole content of a file, empty when it cannot be read.
std::string read_file(std::string const& path);

// What a shell command line writes on its standard output (inside the
// device, like everything here).
std::string command_output(std::string const& command);

// Ends a child of this process and reaps it: SIGTERM, and SIGKILL when it
// is still there after a grace (a peer such as socat can lose a SIGTERM).
void stop_child(pid_t child);

// A program started in the background is found by its command line only
// once its exec is done.  True while a start is still on its way: a
// process whose command line begins with one of `starting` (its shell, a
// wrapper), or one in the middle of an exec, which has no command line
// for that moment (a loaded machine may hold it there for long).
bool start_on_its_way(std::vector<std::string> const& starting);

// Sends SIGKILL to every process but this one whose command line holds
// one of `marks`, in one look at /proc; true if it found any.
bool kill_processes_holding(std::vector<std::string> const& marks);

}  // namespace lum::test
