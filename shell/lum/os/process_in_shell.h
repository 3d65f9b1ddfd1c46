// Running a command under a pseudo-terminal from a shell session: its
// output goes to the session, the user's keys go to it, so that an
// interactive program can be used from tsh.
#pragma once

#include <functional>
#include <ostream>

namespace lum::command {
class shell;
}

namespace lum::os {

// How long the relay waits between the SIGTERMs it sends.
struct relay_pacing {
    // Between two SIGTERMs to a command whose session has ended, and from
    // a forced end's SIGTERM to its SIGKILL (microseconds).
    unsigned long term_interval = 1000000;
    // Sleeps that long; lum::os::delay unless a test paces it.
    std::function<void(unsigned long microseconds)> pause;
};

// Runs command through "/bin/sh -c" in a new session on a pseudo-terminal
// and relays until it ends: its output to out, the keys typed into shell's
// session to it.  With interrupt_on_ctrl_c, Ctrl-C sends SIGINT to the
// command's process group instead.  Once the session has ended the group
// gets SIGTERM every term_interval until it is gone.
//
// False when the pseudo-terminal or the child cannot be made, or when the
// command's exit status was lost; true otherwise, also when the command
// was interrupted or terminated.  Blocks the calling session meanwhile.
bool process_in_shell(std::ostream& out, lum::command::shell& shell, char const* command,
                      bool interrupt_on_ctrl_c);
bool process_in_shell(std::ostream& out, lum::command::shell& shell, char const* command,
                      bool interrupt_on_ctrl_c, relay_pacing const& pacing);

}  // namespace lum::os
