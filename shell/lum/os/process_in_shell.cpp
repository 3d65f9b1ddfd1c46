#include "lum/os/process_in_shell.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "lum/command/shell.h"
#include "lum/os/delay.h"
#include "lum/os/keeper.h"

namespace lum::os {

namespace {

constexpr int read_size = 100;       // bytes per read while the command runs
constexpr int poll_ms = 200;         // longest wait for output in one pass
constexpr int ctrl_c = 3;
// After the end, what the pseudo-terminal still holds comes out in large
// reads: it holds more (some 19 KiB) than the count of small reads would
// take, and the count is only there to stop a writer that outlives the
// shell.
constexpr int drain_size = 4096;
constexpr int drain_reads = 149;         // after the command's own end
constexpr int short_drain_reads = 9;     // after Ctrl-C or a forced end

class relay {
public:
    relay(std::ostream& out, lum::command::shell& sh, bool interrupt_on_ctrl_c,
          relay_pacing const& pacing)
        : out_(out), sh_(sh), interrupt_on_ctrl_c_(interrupt_on_ctrl_c), pacing_(pacing) {}
    // On every way out, cancellation of the session's thread included, the
    // command is not left running and its keeper is reaped.
    ~relay();
    relay(relay const&) = delete;
    relay& operator=(relay const&) = delete;

    // False when the terminal or the child cannot be made.
    bool start(char const* command);
    // Relays until the command ends; false when its status was lost.
    bool run();

private:
    enum class ending { running, ended, lost };

    // Whether the status has come, without waiting.
    ending check();
    // To the command's group; to the shell alone while it has not made
    // its session yet (just after the start).
    void signal_group(int sig);
    void pause();
    void relay_keys();
    void relay_output();
    void forced_end();
    void drain(int reads);
    void close_master();

    std::ostream& out_;
    lum::command::shell& sh_;
    bool const interrupt_on_ctrl_c_;
    relay_pacing const& pacing_;
    int master_ = -1;
    int slave_ = -1;
    keeper::child child_;
    ending ending_ = ending::running;
    int status_ = 0;            // wait status, once ended
    bool interrupted_ = false;  // Ctrl-C in the last pass
};

relay::~relay() {
    int old;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
    if (child_.status_fd >= 0 && check() == ending::running) {
        signal_group(SIGKILL);
        int status;
        keeper::read_status(child_.status_fd, status);
        ::close(child_.status_fd);
        keeper::reap(child_.keeper);
    }
    close_master();
    if (slave_ >= 0)
        ::close(slave_);
    pthread_setcancelstate(old, nullptr);
}

bool relay::start(char const* command) {
    if (!command || ::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
        master_ = slave_ = -1;
        return false;
    }
    // Nothing else this process starts is to hold the terminal open.
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    keeper::setup how;
    how.terminal = slave_;
    how.new_session = true;
    if (!keeper::spawn(command, how, child_))
        return false;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    return true;
}

relay::ending relay::check() {
    if (child_.status_fd < 0)
        return ending_;
    pollfd pfd{child_.status_fd, POLLIN, 0};
    if (::poll(&pfd, 1, 0) <= 0)
        return ending::running;
    ending_ = keeper::read_status(child_.status_fd, status_) ? ending::ended : ending::lost;
    ::close(child_.status_fd);
    child_.status_fd = -1;
    keeper::reap(child_.keeper);
    child_.keeper = 0;
    return ending_;
}

void relay::signal_group(int sig) {
    if (child_.shell <= 0)
        return;   // kill(0) or kill(-1) would reach far more than the command
    if (::kill(-child_.shell, sig) != 0 && errno == ESRCH)
        ::kill(child_.shell, sig);
}

void relay::pause() {
    if (pacing_.pause)
        pacing_.pause(pacing_.term_interval);
    else
        delay(pacing_.term_interval);
}

void relay::relay_keys() {
    for (int c; (c = sh_.check_char()) >= 0;) {
        if (interrupt_on_ctrl_c_ && c == ctrl_c) {
            signal_group(SIGINT);
            interrupted_ = true;
            continue;
        }
        unsigned char const b = static_cast<unsigned char>(c);
        ssize_t const n = ::write(master_, &b, 1);
        (void)n;   // a command that reads nothing loses what it was typed
    }
}

void relay::relay_output() {
    // The status pipe wakes the wait too: the end is seen at once.
    pollfd fds[2] = {{master_, POLLIN | POLLRDNORM, 0}, {child_.status_fd, POLLIN, 0}};
    int const r = ::poll(fds, 2, poll_ms);
    if (r < 0) {
        if (errno != EINTR)
            close_master();
        return;
    }
    if (r == 0 || fds[0].revents == 0)
        return;
    char buffer[read_size];
    ssize_t const n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) {
        out_.write(buffer, n);
        out_.flush();
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        close_master();
    }
}

void relay::forced_end() {
    signal_group(SIGTERM);
    pause();
    ending const now = check();
    // With the status lost only the group itself can tell.
    if (now == ending::running || (now == ending::lost && child_.shell > 0 && ::kill(-child_.shell, 0) == 0))
        signal_group(SIGKILL);
}

void relay::drain(int reads) {
    if (master_ < 0)
        return;
    char buffer[drain_size];
    for (int i = 0; i < reads; ++i) {
        ssize_t const n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        out_.write(buffer, n);
    }
    out_.flush();
    close_master();
}

void relay::close_master() {
    if (master_ >= 0)
        ::close(master_);
    master_ = -1;
}

bool relay::run() {
    bool forced = false;
    for (;;) {
        ending const now = check();
        if (now == ending::ended)
            break;
        if (now == ending::lost || master_ < 0) {
            forced_end();
            forced = true;
            break;
        }
        if (sh_.terminated()) {
            signal_group(SIGTERM);
            pause();
            continue;
        }
        interrupted_ = false;
        relay_keys();
        relay_output();
    }
    bool const own_end = !forced && (WIFEXITED(status_) || WIFSIGNALED(status_));
    drain(interrupted_ || !own_end ? short_drain_reads : drain_reads);
    if (interrupted_) {
        out_ << "Terminated by user\n";
        out_.flush();
    }
    return ending_ != ending::lost;
}

}  // namespace

bool process_in_shell(std::ostream& out, lum::command::shell& shell, char const* command,
                      bool interrupt_on_ctrl_c) {
    return process_in_shell(out, shell, command, interrupt_on_ctrl_c, relay_pacing{});
}

bool process_in_shell(std::ostream& out, lum::command::shell& shell, char const* command,
                      bool interrupt_on_ctrl_c, relay_pacing const& pacing) {
    relay r(out, shell, interrupt_on_ctrl_c, pacing);
    return r.start(command) && r.run();
}

}  // namespace lum::os
