#include "lum/async/core.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <optional>

#include "lum/os/delay.h"
#include "lum/os/error.h"

namespace lum::async {

namespace {

constexpr int default_longest_wait = 30000;   // milliseconds
constexpr std::uint32_t wall_jump_limit = 40000;   // milliseconds
constexpr unsigned long uptime_jump_limit = 40;    // seconds
constexpr int pause_tries = 50;
constexpr int select_errors_before_repair = 4;   // in a row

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

struct core::descriptor_sets {
    fd_set read;
    fd_set write;
    int wake_fd = -1;               // the self-pipe's read end this cycle, -1 when closed
    int highest = -1;               // the highest descriptor in either set
    int wait_ms = 0;                // the longest select() may wait
    int ready = 0;                  // select()'s answer
    int error = 0;                  // its errno
    std::vector<client*> refused;   // descriptors beyond the sets: told of a fault instead

    // What select() found for the client's descriptor.
    int events_of(client const& c) {
        if (std::find(refused.begin(), refused.end(), &c) != refused.end())
            return client::fault_event;
        int events = 0;
        int const fd = c.get_fd();
        if (fd >= 0 && fd < FD_SETSIZE && ready > 0) {
            if (FD_ISSET(fd, &read))
                events |= client::read_event;
            if (FD_ISSET(fd, &write))
                events |= client::write_event;
        }
        return events;
    }
};

void core::loop() {
    enter_loop();
    try {
        run_cycles();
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

void core::enter_loop() {
    loop_thread_ = pthread_self();
    in_loop_ = true;
    errno = 0;
    if (::nice(-5) == -1 && errno != 0) {
        // Not allowed: the loop runs at the normal niceness.
    }
    // A loop that never parks (not threaded) still needs its self-pipe.
    os::mutex_guard g(pause_mutex_);
    if (!park_needed())
        wake_setup();
}

void core::run_cycles() {
    int select_errors = 0;        // failed select() calls in a row
    std::optional<stamps> start;  // the cycle's start; none yet, or parked since
    descriptor_sets sets;
    while (!quit_) {
        if (park_if_needed())
            start.reset();
        if (quit_)
            return;
        if (!start)
            start = take_stamps();
        build_sets(sets);
        wait_for_descriptors(sets);
        if (quit_)
            return;
        if (sets.ready < 0 && sets.error != EINTR) {
            // The stamps stay: the time passes into the next cycle.
            recover_from_select_error(sets, select_errors);
            continue;
        }
        drain_wake(sets);
        stamps const now = take_stamps();
        dispatch(sets, elapsed_time(*start, now));
        select_errors = 0;
        start = now;
    }
}

// True when the loop parked: the time spent there counts for no client.
bool core::park_if_needed() {
    os::mutex_guard g(pause_mutex_);
    if (!park_needed())
        return false;
    park();
    return true;
}

core::stamps core::take_stamps() {
    // Braces: the wall clock is read first.
    return stamps{clocks_.wall_ms(), clocks_.uptime_s()};
}

// The self-pipe and every client's descriptor, and the shortest wait any
// client's time-out asks for.
void core::build_sets(descriptor_sets& sets) {
    FD_ZERO(&sets.read);
    FD_ZERO(&sets.write);
    sets.wake_fd = wake_read_;
    sets.highest = -1;
    if (sets.wake_fd >= 0) {
        FD_SET(sets.wake_fd, &sets.read);
        sets.highest = sets.wake_fd;
    }
    sets.wait_ms = longest_wait_;
    sets.refused.clear();
    for (std::size_t i = 0; i < clients_.size(); ++i) {
        client* c = clients_[i];
        int fd = -1, events = 0, time_left = 0;
        c->pre_process(fd, events, time_left);
        if (fd >= FD_SETSIZE) {
            // No room in the sets: the client hears of it instead.
            sets.refused.push_back(c);
        } else if (fd >= 0) {
            if (events & client::read_event)
                FD_SET(fd, &sets.read);
            if (events & client::write_event)
                FD_SET(fd, &sets.write);
            sets.highest = std::max(sets.highest, fd);
        }
        if (time_left > 0 && time_left < sets.wait_ms)
            sets.wait_ms = time_left;
    }
}

void core::wait_for_descriptors(descriptor_sets& sets) {
    timeval tv;
    tv.tv_sec = sets.wait_ms / 1000;
    tv.tv_usec = (sets.wait_ms % 1000) * 1000;
    sets.ready = ::select(sets.highest + 1, &sets.read, &sets.write, nullptr, &tv);
    sets.error = errno;
}

// Reported each time; a run of them may mean a broken self-pipe or a
// client's closed descriptor, so the pipe is made anew and every client
// hears of the fault.
void core::recover_from_select_error(descriptor_sets const& sets, int& errors_in_a_row) {
    std::cout << "lum::async::core: select error: " << os::error_text(sets.error) << std::endl;
    if (++errors_in_a_row < select_errors_before_repair)
        return;
    wake_setup();
    for (std::size_t i = 0; i < clients_.size(); ++i)
        if (!clients_[i]->post_process(client::fault_event, 0))
            break;
    errors_in_a_row = 0;
}

void core::drain_wake(descriptor_sets& sets) {
    if (sets.ready <= 0 || sets.wake_fd < 0 || !FD_ISSET(sets.wake_fd, &sets.read))
        return;
    char drain[8];
    while (::read(sets.wake_fd, drain, sizeof drain) > 0) {
    }
}

// The wall clock's step, unless the time of day was set meanwhile: then
// the uptime's, and when that jumped too, the longest step believed.
int core::elapsed_time(stamps const& from, stamps const& to) {
    std::uint32_t const wall_step = to.wall_ms - from.wall_ms;
    if (wall_step <= wall_jump_limit)
        return static_cast<int>(wall_step);
    if (to.uptime_s >= from.uptime_s && to.uptime_s - from.uptime_s <= uptime_jump_limit)
        return static_cast<int>((to.uptime_s - from.uptime_s) * 1000);
    std::cout << "lum::async::core: unexpected time jump" << std::endl;
    return static_cast<int>(wall_jump_limit);
}

// A false answer ends the cycle: the clients after it are served next time.
void core::dispatch(descriptor_sets& sets, int elapsed_ms) {
    for (std::size_t i = 0; i < clients_.size(); ++i) {
        client* c = clients_[i];
        if (!c->post_process(sets.events_of(*c), elapsed_ms))
            break;
    }
}

core::guard::guard(core& c) : core_(&c) {
    if (!c.pause(true))
        c.await_acknowledgement();
}

core::guard::~guard() { core_->pause(false); }

}  // namespace lum::async
