#include "lum/os/keeper.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace lum::os::keeper {

namespace {

// The keeper and the shell's child run system calls only until the shell
// starts: no allocation and no lock, since another thread may have held
// one when the process was copied.  Both are made with the raw clone
// call for the same reason (the library's fork takes its own locks).

#if defined(__SANITIZE_THREAD__)
#define LUM_KEEPER_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LUM_KEEPER_UNDER_TSAN 1
#endif
#endif

#ifdef LUM_KEEPER_UNDER_TSAN
extern "C" void __tsan_ignore_thread_begin();
extern "C" void AnnotateIgnoreSyncBegin(char const* file, int line);
#endif

// ThreadSanitizer does not follow the raw clone: to it a copy is the
// thread that made it, its descriptors and memory the parent's.  The copy
// is kept out of its view, or it reports races with the parent's threads
// (and starts its symbolizer from the copy, which then takes seconds).
void unseen_by_the_sanitizer() {
#ifdef LUM_KEEPER_UNDER_TSAN
    __tsan_ignore_thread_begin();
    AnnotateIgnoreSyncBegin(__FILE__, __LINE__);
#endif
}

// Ends the copy.  Under ThreadSanitizer the C library's _exit runs the
// sanitizer's finaliser, which waits on a lock that another thread of the
// parent may have held when the process was copied: there the copy ends
// with the raw system call.
[[noreturn]] void end_copy(int status) {
#ifdef LUM_KEEPER_UNDER_TSAN
    for (;;)
        syscall(SYS_exit_group, status);
#else
    _exit(status);
#endif
}

long raw_fork(int exit_signal) {
    return syscall(SYS_clone, static_cast<unsigned long>(exit_signal), nullptr, nullptr, nullptr,
                   nullptr);
}

bool close_from(unsigned first, unsigned last) {
    if (first > last)
        return true;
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

// Closes every descriptor but a and b (-1: none).
void close_all_but(int a, int b) {
    int lo = a < b ? a : b, hi = a < b ? b : a;
    if (lo < 0)
        lo = hi;
    if (lo > 0)
        close_from(0, static_cast<unsigned>(lo) - 1);
    if (hi > lo)
        close_from(static_cast<unsigned>(lo) + 1, static_cast<unsigned>(hi) - 1);
    close_from(static_cast<unsigned>(hi) + 1, ~0u);
}

void default_action(int sig) {
    struct sigaction def {};
    def.sa_handler = SIG_DFL;
    sigemptyset(&def.sa_mask);
    sigaction(sig, &def, nullptr);
}

bool standard_descriptors(int terminal) {
    if (terminal < 0) {
        if (!close_from(0, ~0u))
            return false;
        return open("/dev/null", O_RDWR) == 0 && dup(0) == 1 && dup(0) == 2;
    }
    // Above 2 first, so that the copies below cannot close it.
    int const t = fcntl(terminal, F_DUPFD, 3);
    if (t < 0 || dup2(t, 0) != 0 || dup2(t, 1) != 1 || dup2(t, 2) != 2)
        return false;
    return close_from(3, ~0u);
}

[[noreturn]] void run_shell(char const* command, setup const& how) {
    unseen_by_the_sanitizer();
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
    if (!standard_descriptors(how.terminal))
        end_copy(1);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (how.new_session)
        setsid();
    else if (how.new_group)
        setpgid(0, 0);
    char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                          const_cast<char*>(command), nullptr};
    execve("/bin/sh", argv, environ);
    end_copy(127);
}

bool write_int(int fd, int value) {
    return write(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

// Sends the shell's pid (-1 when it cannot be made), then its wait status.
[[noreturn]] void run_keeper(int report, char const* command, setup const& how) {
    unseen_by_the_sanitizer();
    // Keep nothing of the parent open while the command runs.
    close_all_but(report, how.terminal);
    // Under an ignored SIGCHLD or the no-zombie flag the shell's status
    // would be gone before the wait below.
    default_action(SIGCHLD);
    long const shell = raw_fork(SIGCHLD);
    if (shell == 0)
        run_shell(command, how);
    if (how.terminal >= 0)
        close(how.terminal);
    if (shell < 0) {
        write_int(report, -1);
        end_copy(1);
    }
    write_int(report, static_cast<int>(shell));
    int status;
    long r;
    do
        r = wait4(static_cast<pid_t>(shell), &status, 0, nullptr);
    while (r < 0 && errno == EINTR);
    if (r == shell)
        write_int(report, status);
    end_copy(0);
}

}  // namespace

bool read_status(int fd, int& value) {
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

void reap(int keeper) {
    if (keeper <= 0)
        return;
    int status;
    while (::waitpid(keeper, &status, __WALL) < 0 && errno == EINTR) {
    }
}

bool spawn(char const* command, setup const& how, child& started) {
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
        run_keeper(fds[1], command, how);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return false;
    }
    int shell = 0;
    if (!read_status(fds[0], shell) || shell <= 0) {
        ::close(fds[0]);
        reap(static_cast<int>(pid));
        return false;
    }
    started.shell = shell;
    started.keeper = static_cast<int>(pid);
    started.status_fd = fds[0];
    return true;
}

}  // namespace lum::os::keeper
