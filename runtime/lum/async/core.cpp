#include "lum/async/core.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>

#include "lum/os/delay.h"
#include "lum/os/error.h"

namespace lum::async {

namespace {

constexpr int default_longest_wait = 30000;   // milliseconds
constexpr std::uint32_t wall_jump_limit = 40000;   // milliseconds
constexpr unsigned long uptime_jump_limit = 40;    // seconds
constexpr int pause_tries = 50;

}  // namespace

std::uint32_t clock_source::wall_ms() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    // Wraps at 2^32; differences stay right across the wrap.
    return static_cast<std::uint32_t>(static_cast<unsigned long long>(tv.tv_sec) * 1000u +
                                      static_cast<unsigned long long>(tv.tv_usec) / 1000u);
}

unsigned long clock_source::uptime_s() { return os::uptime(); }

unsigned long clock_source::pause_step_us() { return 100000; }

clock_source& system_clock() {
    static clock_source* c = new clock_source;
    return *c;
}

core::core(int priority, clock_source& clocks) : clocks_(clocks) {
    if (priority != -1) {
        threaded_ = true;
        thread_.insert("core", *this, &core::loop, priority, 8192, 0);
    }
}

core::~core() {
    {
        os::mutex_guard g(pause_mutex_);
        quit_ = true;
        resume_.signal();   // a parked loop leaves at once
    }
    wake();
    for (int i = 0; i < 1000 && threaded_; ++i)
        os::delay(10000);
    thread_.erase();
    wake_shutdown();
}

bool core::own_thread() const {
    return in_loop_ && pthread_equal(loop_thread_.load(), pthread_self());
}

void core::start() {
    if (threaded_) {
        guard g(*this);
        os::mutex_guard p(pause_mutex_);
        if (!running_) {
            pause_count_ = 0;
            running_ = true;
            resume_.signal();
        }
        return;
    }
    {
        os::mutex_guard p(pause_mutex_);
        running_ = true;
    }
    loop();
}

void core::stop() {
    if (threaded_) {
        guard g(*this);
        os::mutex_guard p(pause_mutex_);
        running_ = false;
        return;
    }
    quit_ = true;
    wake();
}

void core::insert_client(client& c) {
    guard g(*this);
    c.set_core(*this);
    clients_.push_back(&c);
}

void core::remove_client(client& c) {
    guard g(*this);
    clients_.erase(std::remove(clients_.begin(), clients_.end(), &c), clients_.end());
}

void core::set_max_timeout_ms(int ms) {
    longest_wait_ = ms >= 1 && ms <= default_longest_wait ? ms : default_longest_wait;
}

bool core::pause(bool on) {
    if (!on) {
        // Only the thread whose pause took the pauser mutex resumes.
        if (!pauser_mutex_.is_locked())
            return true;
        {
            os::mutex_guard g(pause_mutex_);
            if (pause_count_ > 0) {
                --pause_count_;
                resume_.signal();
            }
        }
        pauser_mutex_.unlock();
        return true;
    }
    if (!threaded_ || own_thread())
        return true;
    pauser_mutex_.lock();
    os::mutex_guard g(pause_mutex_);
    ++pause_count_;
    for (int i = 0; i < pause_tries; ++i) {
        if (paused_ || !threaded_)
            return true;
        wake();
        pause_condition_.wait(clocks_.pause_step_us(), &pause_mutex_);
    }
    return paused_ || !threaded_;
}

void core::await_acknowledgement() {
    std::cout << "lum::async::core: pause not acknowledged, still waiting" << std::endl;
    os::mutex_guard g(pause_mutex_);
    while (!paused_ && threaded_) {
        wake();
        pause_condition_.wait(clocks_.pause_step_us(), &pause_mutex_);
    }
}

void core::wake() {
    if (paused_ || own_thread())
        return;
    // Under the lock the end cannot be closed, nor its number reused,
    // while the byte is written.
    os::mutex_guard g(wake_mutex_);
    if (wake_write_ >= 0) {
        char const zero = 0;
        ssize_t r = ::write(wake_write_, &zero, 1);
        (void)r;   // a full pipe wakes the loop already
    }
}

void core::wake_setup() {
    os::mutex_guard g(wake_mutex_);   // recursive: wake_shutdown takes it too
    wake_shutdown();
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        std::cout << "lum::async::core: pipe setup failed" << std::endl;
        return;
    }
    if (fds[0] >= FD_SETSIZE) {
        ::close(fds[0]);
        ::close(fds[1]);
        std::cout << "lum::async::core: pipe setup failed" << std::endl;
        return;
    }
    wake_read_ = fds[0];
    wake_write_ = fds[1];
}

void core::wake_shutdown() {
    os::mutex_guard g(wake_mutex_);
    if (wake_read_ >= 0)
        ::close(wake_read_);
    if (wake_write_ >= 0)
        ::close(wake_write_);
    wake_read_ = wake_write_ = -1;
}

