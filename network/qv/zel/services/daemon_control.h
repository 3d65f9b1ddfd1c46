// How the LAN supervisors see a daemon: found by its command-line prefix,
// started through the launcher, stopped by name.  Tests put a recorder in
// its place.
#pragma once

#include <string>

#include "qv/zel/process.h"

namespace qv::zel::services {

class daemon_control {
public:
    virtual ~daemon_control() = default;
    // A process whose command line starts with the prefix.
    virtual bool running(char const* prefix);
    // Runs the command line (ending with " &" for a daemon) with no time limit.
    virtual bool run(std::string const& command);
    // SIGTERM, with wait SIGKILL after up to 11 s.
    virtual void kill(char const* prefix, bool wait, char const* who, bool verbose);
    // Through the pid file.
    virtual bool running_by_pid_file(char const* path);
    virtual void kill_by_pid_file(char const* path, bool wait);
    // SIGUSR2 to the first process found by the prefix.
    virtual void signal_statistics(char const* prefix);

private:
    qv::zel::process handle_;
};

}  // namespace qv::zel::services
