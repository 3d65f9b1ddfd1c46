/*
 * Starts shell commands through a keeper that reports the shell's wait status over a pipe, and
 * records each end in the process object. An unmanaged start reads the status itself before it
 * returns; a managed one stores the pipe for the manager's thread, which polls it and calls
 * check_end(). process_lock() guards the manager's pointer and lists, mutex_ an object's pipe and
 * keeper. Where both are held process_lock() is taken first, and a holder may take either again,
 * so the mutex has to allow nested locking.
 */
#include "lum/os/process.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>

#include "lum/os/keeper.h"

namespace lum::os {

mutex& process_lock() {
    static mutex* const lock = new mutex;
    return *lock;
}

process_manager* p = nullptr;

// ---- process

process::process(bool managed) : managed_(managed) {
    if (!managed)
        return;
    mutex_guard g(process_lock());
    if (!p)
        p = new process_manager;
    p->add_process(*this);
}

process::~process() {
    if (!managed_)
        return;
    mutex_guard g(process_lock());
    if (!p)
        return;
    {
        mutex_guard own(mutex_);
        // A child still running outlives its object: the manager takes over the pipe and the
        // keeper's pid, so the descriptor is still closed and the keeper reaped.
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
    keeper::setup how;
    how.new_group = new_group;
    keeper::child c;
    if (!keeper::spawn(command, how, c)) {
        lost();   // no shell, or its pid was lost with a killed keeper
        return false;
    }
    pid_ = c.shell;
    if (managed_) {
        status_fd_ = c.status_fd;
        keeper_ = c.keeper;
        state_ = running;
        // The monitor may sit in a poll that lacks this pipe; the wake makes it build a new set.
        // event() takes no lock, so it can be called under mutex_.
        p->event();
        return true;
    }
    int status = 0;
    bool const told = keeper::read_status(c.status_fd, status);
    ::close(c.status_fd);
    keeper::reap(c.keeper);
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

// An exit with 3 gives 3; a child killed by SIGKILL has no exit status and gives -1.
void process::died(int status) { ended(WIFEXITED(status) ? WEXITSTATUS(status) : -1); }

void process::lost() { ended(-1); }

void process::ended(int retval) {
    mutex_guard g(mutex_);
    retval_.store(retval);
    pid_.store(0);
    state_.store(not_running);
}

int process::status_fd() const {
    mutex_guard g(mutex_);
    return status_fd_;
}

bool process::check_end() {
    mutex_guard g(mutex_);
    if (status_fd_ < 0)
        return false;
    // The zero time-out makes this a mere question. A closed writing end also counts as an event,
    // so a keeper that died without reporting gets past it too.
    pollfd pfd{status_fd_, POLLIN, 0};
    if (::poll(&pfd, 1, 0) <= 0)
        return false;
    int status = 0;
    bool const told = keeper::read_status(status_fd_, status);
    ::close(status_fd_);
    status_fd_ = -1;
    keeper::reap(keeper_);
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
    // Non-blocking, so that the monitor's drain loop ends on an empty pipe and event() cannot hang
    // on a full one.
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
    mutex_guard g(process_lock());
    processes_.push_back(&pr);
}

void process_manager::remove_process(process& pr) {
    mutex_guard g(process_lock());
    processes_.erase(std::remove(processes_.begin(), processes_.end(), &pr), processes_.end());
    event();
}

void process_manager::event() {
    // A signal handler may interrupt code that is about to read errno, so the write must not
    // change it.
    int const saved = errno;
    if (wake_write_ >= 0) {
        char const one = 1;
        ssize_t r = ::write(wake_write_, &one, 1);
        (void)r;   // a full pipe wakes the reaper already
    }
    errno = saved;
}

void process_manager::reap() {
    mutex_guard g(process_lock());
    for (process* pr : processes_)
        pr->check_end();
    // remove_if applies the test once to each element, so the close and the reaping in it happen
    // once per stray.
    strays_.erase(std::remove_if(strays_.begin(), strays_.end(),
                                 [](stray const& s) {
                                     pollfd pfd{s.status_fd, POLLIN, 0};
                                     if (::poll(&pfd, 1, 0) <= 0)
                                         return false;
                                     ::close(s.status_fd);
                                     keeper::reap(s.keeper);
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
                mutex_guard g(process_lock());
                for (process* pr : processes_)
                    if (int const fd = pr->status_fd(); fd >= 0)
                        fds.push_back({fd, POLLIN, 0});
                for (stray const& s : strays_)
                    fds.push_back({s.status_fd, POLLIN, 0});
            }
            // The lock is free during the poll, so processes may come and go meanwhile. That does
            // no harm to the result: reap() asks each pipe again and does not use the other
            // entries' revents.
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
