/*
 * Runs one listening socket on one long-lived thread. Callers open and close the socket from their
 * own threads, while the listener parks on a condition until a socket exists, accepts until it is
 * gone and parks again. The lock covers the flags by which the two sides tell each other where
 * they stand. Once stop has ended the listener, a later open does nothing.
 */
#include "lum/tcpip/tcp_server.h"

#include <cxxabi.h>

#include <cerrno>
#include <iostream>

#include "lum/os/delay.h"
#include "lum/tcpip/accept_errors.h"

namespace lum::tcpip {

namespace {

constexpr unsigned long accept_wait_us = 500000;
constexpr unsigned long idle_poll_us = 5000;
constexpr int idle_polls = 2500;  // 12.5 s in all
constexpr unsigned long shortage_pause_us = 100000;

}  // namespace

tcp_server::tcp_server(std::string const& name, int backlog)
    : name_(name), backlog_(backlog), socket_(name) {}

tcp_server::~tcp_server() { stop(); }

void tcp_server::open(int priority, int stack_size, address& local, bool reuse, bool keep_alive) {
    if (!started_) {
        thread_.insert(name_, *this, &tcp_server::listener, priority, stack_size, 0);
        started_ = true;
        // Lets the new thread park first; without this the idle_ test below would usually fail and
        // the first open would do nothing.
        wait_idle();
    }
    os::mutex_guard g(lock_);
    if (!idle_ || stopping_ || socket_.get_fd() >= 0)
        return;
    try {
        socket_.open(ipv4, tcp);
        socket_.set_option(reuse_address, reuse);
        socket_.bind(local);
        socket_.set_option(options::keep_alive, keep_alive);
        socket_.listen(backlog_);
        socket_.set_recv_timeout(accept_wait_us);
    } catch (...) {
        socket_.close();  // nothing half-made stays behind for the next open
        throw;
    }
    // Under the lock: the listener is either waiting already or has yet
    // to look at the socket, so the wake-up cannot be lost.
    wake_.signal();
}

// Not for the listener thread, from accept say: only that thread sets idle_, so the wait would run
// its full 12.5 s.
void tcp_server::close() {
    if (!started_)
        return;
    close_all();
    socket_.close();
    wait_idle();
}

void tcp_server::set_timeout(unsigned long microseconds) {
    try {
        socket_.set_recv_timeout(microseconds);
    } catch (error const&) {
        // closed: the next open sets its own
    }
}

void tcp_server::stop() {
    if (!started_)
        return;
    {
        os::mutex_guard g(lock_);
        stopping_ = true;
        // Closing ends an accept in progress, and the signal wakes a parked listener, so the
        // thread sees stopping_ in either place.
        socket_.close();
        wake_.signal();
    }
    while (os::thread_running(thread_))
        os::delay(idle_poll_us);
}

bool tcp_server::wait_idle() {
    for (int i = 0; i < idle_polls; ++i) {
        {
            // Taken afresh for each look, because the listener needs the same lock to set idle_.
            os::mutex_guard g(lock_);
            if (idle_)
                return true;
        }
        os::delay(idle_poll_us);
    }
    return false;
}

void tcp_server::listener() {
    for (;;) {
        {
            os::mutex_guard g(lock_);
            if (socket_.get_fd() < 0 && !stopping_) {
                idle_ = true;
                // A close right after an open can leave no socket by the time this thread wakes,
                // so the condition is tested again.
                do
                    wake_.wait(0, &lock_);
                while (socket_.get_fd() < 0 && !stopping_);
                idle_ = false;
            }
            if (stopping_)
                return;
        }
        try {
            serve();
        } catch (abi::__forced_unwind&) {
            // glibc cancels a thread by unwinding with this exception, and swallowing it would
            // abort the process.
            throw;
        } catch (error const& e) {
            std::cout << "lum::tcpip::tcp_server: tcp error: " << e << std::endl;
            std::cout << "lum::tcpip::tcp_server: " << name_ << ": listener restarted." << std::endl;
        } catch (...) {
            std::cout << "lum::tcpip::tcp_server: UHE" << std::endl;
            std::cout << "lum::tcpip::tcp_server: " << name_ << ": listener restarted." << std::endl;
        }
    }
}

void tcp_server::serve() {
    for (;;) {
        if (socket_.get_fd() < 0)
            return;
        address peer;
        int const fd = socket_.accept(peer);
        if (fd >= 0) {
            accept(fd, peer);
            continue;
        }
        // Saved at once, since later calls may overwrite errno.
        int const e = errno;
        if (socket_.get_fd() < 0)
            return;
        if (e == EAGAIN || e == EWOULDBLOCK) {
            accept_again();
            continue;
        }
        if (accept_connection_failed(e))
            continue;
        if (accept_shortage(e)) {
            // Retrying at once would likely fail the same way and keep the thread spinning.
            os::delay(shortage_pause_us);
            continue;
        }
        break;
    }
    // An error of no known kind gives the socket up; the listener then parks until the next open.
    socket_.close();
}

}  // namespace lum::tcpip
