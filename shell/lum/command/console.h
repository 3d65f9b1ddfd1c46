// One login session on a terminal: raw mode, greeting, login dialogue,
// then the session's own shell fed with the terminal's bytes until the
// user leaves, the input ends or the session stays idle too long.
#pragma once

#include <termios.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "lum/command/shell.h"
#include "lum/command/terminal/in.h"
#include "lum/os/thread.h"

namespace lum::command {

class console {
public:
    // sleep pauses the login back-off (microseconds; lum::os::delay when
    // empty).  A descriptor that is not a terminal starts no session and
    // reports closed at once.
    console(std::string const& name, std::string const& banner, int fd, std::ostream& out,
            shell& prototype, int priority, int stack, int buffer_size, int idle_limit,
            int spare, bool login_required, std::function<void(unsigned long)> sleep = {});
    virtual ~console();
    console(console const&) = delete;
    console& operator=(console const&) = delete;

    bool is_closed() const;
    // Waits up to n seconds for the session to start and as long again
    // for it to end (n = 0: no limit); true once it is not running.
    bool close_wait(unsigned long n);
    // Ends the session, restores the terminal and closes the descriptor.
    void close();

    void session_thread();
    bool login();
    bool pipe_input();   // true when the session was idle too long

private:
    int wait_for_input();

    std::string banner_;
    shell shell_;
    std::atomic<int> fd_;
    std::ostream* out_;
    int idle_limit_;      // seconds; 0: never
    int idle_countdown_;  // seconds
    struct termios saved_ {};
    bool saved_valid_ = false;
    std::shared_ptr<terminal::in> input_;  // shared with the shell's editor
    char* buffer_;
    int buffer_size_;
    bool login_required_;
    std::function<void(unsigned long)> sleep_;
    std::atomic<bool> closing_{false};
    bool started_ = false;
    lum::os::thread<console> thread_;   // last: it ends before the rest goes
};

}  // namespace lum::command
