#include "lum/os/process.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>

extern char** environ;

namespace lum::os {

mutex process_lock;
process_manager* p = nullptr;

namespace {

// The keeper and the shell's child run system calls only until the shell
// starts: no allocation and no lock, since another thread may have held
// one when the process was copied.  Both are made with the raw clone
// call for the same reason (the library's fork takes its own locks).

long raw_fork(int exit_signal) {
    return syscall(SYS_clone, static_cast<unsigned long>(exit_signal), nullptr, nullptr, nullptr,
                   nullptr);
}

bool close_from(unsigned first, unsigned last) {
#ifdef SYS_close_range
    if (syscall(SYS_close_range, first, last, 0) == 0)
        return true;
#endif
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    for (rlim_t fd = first; fd < limit.rlim_cur && fd <= last; ++fd)
        close(static_cast<int>(fd));
    return true;
}

void default_action(int sig) {
    struct sigaction def {};
    def.sa_handler = SIG_DFL;
    sigemptyset(&def.sa_mask);
    sigaction(sig, &def, nullptr);
}

[[noreturn]] void run_shell(char const* command, bool new_group) {
    // The parent's handlers make no sense here; ignored signals stay
    // ignored, except the three a command expects at their defaults.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction sa;
        if (sigaction(sig, nullptr, &sa) != 0)
            continue;
        if (sig == SIGQUIT || sig == SIGINT || sig == SIGCHLD ||
            (sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN))
            default_action(sig);
    }
    if (!close_from(0, ~0u))
        _exit(1);
    if (open("/dev/null", O_RDWR) != 0 || dup(0) != 1 || dup(0) != 2)
        _exit(1);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (new_group)
        setpgid(0, 0);
    char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                          const_cast<char*>(command), nullptr};
    execve("/bin/sh", argv, environ);
    _exit(127);
}

