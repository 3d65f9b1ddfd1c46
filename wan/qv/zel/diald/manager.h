// The dial-on-demand supervisor of one serial port's dial-out PPP link:
// it writes diald's files, starts "/bin/diald -f /tmp/diald.<dev>",
// steers it through its control FIFO by the configured mode, follows its
// reports on the monitor FIFO, switches to the backoff redial timers after
// repeated short connections, and ends it (politely, then SIGTERM and
// SIGKILL).  A client of the shared event loop: timeout, readable and
// errored run on the loop's thread; the endpoint and the page call start,
// stop, reset and can_start from theirs.
//
// Phases: 0 idle, 1 launched, 2 waiting for the link device, 3 attaching
// the monitor, 4 running, 5 terminating.
#pragma once

#include <atomic>
#include <string>

#include "lum/async/client.h"
#include "lum/async/core.h"
#include "qv/zel/diald/data.h"
#include "qv/zel/diald/monitor_parser.h"
#include "qv/zel/diald/ppp_config.h"
#include "qv/zel/diald/serial_lines.h"
#include "qv/zel/diald/types.h"
#include "qv/zel/process.h"

namespace qv::zel {
class arena;
namespace interface {
class data;
}
}  // namespace qv::zel

namespace qv::zel::diald {

class manager : public lum::async::client {
public:
    enum phases : int {
        idle = 0,
        launched = 1,
        waiting_for_link = 2,
        attaching_monitor = 3,
        running = 4,
        terminating = 5,
    };

    // Pauses of stop(true), in microseconds (tests shorten them).
    struct timing {
        unsigned long stop_check_us = 2000000;   // between the checks of a waiting stop
    };

    manager(arena& a, char const* name);
    ~manager() override;

    void register_interface(interface::data& entry) { interface_ = &entry; }
    // Binds the port and its terminal, then applies the mode.
    void start(int port, char const* device, ppp_config& ppp);
    // Disabled and Manual: stop(wait); the others: start().
    bool reset(bool wait);
    void start();
    // True when diald no longer holds the modem; with wait, after up to
    // 20 checks (about 40 s: never on the loop's thread).
    bool stop(bool wait);
    bool can_start() const { return !wanted_ && phase_ == idle; }
    // A stop would end something: diald is wanted.
    bool can_stop() const { return wanted_; }
    bool is_diald_connected_to_modem() const;
    void update() { settings.update(); }
    void finalise() { settings.finalise(); }
    void write_ppp_conf(ppp_config& ppp) { ppp_ = ppp; }

    // lum::async::client
    bool get_event_set(int& fd, int& events) override;
    void timeout() override;
    bool readable() override;
    bool writable() override { return true; }
    bool errored() override;

    // Where the port's speed comes from (none: the controller has no port).
    void use_serial_lines(serial_lines const* lines) { lines_ = lines; }
    // The uptime clock of dial times and state reports (the loop's, in tests).
    void use_clock(lum::async::clock_source& clocks) { clocks_ = &clocks; }
    void set_timing(timing const& t) { timing_ = t; }

    std::string last_result;   // the last chat result diald reported
    data settings;

    // Status for the page and tests.
    int phase() const { return phase_; }
    diald_state state() const { return state_; }
    bool backoff() const { return backoff_; }
    int failures() const { return failures_; }
    std::string const& command() const { return command_; }

private:
    std::string dev() const;
    unsigned long now() const;
    void initiate();
    void setup_fifos();
    void setup_vars();
    void unblock();
    bool extract_interface();
    void terminate();
    void call_terminate();
    void close_fifos();
    bool diald_running() const;
    void write_control(char const* text);
    void new_state(std::string const& name);
    void new_message(std::string const& line);
    void say(std::string const& what) const;

    int port_ = -1;
    std::string device_;
    interface::data* interface_ = nullptr;
    process commands_;
    std::atomic<bool> wanted_{false};
    std::atomic<bool> terminate_requested_{false};
    std::atomic<int> phase_{idle};
    unsigned long dial_started_ = 0;    // uptime seconds
    bool backoff_ = false;
    int failures_ = 0;                  // consecutive short connections
    diald_state state_ = DOWN;
    unsigned long state_changed_ = 0;   // uptime seconds, 0: none reported
    monitor_parser parser_;
    std::string command_;
    int countdown_ = 0;                 // seconds left in the phase
    int control_fd_ = -1;
    int monitor_fd_ = -1;
    ppp_config ppp_;
    serial_lines const* lines_ = nullptr;
    lum::async::clock_source* clocks_;
    timing timing_;
};

}  // namespace qv::zel::diald
