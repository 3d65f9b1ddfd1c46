// Checks and kills of the programs the daemon starts, by command-line
// name or by pid file.
#pragma once

namespace qv::zel {

// True when the file can be opened for reading.
bool FileExists(char const* path);
// The pid in the file's first 7 bytes when it is positive and names a
// live process, else 0.
int check_process_by_pid_file(char const* path);
// SIGTERM to that process (with wait: SIGKILL when it still lives after
// 11 checks a second apart); true when there was one.
bool kill_process_by_pid_file(char const* path, bool wait);
// The first process whose command line (arguments joined by blanks)
// begins with name, else 0.  An empty name or command line matches
// nothing.
int check_process(char const* name);
// Stops what check_process(name) finds; who (default "Util") names the
// caller in the verbose lines.
void kill_process(char const* name, bool wait, char const* who, bool verbose);

// The pause between the checks of a waiting kill (one second).
void set_kill_poll_interval(unsigned long microseconds);

}  // namespace qv::zel