bool write_int(int fd, int value) {
    return write(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

// Sends the shell's pid (-1 when it cannot be made), then its wait status.
[[noreturn]] void run_keeper(int report, char const* command, bool new_group) {
    // Keep nothing of the parent open while the command runs.
    if (report > 0)
        close_from(0, static_cast<unsigned>(report) - 1);
    close_from(static_cast<unsigned>(report) + 1, ~0u);
    // Under an ignored SIGCHLD or the no-zombie flag the shell's status
    // would be gone before the wait below.
    default_action(SIGCHLD);
    long const shell = raw_fork(SIGCHLD);
    if (shell == 0)
        run_shell(command, new_group);
    if (shell < 0) {
        write_int(report, -1);
        _exit(1);
    }
    write_int(report, static_cast<int>(shell));
    int status;
    long r;
    do
        r = wait4(static_cast<pid_t>(shell), &status, 0, nullptr);
    while (r < 0 && errno == EINTR);
    if (r == shell)
        write_int(report, status);
    _exit(0);
}

bool read_int(int fd, int& value) {
    char* at = reinterpret_cast<char*>(&value);
    std::size_t got = 0;
    while (got < sizeof value) {
        ssize_t const n = ::read(fd, at + got, sizeof value - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

void reap_keeper(int keeper) {
    if (keeper <= 0)
        return;
    int status;
    while (::waitpid(keeper, &status, __WALL) < 0 && errno == EINTR) {
    }
}

// Starts the keeper; answers the shell's pid and the keeper's, with the
// pipe on which the shell's status follows, or false.
bool spawn(char const* command, bool new_group, int& shell, int& keeper, int& status_fd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    // No handler of ours may run in the copies.
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    long const pid = raw_fork(0);
    if (pid == 0) {
        ::close(fds[0]);
        run_keeper(fds[1], command, new_group);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return false;
    }
    keeper = static_cast<int>(pid);
    if (!read_int(fds[0], shell) || shell <= 0) {
        ::close(fds[0]);
        reap_keeper(keeper);
        return false;
    }
    status_fd = fds[0];
    return true;
}

}  // namespace

// ---- process

process::process(bool managed) : managed_(managed) {
    if (!managed)
        return;
    mutex_guard g(process_lock);
    if (!p)
        p = new process_manager;
    p->add_process(*this);
}

process::~process() {
    if (!managed_)
        return;
    mutex_guard g(process_lock);
    if (!p)
        return;
    {
        mutex_guard own(mutex_);
        if (status_fd_ >= 0)
            p->strays_.push_back({status_fd_, keeper_});
        status_fd_ = -1;
    }
    p->remove_process(*this);
}

bool process::start(char const* command, bool new_group) {
    mutex_guard g(mutex_);
    if (state_ == running || !command)
        return false;
    int shell = 0, keeper = 0, status_fd = -1;
    if (!spawn(command, new_group, shell, keeper, status_fd)) {
        state_ = not_running;
        return false;
    }
    pid_ = shell;
    if (managed_) {
        status_fd_ = status_fd;
        keeper_ = keeper;
        state_ = running;
        p->event();
        return true;
    }
    int status = 0;
    bool const told = read_int(status_fd, status);
    ::close(status_fd);
    reap_keeper(keeper);
    if (!told) {
        lost();
        return false;
    }
    died(status);
    return true;
}

void process::stop(bool terminate) {
    mutex_guard g(mutex_);
    if (state_ == running && pid_ > 0)
        ::kill(pid_, terminate ? SIGTERM : SIGKILL);
}

void process::died(int status) {
    mutex_guard g(mutex_);
    state_ = not_running;
    pid_ = 0;
    retval_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void process::lost() {
    mutex_guard g(mutex_);
    state_ = not_running;
    pid_ = 0;
    retval_ = -1;
}

bool process::check_end() {
    mutex_guard g(mutex_);
    if (status_fd_ < 0)
        return false;
    pollfd pfd{status_fd_, POLLIN, 0};
    if (::poll(&pfd, 1, 0) <= 0)
        return false;
    int status = 0;
    bool const told = read_int(status_fd_, status);
    ::close(status_fd_);
    status_fd_ = -1;
    reap_keeper(keeper_);
    keeper_ = 0;
    if (told)
        died(status);
    else
        lost();   // the keeper was killed: the status is gone
    return true;
}

// ---- manager

process_manager::process_manager() {
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
        wake_read_ = fds[0];
        wake_write_ = fds[1];
    }
    thread_.insert("pmon", *this, &process_manager::monitor, 100, 4096, 0);
}

process_manager::~process_manager() {
    thread_.erase();
    if (wake_read_ >= 0)
        ::close(wake_read_);
    if (wake_write_ >= 0)
        ::close(wake_write_);
}

void process_manager::add_process(process& pr) {
    mutex_guard g(process_lock);
    processes_.push_back(&pr);
}

void process_manager::remove_process(process& pr) {
    mutex_guard g(process_lock);
    processes_.erase(std::remove(processes_.begin(), processes_.end(), &pr), processes_.end());
    event();
}

void process_manager::event() {
    int const saved = errno;
    if (wake_write_ >= 0) {
        char const one = 1;
        ssize_t r = ::write(wake_write_, &one, 1);
        (void)r;   // a full pipe wakes the reaper already
    }
    errno = saved;
}

void process_manager::reap() {
    mutex_guard g(process_lock);
    for (process* pr : processes_)
        pr->check_end();
    strays_.erase(std::remove_if(strays_.begin(), strays_.end(),
                                 [](stray const& s) {
                                     pollfd pfd{s.status_fd, POLLIN, 0};
                                     if (::poll(&pfd, 1, 0) <= 0)
                                         return false;
                                     ::close(s.status_fd);
                                     reap_keeper(s.keeper);
                                     return true;
                                 }),
                  strays_.end());
}

void process_manager::monitor() {
    try {
        std::vector<pollfd> fds;
        for (;;) {
            fds.clear();
            fds.push_back({wake_read_, POLLIN, 0});
            {
                mutex_guard g(process_lock);
                for (process* pr : processes_)
                    if (pr->status_fd_ >= 0)
                        fds.push_back({pr->status_fd_, POLLIN, 0});
                for (stray const& s : strays_)
                    fds.push_back({s.status_fd, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 10000) > 0 && (fds[0].revents & POLLIN)) {
                char drain[64];
                while (::read(wake_read_, drain, sizeof drain) > 0) {
                }
            }
            reap();
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        std::cout << "lum::os::process_manager: UHE." << std::endl;
    }
    std::cout << "lum::os::process_manager:: finished." << std::endl;
}

void child_handler(int) {
    if (p)
        p->event();
}

}  // namespace lum::os
