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

// Everything below runs in the new child before it executes the shell:
// system calls only, no allocation, no locks.
[[noreturn]] void run_child(char const* command, bool new_group) {
    // Handlers of the parent make no sense here; ignored signals stay
    // ignored, except the three a command expects at their defaults.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction sa;
        if (sigaction(sig, nullptr, &sa) != 0)
            continue;
        bool const three = sig == SIGQUIT || sig == SIGINT || sig == SIGCHLD;
        if (three || (sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN)) {
            struct sigaction def {};
            def.sa_handler = SIG_DFL;
            sigemptyset(&def.sa_mask);
            sigaction(sig, &def, nullptr);
        }
    }
    bool closed = false;
#ifdef SYS_close_range
    closed = syscall(SYS_close_range, 0u, ~0u, 0) == 0;
#endif
    if (!closed) {
        struct rlimit limit;
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(1);
        for (rlim_t fd = 0; fd < limit.rlim_cur; ++fd)
            close(static_cast<int>(fd));
    }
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

// A fork that tells the parent of the child's end with exit_signal (0:
// no signal at all; such a child is reaped only by a wait with __WALL).
int spawn(char const* command, bool new_group, int exit_signal) {
    // No handler of ours may run in the child before it has reset them.
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    long const pid = syscall(SYS_clone, static_cast<unsigned long>(exit_signal), nullptr, nullptr,
                             nullptr, nullptr);
    if (pid == 0)
        run_child(command, new_group);
    int const clone_errno = errno;
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    errno = clone_errno;
    return static_cast<int>(pid);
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
        if (state_ == running && pid_ > 0)
            p->strays_.push_back(pid_);
    }
    p->remove_process(*this);
}

bool process::start(char const* command, bool new_group) {
    mutex_guard g(mutex_);
    if (state_ == running || !command)
        return false;
    // Managed children wake the reaper with SIGCHLD; unmanaged ones raise
    // nothing and are waited for below.
    int const pid = spawn(command, new_group, managed_ ? SIGCHLD : 0);
    if (pid < 0) {
        state_ = not_running;
        return false;
    }
    pid_ = pid;
    if (managed_) {
        state_ = running;
        return true;
    }
    int status = 0;
    pid_t r;
    do
        r = ::wait4(pid, &status, __WALL, nullptr);
    while (r < 0 && errno == EINTR);
    if (r != pid) {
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

// ---- manager

process_manager::process_manager() {
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
        wake_read_ = fds[0];
        wake_write_ = fds[1];
    }
    thread_.insert("pmon", *this, &process_manager::monitor, 100, 4096, 0);
    struct sigaction sa {};
    sa.sa_handler = &child_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &sa, nullptr);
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
}

void process_manager::event() {
    // A pipe rather than a condition: only this is safe in a handler.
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
    for (process* pr : processes_) {
        // Under the process's mutex a reaped pid is never signalled by
        // stop() after the system may have reused it.
        mutex_guard own(pr->mutex_);
        if (pr->state_ != process::running || pr->pid_ <= 0)
            continue;
        int status = 0;
        pid_t const r = ::waitpid(pr->pid_, &status, WNOHANG | __WALL);
        if (r == pr->pid_)
            pr->died(status);
        else if (r < 0 && errno == ECHILD)
            pr->lost();   // reaped elsewhere: its status is gone
    }
    strays_.erase(std::remove_if(strays_.begin(), strays_.end(),
                                 [](int pid) {
                                     int status;
                                     pid_t const r = ::waitpid(pid, &status, WNOHANG | __WALL);
                                     return r == pid || (r < 0 && errno == ECHILD);
                                 }),
                  strays_.end());
}

void process_manager::monitor() {
    try {
        for (;;) {
            pollfd pfd{wake_read_, POLLIN, 0};
            if (::poll(&pfd, 1, 10000) > 0) {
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
