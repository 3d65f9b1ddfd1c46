/*
 * Forwards each call to the process helpers or to the launcher handle, reducing the pid a lookup
 * returns to a yes or no.
 */
#include "qv/zel/services/daemon_control.h"

#include <signal.h>

#include "qv/zel/processes.h"

namespace qv::zel::services {

bool daemon_control::running(char const* prefix) { return check_process(prefix) != 0; }

bool daemon_control::run(std::string const& command) { return handle_.start(command.c_str()); }

void daemon_control::kill(char const* prefix, bool wait, char const* who, bool verbose) {
    kill_process(prefix, wait, who, verbose);
}

bool daemon_control::running_by_pid_file(char const* path) {
    return check_process_by_pid_file(path) != 0;
}

void daemon_control::kill_by_pid_file(char const* path, bool wait) {
    kill_process_by_pid_file(path, wait);
}

void daemon_control::signal_statistics(char const* prefix) {
    int const pid = check_process(prefix);
    // A pid of 0 would make kill signal the caller's own process group, and a negative one a group
    // or more.
    if (pid > 0)
        ::kill(pid, SIGUSR2);
}

}  // namespace qv::zel::services
