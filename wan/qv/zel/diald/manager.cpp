/*
 * Keeps one diald process running for a serial port while wanted_ is set, as a state machine
 * stepped by the loop's timer. timeout() launches diald, waits for its link device, attaches the
 * monitor FIFO and then polls the process; readable() feeds the monitor bytes to the parser, whose
 * callbacks judge how each connection went. start(), stop() and reset() change no phase
 * themselves: they set flags and the timer. terminate() leaves wanted_ set in the automatic modes,
 * so the idle phase launches again with freshly written files, which is how changed settings and
 * redial timers take effect.
 */
#include "qv/zel/diald/manager.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "lum/os/delay.h"
#include "qv/reporters.h"
#include "qv/zel/arena.h"
#include "qv/zel/diald/files.h"
#include "qv/zel/interface/file_text.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/processes.h"
#include "qv/zel/read_line.h"

namespace qv::zel::diald {

namespace {

constexpr std::size_t max_command = 63;
constexpr mode_t fifo_mode = 0660;
constexpr mode_t private_mode = 0700;
// Timer periods, in milliseconds.
constexpr int start_delay_ms = 100;
constexpr int at_once_ms = 1;
constexpr int launch_wait_ms = 2000;
constexpr int second_ms = 1000;
constexpr int running_poll_ms = 5000;
constexpr int restart_delay_ms = 10000;
// Countdowns, in timer steps of a second.
constexpr int link_wait_steps = 30;
constexpr int quit_steps = 35;
constexpr int sigterm_at = 8;   // so SIGTERM comes 27 s after the quit, SIGKILL at 35 s
constexpr std::size_t monitor_read = 63;     // bytes at a time
constexpr unsigned long close_hold_s = 15;   // CLOSE still holds the modem this long
constexpr int stop_checks = 20;
constexpr int seconds_per_minute = 60;
constexpr char const* monitor_mask = "23";

// Queued in the new control FIFO before diald is started, so diald reads the block first and stays
// down until unblock() releases it.
constexpr char const* created_group = "block\ndown\nunforce\n";
// On demand leaves it to traffic to bring the link up; the forced group, used for the other modes,
// holds it up.
constexpr char const* release_on_demand = "unblock\nunforce\n";
constexpr char const* release_forced = "unblock\nforce\n";
constexpr char const* quit_group = "delayed-quit\nunforce\nblock\ndown\n";

// A move out of this set marks the end of a connection or attempt: UP to STOP_LINK leaves it,
// STOP_LINK to DISCONNECT does not, so one hang-up is judged once.
bool in_working_set(diald_state s) { return s == DOWN || s == CONNECT || s == START_LINK || s == UP; }

bool write_file(std::string const& path, std::string const& text) {
    return interface::write_text(path.c_str(), text, private_mode);
}

}  // namespace

manager::manager(arena& a, char const* name)
    : settings(a.config, name), clocks_(&lum::async::system_clock()) {}

manager::~manager() { close_fifos(); }

// "/dev/ttyS1" gives "ttyS1". With no slash, rfind returns npos, npos + 1 wraps to 0 and the whole
// name is kept.
std::string manager::dev() const { return device_.substr(device_.rfind('/') + 1); }

unsigned long manager::now() const { return clocks_->uptime_s(); }

void manager::say(std::string const& what) const {
    std::cout << "SERIAL " << device_ << ": " << what << std::endl;
}

// The PPP settings are copied, but credentials stays a pointer, so the entry it names must live as
// long as a launch can read it.
void manager::start(int port, char const* device, ppp_config& ppp) {
    port_ = port;
    device_ = device ? device : "";
    ppp_ = ppp;
    // The same text starts diald and finds it again for the process checks and signals. For ttyS1
    // it has 30 characters, well under the cut at 63.
    command_ = ("/bin/diald -f " + config_path(dev())).substr(0, max_command);
    reset(false);
}

// Manual goes to stop() as well: applying the settings does not dial, only a call of start() does.
bool manager::reset(bool wait) {
    if (settings.mode == DISABLED || settings.mode == MANUAL)
        return stop(wait);
    start();
    return true;
}

// Clears the failure count and backoff, so the next launch uses the primary timers. If diald is
// already wanted it is terminated with wanted_ left set, and the idle phase starts it again from
// the current settings.
void manager::start() {
    failures_ = 0;
    backoff_ = false;
    if (!wanted_) {
        last_result.clear();
        wanted_ = true;
        set_timeout(start_delay_ms);
    } else {
        call_terminate();
    }
}

bool manager::stop(bool wait) {
    if (wanted_) {
        // Cleared before the request, so that the timer finds nothing to relaunch once diald is
        // gone.
        wanted_ = false;
        call_terminate();
    }
    if (!wait)
        return !is_diald_connected_to_modem();
    for (int i = 0; i < stop_checks && is_diald_connected_to_modem(); ++i)
        lum::os::delay(timing_.stop_check_us);
    return true;
}

bool manager::is_diald_connected_to_modem() const {
    if (phase_ == idle)
        return false;
    switch (state_) {
    case CONNECT: case STOP_DIAL: case KILL_DIAL: case START_LINK: case STOP_LINK:
    case KILL_LINK: case UP: case DISCONNECT:
        return true;
    case CLOSE:
        // A CLOSE reported at uptime 100 holds the modem through 115 and frees it at 116.
        return state_changed_ != 0 && now() - state_changed_ <= close_hold_s;
    case DOWN: case RETRY: case ERROR: case ZOMBIE: case HALF_DEAD: case UNKNOWN:
        return false;
    }
    // Reached only by a value outside the enum, as the switch lists each state.
    qv::__qv_assert_failed(__FILE__, __LINE__, "is_diald_connected_to_modem");
    return false;
}

bool manager::get_event_set(int& fd, int& events) {
    if (monitor_fd_ < 0)
        return false;
    fd = monitor_fd_;
    events = read_event;
    return true;
}

bool manager::errored() {
    terminate();
    return true;
}

// Leaves the work to the loop's thread, which sees the flag at its next timer step, so that
// terminate() does not change phase and countdown while timeout() is using them.
void manager::call_terminate() {
    terminate_requested_ = true;
    set_timeout(at_once_ms);
}

bool manager::diald_running() const { return check_process(command_.c_str()) != 0; }

void manager::write_control(char const* text) {
    if (control_fd_ < 0)
        return;
    std::size_t const length = std::char_traits<char>::length(text);
    ssize_t const n = ::write(control_fd_, text, length);
    (void)n;   // a full FIFO: diald is not reading, and the countdown sees to it
}

// -1 marks a closed FIFO, so a second call does nothing and write_control drops its text.
void manager::close_fifos() {
    for (int* fd : {&control_fd_, &monitor_fd_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void manager::setup_vars() { write_file(vars_path(dev()), vars_text(dev(), settings)); }

void manager::unblock() {
    if (!wanted_)
        return;
    // Written before the release, since diald may run the connect script as soon as it is let go.
    setup_vars();
    write_control(settings.mode == DIAL_ON_DEMAND ? release_on_demand : release_forced);
}

void manager::setup_fifos() {
    struct fifo {
        std::string path;
        int* fd;
        char const* failure;
    } const fifos[] = {
        {control_fifo_path(dev()), &control_fd_, "SERIAL: couldn't open control FIFO"},
        {monitor_fifo_path(dev()), &monitor_fd_, "SERIAL: couldn't open monitor FIFO"},
    };
    // Removing the old FIFO discards text left by an earlier diald. On Linux O_RDWR opens without
    // waiting for a peer; holding both ends lets commands queue before diald reads them, and the
    // monitor shows no end of file when diald closes its side.
    for (auto const& f : fifos) {
        ::unlink(f.path.c_str());
        ::mkfifo(f.path.c_str(), fifo_mode);
        if (*f.fd >= 0) {
            qv::__qv_assert_failed(__FILE__, __LINE__, "setup_fifos");
            ::close(*f.fd);
        }
        *f.fd = ::open(f.path.c_str(), O_RDWR | O_APPEND | O_NONBLOCK | O_CLOEXEC);
        if (*f.fd < 0) {
            std::cout << f.failure << std::endl;
            return;
        }
        if (f.fd == &control_fd_)
            write_control(created_group);
    }
}

// A failure only returns: timeout() still enters the launched phase, finds no process after 2 s,
// terminates, goes idle 1 s later and, if diald is still wanted, tries again after 10 s more,
// about 13 s in all.
void manager::initiate() {
    ppp::password_entry const* c = ppp_.credentials;
    // The names become pppd's "name" and "remotename" words: a blank or a
    // line end there would add options of its own.
    bool const names_plain = !c || (plain_name(c->client) && plain_name(c->server));
    port_speed speed;
    if (port_ >= 0) {
        speed.kind = lines_ && lines_->settings(port_, speed.line) ? port_speed::known
                                                                    : port_speed::missing;
    }
    if (!names_plain ||
        !write_file(config_path(dev()), diald_config_text(device_, settings, ppp_, speed, backoff_))) {
        say("error generating config");
        return;
    }
    setup_vars();
    if (!write_file(options_path(dev()), pppd_options_text(settings, ppp_))) {
        say("error generating config");
        return;
    }
    ::unlink(pid_file_path(dev()).c_str());
    setup_fifos();
    // Started last, once its files and the queued block are in place. The old pid file is gone by
    // now, so a link name read later comes from this launch.
    commands_.start((command_ + " &").c_str());
}

// The link device is the second non-empty line: from "812", "" and "ppp0" it takes ppp0. False
// means that line is not there yet, and the caller looks again at its next step.
bool manager::extract_interface() {
    std::string text, line;
    if (!interface::read_text(pid_file_path(dev()).c_str(), text))
        return false;
    int non_empty = 0;
    while (read_line(text, line)) {
        if (line.empty() || ++non_empty < 2)
            continue;
        if (interface_) {
            lum::os::mutex_guard g(interface_->lock);
            interface_->lower_device_name = line;
        }
        interface::manager::wake_signaler();
        return true;
    }
    return false;
}

// Begins the polite ending once: when idle or already terminating it only sets the step timer, so
// repeated calls do not restart the 35 s countdown. Manual drops wanted_ here, so its link is not
// relaunched.
void manager::terminate() {
    if (settings.mode == MANUAL)
        wanted_ = false;
    terminate_requested_ = false;
    if (phase_ == idle || phase_ == terminating) {
        set_timeout(second_ms);
        return;
    }
    if (interface_) {
        bool cleared = false;
        {
            lum::os::mutex_guard g(interface_->lock);
            cleared = !interface_->lower_device_name.empty();
            interface_->lower_device_name.clear();
        }
        // The signaler is woken after the lock is released, and only if there was a name to
        // withdraw.
        if (cleared)
            interface::manager::wake_signaler();
    }
    write_control(quit_group);
    countdown_ = quit_steps;
    set_timeout(second_ms);
    phase_ = terminating;
}

void manager::timeout() {
    // Served before the phase's own step, so a stop or restart cuts in wherever the launch has got
    // to.
    if (terminate_requested_) {
        terminate();
        return;
    }
    switch (phase_) {
    case idle:
        if (!wanted_) {
            set_timeout(0);
            return;
        }
        // The starting point for judging an attempt that ends without a CONNECT report.
        dial_started_ = now();
        initiate();
        state_ = DOWN;
        phase_ = launched;
        countdown_ = link_wait_steps;
        set_timeout(launch_wait_ms);
        return;
    case launched:
        if (!diald_running()) {
            terminate();
            return;
        }
        phase_ = waiting_for_link;
        countdown_ = link_wait_steps;
        set_timeout(second_ms);
        return;
    // The 30 steps are shared with the attach phase: a device found at the fifth check leaves the
    // count at 26, so the monitor has 26 steps to answer.
    case waiting_for_link:
        if (!diald_running())
            terminate();
        else if (extract_interface())
            phase_ = attaching_monitor;
        else if (--countdown_ <= 0)
            terminate();
        return;
    case attaching_monitor: {
        if (!diald_running() || control_fd_ < 0) {
            terminate();
            return;
        }
        // Sent again at each step until the first monitor bytes make readable() switch to running.
        std::string const attach =
            std::string("monitor ") + monitor_mask + " " + monitor_fifo_path(dev()) + "\n";
        write_control(attach.c_str());
        unblock();
        if (--countdown_ <= 0)
            terminate();
        return;
    }
    case running:
        if (!diald_running())
            terminate();
        return;
    case terminating:
        if (!diald_running()) {
            close_fifos();
            phase_ = idle;
            // The pause keeps a diald that exits at once from being relaunched in a tight loop.
            set_timeout(restart_delay_ms);
            return;
        }
        --countdown_;
        if (countdown_ == sigterm_at) {
            say("sending SIGTERM to the diald process");
            kill_process(command_.c_str(), false, "SERIAL", false);
            // Closed already at SIGTERM, because the SIGKILL branch goes idle without closing them
            // and setup_fifos expects both closed.
            close_fifos();
        } else if (countdown_ <= 0) {
            say("sending SIGKILL to the  diald process");
            if (int const pid = check_process(command_.c_str()))
                ::kill(pid, SIGKILL);
            phase_ = idle;
            set_timeout(second_ms);
        }
        return;
    }
}

bool manager::readable() {
    if (monitor_fd_ < 0)
        return true;
    char bytes[monitor_read];
    ssize_t const n = ::read(monitor_fd_, bytes, sizeof bytes);
    if (n < 0 && errno == EAGAIN)
        return true;
    if (n <= 0) {
        terminate();
        return true;
    }
    // Done before the bytes are parsed: a state among them may call terminate(), whose phase must
    // not be overwritten.
    if (phase_ == attaching_monitor) {
        phase_ = running;
        set_timeout(running_poll_ms);
    }
    parser_.feed(bytes, static_cast<std::size_t>(n),
                 {[this](std::string const& name) { new_state(name); },
                  [this](std::string const& line) { new_message(line); }});
    return true;
}

void manager::new_message(std::string const& line) {
    constexpr std::string_view chat = "CHAT ";
    auto const at = line.find(chat);
    if (at == std::string::npos)
        return;
    last_result = line.size() > chat.size() ? line.substr(chat.size()) : std::string();
    std::cout << "DIAL: result - " << last_result << std::endl;
}

void manager::new_state(std::string const& name) {
    diald_state const found = state_of_name(name);
    if (found == UNKNOWN)
        std::cout << "DIAL: unable to map state " << name << std::endl;
    else if (settings.debug)
        std::cout << "DIAL: new dial state " << name << std::endl;
    diald_state const previous = state_;
    state_ = found;
    state_changed_ = now();
    // The time judged below runs from here, so it includes the dialing.
    if (found == CONNECT) {
        last_result.clear();
        dial_started_ = now();
    }
    if (!in_working_set(previous) || in_working_set(found))
        return;
    switch (settings.mode) {
    case MANUAL:
        terminate();
        return;
    case DIAL_ON_DEMAND:
    case ALWAYS_CONNECTED: {
        // With a minimum of 2 minutes, an attempt of 90 s is short and one of 120 s is good. A
        // minimum of 0 makes none short.
        unsigned long const good =
            static_cast<unsigned long>(settings.min_good_connect_minutes) * seconds_per_minute;
        if (now() - dial_started_ < good) {
            ++failures_;
            // With max_attempts at 3, the third short connection in a row switches. Terminating
            // brings diald back with a configuration written for backoff; until a good connection,
            // further short ones are only counted.
            if (!backoff_ && failures_ >= settings.max_attempts) {
                std::cout << "DIAL: switching to backoff timers" << std::endl;
                backoff_ = true;
                terminate();
            }
        } else {
            failures_ = 0;
            if (backoff_) {
                std::cout << "DIAL: switching to primary timers" << std::endl;
                backoff_ = false;
                terminate();
            }
        }
        return;
    }
    default:
        return;
    }
}

}  // namespace qv::zel::diald
