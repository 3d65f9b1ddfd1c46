// The external-command launcher.  Every shell command the daemon runs goes
// through a `process` handle: the command line is handed to the process
// spawner on the stream socket "/tmp/proc-skt", whose reader thread "proc"
// matches the answers to the waiting handles.  With no spawner connected
// the launcher runs the command itself through /bin/sh.
//
// A command runs at most once: once the spawner has taken a request, a
// missing acknowledgement, a time limit or a lost connection end the
// call as a failure; only a request that never reached the spawner runs
// directly.  A missing acknowledgement also ends the connection, so a
// spawner that hangs cannot swallow the commands after it.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <ostream>

#include "lum/os/condition.h"
#include "lum/os/mutex.h"
#include "lum/os/process.h"
#include "lum/os/thread.h"

namespace qv::zel {

class process_manager;

// One per command site, reused for every run.  One start at a time per
// handle; the handle's lock is taken before the launcher's.
class process {
public:
    process();
    ~process();
    process(process const&) = delete;
    process& operator=(process const&) = delete;

    // Runs the command and returns when it has ended.  True when it ran to
    // its end, with its exit code in get_retval().  False when it was
    // refused (longer than max_command characters), when the spawner
    // reported an error status (in get_retval()), or when the run was
    // abandoned (get_retval() -1): no acknowledgement in time, the time
    // limit (in seconds, 0 none once acknowledged) reached, the spawner's
    // connection lost, or the shell could not be started.  new_group gives
    // a direct run's child its own process group.  A command that must run
    // on ends with " &".
    bool start(char const* command, unsigned long limit_seconds = 0, bool new_group = false);

    // The process id the spawner reported, 0 until acknowledged.
    std::uint32_t get_pid() const;
    std::int32_t get_retval() const;

    // The start record holds 255 characters and the terminating zero.
    static constexpr std::size_t max_command = 255;

private:
    friend class process_manager;

    enum outcome { pending, completed, failed, lost };

    // Guarded by the launcher's lock:
    bool running_ = false;          // a request is in flight
    std::uint32_t request_id_ = 0;  // 0 when none
    std::uint32_t pid_ = 0;
    std::int32_t result_ = 0;
    outcome outcome_ = pending;     // set by the reader thread

    lum::os::process child_{false};   // the direct run, waited for
    lum::os::event::condition done_;
    lum::os::mutex lock_;
};

class process_manager {
public:
    // Waits of the launcher, in microseconds (tests shorten them).
    struct timing {
        unsigned long ack_wait_us = 3000000;    // for the acknowledgement
        unsigned long tick_us = 1000000;        // one second of a time limit
        unsigned long reconnect_us = 2000000;   // between connection attempts
    };
    static void set_timing(timing const& t);
    static timing get_timing();

    static constexpr std::size_t record_size = 262;

    // Starts the reader thread, which connects at once.
    process_manager();
    process_manager(process_manager const&) = delete;
    process_manager& operator=(process_manager const&) = delete;

    // Sends a start record; false (no request in flight) when not
    // connected or the record could not be written.  Counts Starts, and
    // Directs when false.  Called with the launcher's lock held.
    bool run(process& p, char const* command);
    // Sends a cancel record for the handle's request when connected.
    void cancel(process& p);
    // Gives up the connection to a spawner that does not answer: at once
    // no more requests go to it; the reader ends it and connects afresh
    // after one reconnect period.
    void drop_connection();
    void open_connection();
    // The body of the thread "proc".
    void loop();

    void stats(std::ostream& out);
    bool connected();
    // The next request id (tests start near the wrap).
    void set_next_request_id(std::uint32_t id);

private:
    friend class process;

    void attach(process& p);
    void detach(process& p);
    bool write_record();
    void handle_record();
    // True when the connection was dropped on purpose.
    bool connection_lost();

    lum::os::mutex lock_;
    std::list<process*> handles_;
    int socket_ = -1;
    bool dropped_ = false;        // given up: no requests go to socket_ any more
    unsigned char receive_[record_size] = {};
    std::size_t received_ = 0;    // bytes of receive_ filled
    unsigned char send_[record_size] = {};
    std::uint32_t next_request_id_ = 1;
    bool peer_refused_ = false;   // reported that the socket's owner is not ours

    std::uint32_t connects_ = 0, starts_ = 0, stops_ = 0, acks_ = 0, nacks_ = 0, errors_ = 0,
                  directs_ = 0;

    lum::os::thread<process_manager> thread_;
};

// The launcher, created by the first handle.
extern std::atomic<process_manager*> _process_manager;

// The launcher's counters; nothing before the launcher exists.
void process_stats(std::ostream& out);

}  // namespace qv::zel
