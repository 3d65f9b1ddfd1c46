// Child commands run by "/bin/sh -c": unmanaged ones are waited for by the
// thread that starts them, managed ones are left running and reaped by
// the process manager's thread "pmon".
//
// The command text reaches the shell as it stands: quote every outside
// text put into it with lum::os::shell_quote (lum/os/shell_quote.h).
//
// Whatever the process's SIGCHLD disposition (the daemon lets the kernel
// reap its children), a command's status is not lost: the shell runs
// under a keeper (lum/os/keeper.h).  Signal dispositions are never changed.
#pragma once

#include <atomic>
#include <vector>

#include "lum/os/mutex.h"
#include "lum/os/thread.h"

namespace lum::os {

class process {
public:
    enum states : int { not_running = 0, running = 1 };

    explicit process(bool managed);
    // A running child is not touched; its end is still reaped.
    ~process();
    process(process const&) = delete;
    process& operator=(process const&) = delete;

    // False when already running, when the child cannot be created, or
    // (unmanaged) when its exit status was lost; the return value is then
    // -1.  Unmanaged: returns after the child ended.
    bool start(char const* command, bool new_group);
    // SIGTERM (terminate) or SIGKILL to a running child.
    void stop(bool terminate);
    // Records the end of the child from its wait status.
    void died(int status);

    // Any thread may ask while the reaper records an end: once the state
    // reads not_running, pid and exit status are those of that end.
    int get_state() const { return state_.load(); }
    int get_pid() const { return pid_.load(); }
    // Exit status of the last child that exited normally; -1 if it was
    // ended by a signal or its status was lost.
    int get_retval() const { return retval_.load(); }

private:
    friend class process_manager;
    void lost();
    // Managed: reads the end when the keeper sent it; false while running.
    bool check_end();
    // The keeper's pipe while the child runs, else -1.
    int status_fd() const;
    // Records an end: the state last, so a reader that sees it sees the rest.
    void ended(int retval);

    std::atomic<int> state_{not_running};
    std::atomic<int> pid_{0};
    std::atomic<int> retval_{0};
    bool const managed_;
    int status_fd_ = -1;   // the keeper's pipe while the child runs (mutex_)
    int keeper_ = 0;       // the keeper's pid (mutex_)
    mutable mutex mutex_;
};

// Reaps managed processes on its thread "pmon".
class process_manager {
public:
    process_manager();
    ~process_manager();
    process_manager(process_manager const&) = delete;
    process_manager& operator=(process_manager const&) = delete;

    void add_process(process& p);
    void remove_process(process& p);
    // Wakes the reaper.  Safe in a signal handler.
    void event();
    void monitor();

private:
    friend class process;
    struct stray {
        int status_fd;
        int keeper;
    };
    void reap();

    std::vector<process*> processes_;
    std::vector<stray> strays_;   // children of destroyed processes
    int wake_read_ = -1, wake_write_ = -1;
    thread<process_manager> thread_;
};

// Guards the manager's creation and its list.  Never destroyed: "pmon" is
// never stopped and may still take it while the program exits.
mutex& process_lock();
// The one process manager: null until the first managed process is made.
extern process_manager* p;

// Wakes the manager from a signal handler (the manager needs no signal).
void child_handler(int signal);

}  // namespace lum::os
