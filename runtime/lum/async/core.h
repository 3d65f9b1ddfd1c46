// A select() loop serving many clients from one thread.  Other threads
// change its client list or a client's time-out only under a guard, which
// parks the loop at the top of its cycle for the guard's lifetime.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "lum/async/client.h"
#include "lum/os/condition.h"
#include "lum/os/mutex.h"
#include "lum/os/thread.h"

namespace lum::async {

// What the loop measures time with.  The real one reads the time of day
// and the uptime clock; tests give their own to jump the clocks.
class clock_source {
public:
    virtual ~clock_source() = default;
    // Time of day in milliseconds, wrapping at 2^32.
    virtual std::uint32_t wall_ms();
    // Seconds since boot.
    virtual unsigned long uptime_s();
    // One wait for a pause acknowledgement (100 ms).
    virtual unsigned long pause_step_us();
};

clock_source& system_clock();

class core {
public:
    // Priority -1: not threaded, the loop runs inside start().  Otherwise
    // the thread "core" is made at once and stays parked until start().
    explicit core(int priority, clock_source& clocks = system_clock());
    virtual ~core();
    core(core const&) = delete;
    core& operator=(core const&) = delete;

    void start();
    void stop();
    void insert_client(client& c);
    void remove_client(client& c);
    // 1 to 30000 ms; anything else gives 30000.
    void set_max_timeout_ms(int ms);
    // What the loop measures time with.
    clock_source& clocks() const { return clocks_; }
    // Pause handshake: true once the loop has parked (or needs no
    // parking); false when it did not within 50 waits.  Each pause
    // stays counted until its matching pause(false).
    bool pause(bool on);
    void wake();
    void wake_setup();
    void wake_shutdown();
    void loop();

    // Parks the loop for its lifetime.  It waits for the loop to park
    // however long that takes, so a change made under it never races a
    // cycle.
    class guard {
    public:
        explicit guard(core& c);
        virtual ~guard();
        guard(guard const&) = delete;
        guard& operator=(guard const&) = delete;

    private:
        core* core_;
    };

private:
    // The two clocks read together: one cycle's start or end.
    struct stamps {
        std::uint32_t wall_ms;    // time of day, wrapping at 2^32
        unsigned long uptime_s;   // seconds since boot
    };
    // One cycle's descriptor sets and what select() made of them.
    struct descriptor_sets;

    bool own_thread() const;
    bool park_needed() const { return !running_ || pause_count_ != 0; }
    void park();
    void await_acknowledgement();

    // The loop's steps, in the order of one cycle.
    void enter_loop();
    void run_cycles();
    bool park_if_needed();
    stamps take_stamps();
    void build_sets(descriptor_sets& sets);
    void wait_for_descriptors(descriptor_sets& sets);
    void recover_from_select_error(descriptor_sets const& sets, int& errors_in_a_row);
    void drain_wake(descriptor_sets& sets);
    static int elapsed_time(stamps const& from, stamps const& to);
    void dispatch(descriptor_sets& sets, int elapsed_ms);

    std::atomic<bool> threaded_{false};
    std::atomic<bool> quit_{false};
    bool running_ = false;        // under pause_mutex_
    int pause_count_ = 0;         // under pause_mutex_
    std::atomic<bool> paused_{false};
    int wake_read_ = -1;          // the loop's own
    int wake_write_ = -1;         // under wake_mutex_
    std::vector<client*> clients_;
    os::event::condition resume_;
    os::mutex pause_mutex_;
    os::event::condition pause_condition_;
    os::mutex pauser_mutex_;
    os::mutex wake_mutex_;
    std::atomic<int> longest_wait_{30000};   // milliseconds
    clock_source& clocks_;
    std::atomic<bool> in_loop_{false};
    std::atomic<pthread_t> loop_thread_{};
    os::thread<core> thread_;     // last: erased before the rest goes
};

}  // namespace lum::async
