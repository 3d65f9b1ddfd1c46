// Starting a "/bin/sh -c" command under a keeper: a small process that
// waits for the shell and passes its pid and wait status up a pipe.
//
// The keeper never runs a program, so it keeps the exit signal it was
// made with: none.  Only a wait with __WALL can reap it, so neither the
// kernel's no-zombie reaping nor another thread's wait for any child can
// take it, and the shell's status is not lost whatever the process's
// SIGCHLD disposition.  Signal dispositions are never changed.
#pragma once

namespace lum::os::keeper {

// How the shell is set up before it starts.
struct setup {
    int terminal = -1;          // becomes descriptors 0, 1 and 2; -1: /dev/null
    bool new_group = false;     // leader of a new process group
    bool new_session = false;   // leader of a new session (and group)
};

// A started command: the shell's pid, the keeper's pid, and the pipe on
// which the shell's wait status arrives.
struct child {
    int shell = 0;
    int keeper = 0;
    int status_fd = -1;
};

// Starts command; false when the keeper or the shell cannot be made.
bool spawn(char const* command, setup const& how, child& started);
// Waits for the status on status_fd; false when it was lost (the keeper
// ended without sending it).
bool read_status(int status_fd, int& status);
// Waits until the keeper has ended (it does once the status is sent).
void reap(int keeper);

}  // namespace lum::os::keeper