// Called with the pause mutex held once.
void core::park() {
    wake_shutdown();
    paused_ = true;
    pause_condition_.signal();
    while (park_needed() && !quit_)
        resume_.wait(0, &pause_mutex_);
    paused_ = false;
    if (!quit_)
        wake_setup();
}


void core::loop() {
    loop_thread_ = pthread_self();
    in_loop_ = true;
    errno = 0;
    if (::nice(-5) == -1 && errno != 0) {
        // Not allowed: the loop runs at the normal niceness.
    }
    // A loop that never parks (not threaded) still needs its self-pipe.
    {
        os::mutex_guard g(pause_mutex_);
        if (!park_needed())
            wake_setup();
    }
    int select_errors = 0;
    bool stamped = false;
    std::uint32_t wall_start = 0;
    unsigned long uptime_start = 0;
    std::vector<client*> refused;
    try {
        while (!quit_) {
            bool parked = false;
            {
                os::mutex_guard g(pause_mutex_);
                if (park_needed()) {
                    park();
                    parked = true;
                }
            }
            if (quit_)
                break;
            if (parked || !stamped) {
                wall_start = clocks_.wall_ms();
                uptime_start = clocks_.uptime_s();
                stamped = true;
            }

            fd_set read_set, write_set;
            FD_ZERO(&read_set);
            FD_ZERO(&write_set);
            int const wake_fd = wake_read_;
            int highest = -1;
            if (wake_fd >= 0) {
                FD_SET(wake_fd, &read_set);
                highest = wake_fd;
            }
            int wait = longest_wait_;
            refused.clear();
            for (std::size_t i = 0; i < clients_.size(); ++i) {
                client* c = clients_[i];
                int fd = -1, events = 0, time_left = 0;
                c->pre_process(fd, events, time_left);
                if (fd >= FD_SETSIZE) {
                    // No room in the sets: the client hears of it instead.
                    refused.push_back(c);
                } else if (fd >= 0) {
                    if (events & client::read_event)
                        FD_SET(fd, &read_set);
                    if (events & client::write_event)
                        FD_SET(fd, &write_set);
                    highest = std::max(highest, fd);
                }
                if (time_left > 0 && time_left < wait)
                    wait = time_left;
            }

            timeval tv;
            tv.tv_sec = wait / 1000;
            tv.tv_usec = (wait % 1000) * 1000;
            int const ready = ::select(highest + 1, &read_set, &write_set, nullptr, &tv);
            int const select_errno = errno;
            if (quit_)
                break;
            if (ready < 0 && select_errno != EINTR) {
                std::cout << "lum::async::core: select error: " << os::error_text(select_errno)
                          << std::endl;
                if (++select_errors < 4)
                    continue;
                wake_setup();
                for (std::size_t i = 0; i < clients_.size(); ++i)
                    if (!clients_[i]->post_process(client::fault_event, 0))
                        break;
                select_errors = 0;
                continue;
            }
            if (ready > 0 && wake_fd >= 0 && FD_ISSET(wake_fd, &read_set)) {
                char drain[8];
                while (::read(wake_fd, drain, sizeof drain) > 0) {
                }
            }

            std::uint32_t const wall_now = clocks_.wall_ms();
            unsigned long const uptime_now = clocks_.uptime_s();
            std::uint32_t const wall_step = wall_now - wall_start;
            int elapsed;
            if (wall_step <= wall_jump_limit) {
                elapsed = static_cast<int>(wall_step);
            } else if (uptime_now >= uptime_start && uptime_now - uptime_start <= uptime_jump_limit) {
                elapsed = static_cast<int>((uptime_now - uptime_start) * 1000);
            } else {
                std::cout << "lum::async::core: unexpected time jump" << std::endl;
                elapsed = static_cast<int>(wall_jump_limit);
            }

            for (std::size_t i = 0; i < clients_.size(); ++i) {
                client* c = clients_[i];
                int events = 0;
                if (std::find(refused.begin(), refused.end(), c) != refused.end()) {
                    events = client::fault_event;
                } else {
                    int const fd = c->get_fd();
                    if (fd >= 0 && fd < FD_SETSIZE && ready > 0) {
                        if (FD_ISSET(fd, &read_set))
                            events |= client::read_event;
                        if (FD_ISSET(fd, &write_set))
                            events |= client::write_event;
                    }
                }
                if (!c->post_process(events, elapsed))
                    break;
            }
            select_errors = 0;
            wall_start = wall_now;
            uptime_start = uptime_now;
        }
    } catch (abi::__forced_unwind&) {
        threaded_ = false;
        in_loop_ = false;
        throw;
    } catch (...) {
        threaded_ = false;
        std::cout << "lum::async::core: UHE" << std::endl;
    }
    std::cout << "lum::async::core: thread finished" << std::endl;
    in_loop_ = false;
    threaded_ = false;
}

core::guard::guard(core& c) : core_(&c) {
    if (!c.pause(true))
        c.await_acknowledgement();
}

core::guard::~guard() { core_->pause(false); }

}  // namespace lum::async
