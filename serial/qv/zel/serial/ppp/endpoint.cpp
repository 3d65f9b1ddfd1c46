/*
 * Runs pppd on one serial port and watches it from a timer. start() leads to the waiting state,
 * and timeout() then moves through launched, running and link_up; any failure goes through
 * terminating or straight back to waiting, which launches again while the endpoint is active. In
 * emulated mode pppd sits on a pseudo terminal, and the lower half of the code pumps bytes between
 * it and the serial side. In dial-out mode the diald manager does the work and only its state is
 * reported from here.
 */
#include "qv/zel/serial/ppp/endpoint.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "lum/serial/message.h"
#include "qv/zel/arena.h"
#include "qv/zel/interface/data.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/ppp/password_handler.h"
#include "qv/zel/processes.h"
#include "qv/zel/serial/ppp/options.h"
#include "qv/zel/serial/service.h"
#include "qv/zel/serial_line.h"

namespace qv::zel::serial::ppp {

namespace {

// For the owner alone. The same mode serves the options and the chat script, hence the execute
// bit.
constexpr mode_t file_mode = 0700;

std::string numbered(char const* prefix, int n) { return prefix + std::to_string(n); }

// Root writes these at fixed /tmp paths: whatever stands there (a planted
// link included) goes, and the file is made afresh.
bool write_fresh(std::string const& path, std::string const& text) {
    ::unlink(path.c_str());
    // O_EXCL makes the open fail if something appears at the path again after the unlink, and
    // O_NOFOLLOW refuses a link.
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          file_mode);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    // One write may take only part of the text, so this goes on from where it stopped; an
    // interrupted call is simply repeated.
    while (done < text.size()) {
        ssize_t const n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // Some write errors only show up on closing, so its result counts as well.
    return ::close(fd) == 0;
}

// These errors mean "not now": the caller waits for the next event and does not end the session.
bool try_again(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

// Ports count from 0 but the names from 1, so port 0 is "SERIAL 1". The ppp unit is the port plus
// unit_base, and the interface entry, the "down" command and the dial-out settings must all use
// that same sum.
endpoint::endpoint(arena& a, lum::serial::controller& c, int port)
    : settings(a.config, port),
      arena_(a),
      controller_(c),
      port_(port),
      name_(numbered("SERIAL ", port + 1)),
      command_(command_line(port)),
      dial_(std::make_unique<diald::manager>(a, numbered("Serial ", port + 1).c_str())),
      spare_(c.get_port_config(port)->pool) {
    // The clock is set before the manager becomes a client of the controller and can be called.
    dial_->use_clock(c.get_loop().clocks());
    controller_.insert_async_client(*dial_);
    std::string const link_name = numbered("Serial ", port + 1);
    std::string const device = numbered("ppp", port + unit_base);
    // May give nothing, which is why each later use of interface_ tests it first.
    interface_ = a.interface_registry.register_interface(port + unit_base, link_name.c_str(),
                                                         device.c_str(),
                                                         interface::interface_class::serial_ppp,
                                                         false);
    if (interface_)
        dial_->register_interface(*interface_);
    // Registered once by address; the contents are filled in before each start.
    a.ppp_secrets.register_entry(&credentials_);
}

endpoint::~endpoint() {
    close_pty();
    if (pppd_pid() > 0)
        kill_process(command_.c_str(), false, name_.c_str(), false);
}

// The endpoint and its dial manager are separate clients, each perhaps on no loop at all, so each
// is asked for its own and removed from it.
void endpoint::leave_loop() {
    if (lum::async::core* loop = get_core())
        loop->remove_client(*this);
    if (lum::async::core* loop = dial_->get_core())
        loop->remove_client(*dial_);
}

// ---------------------------------------------------------------- settings

void endpoint::update() {
    settings.update();
    dial_->update();
}

void endpoint::finalise() {
    settings.finalise();
    dial_->finalise();
}

// Goes by the function now applied to the port, and is worked out afresh at each call, so the
// answer can change between two timer ticks. A port without a configuration counts as emulated.
endpoint::modes endpoint::mode() const {
    lum::serial::port_config* config = controller_.get_port_config(port_);
    int const applied = config ? config->applied_function.load() : 0;
    if (applied == service::function_ppp_server)
        return modes::direct;
    if (applied == service::function_ppp_dial_out)
        return modes::dial_out;
    return modes::emulated;
}

// The process is recognised by its command line, so command_ must be the very text it was launched
// with. The callers take 0 or less as not running.
int endpoint::pppd_pid() const { return check_process(command_.c_str()); }

void endpoint::enter(states s, int period_ms) {
    state_ = s;
    set_timeout(period_ms);
}

// ---------------------------------------------------------------- start, stop

void endpoint::start() {
    // This path does not set active_, which stands for a pppd launched from here. The timer is set
    // so that the manager's state gets reported.
    if (mode() == modes::dial_out) {
        start_dial_out();
        set_timeout(check_ms);
        return;
    }
    active_ = true;
    // A pppd left from an earlier run is ended first. Terminating leads back to waiting, and
    // because active_ is already set the new one is launched from there.
    if (pppd_pid() <= 0)
        enter(states::waiting, first_start_ms);
    else
        terminate_ppp();
}

void endpoint::stop() {
    // Cleared before the termination, so that its end neither launches pppd again nor sends a
    // close request.
    active_ = false;
    dial_->stop(false);
    terminate_ppp();
}

// The state is set before the signal because the receiver may call stop(), which enters
// terminating; the other way round, waiting would overwrite that.
void endpoint::fail(char const* what) {
    std::cout << name_ << ": " << what << std::endl;
    // Tried again later, never at once: a lasting fault prints once in 10 s.
    enter(states::waiting, restart_ms);
    signal_failure();   // the modem's pipe may stop this endpoint at once
}

bool endpoint::open_pty(std::string& slave_name) {
    char name[64] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        // Marks both as closed, so that close_pty() and the event functions leave them alone.
        master_ = slave_ = -1;
        fail("PPP error generating proxy port");
        return false;
    }
    // pppd opens the slave by this name, so neither descriptor needs to be inherited. The slave
    // also stays open here, since on Linux reading a master fails while nobody has the slave open.
    // The master is made non-blocking because readable() reads until nothing is left.
    slave_name = name;
    // PPP frames are binary: echo, line editing or newline translation by the terminal would
    // corrupt them.
    if (!serial_raw_mode(master_)) {
        close_pty();
        fail("PPP error preparing proxy port");
        return false;
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    return true;
}

bool endpoint::write_options(modes m, std::string const& device) {
    line l;
    l.emulated = m == modes::emulated;
    l.device = device;
    // A real line takes its device, speed and flow control from the port's settings. An emulated
    // one keeps the pseudo terminal's name passed in.
    if (!l.emulated) {
        if (lum::serial::serial_stub* stub = controller_.get_serial_stub(port_)) {
            l.device = stub->settings().device;
            l.baud_rate = stub->settings().baud_rate;
            l.flow_control = stub->settings().flow_control;
        }
    }
    // The name goes into the options and the secrets as one word.
    if (settings.authentication != auth_none && !valid_user_name(settings.user)) {
        ::unlink(options_path(port_).c_str());
        // The old options file has been removed by now, so a bad user name cannot leave earlier
        // options for a later launch.
        return false;
    }
    if (!write_fresh(options_path(port_), options_text(port_, l, settings)))
        return false;
    if (uses_chat_script(settings))
        write_fresh(chat_path(port_), chat_script_text(settings.direct_cable));
    // Only fills the entry; the secrets files follow when initiate_ppp() has them rebuilt.
    fill_credentials(credentials_, settings, port_, settings.authenticate_as_client);
    return true;
}

// The order matters: the pseudo terminal's name goes into the options, and the options and secrets
// must be on disk before pppd starts and reads them.
void endpoint::initiate_ppp() {
    modes const m = mode();
    std::string device;
    // open_pty() has already reported the failure and set the retry, so a second fail() here would
    // repeat the message.
    if (m == modes::emulated && !open_pty(device))
        return;
    // Bytes still held from the last session must not reach the new pppd.
    fill_ = 0;
    if (!write_options(m, device)) {
        close_pty();
        fail("error generating PPP config");
        return;
    }
    arena_.ppp_secrets.rebuild_files();
    std::string const down = "ifconfig " + numbered("ppp", port_ + unit_base) + " down";
    commands_.start(down.c_str(), command_limit_s);
    // With the ampersand the shell returns at once and does not wait for pppd to end. Whether pppd
    // really came up is found out by the check in launched.
    commands_.start((command_ + " &").c_str(), command_limit_s);
    enter(states::launched, launch_check_ms);
}

void endpoint::start_dial_out() {
    // Always as the client, whatever the setting says, since this side places the call;
    // write_options() goes by the setting instead.
    fill_credentials(credentials_, settings, port_, true);
    arena_.ppp_secrets.rebuild_files();
    diald::ppp_config ppp;
    ppp.authentication = settings.authentication;
    ppp.credentials = &credentials_;
    ppp.unit = port_ + unit_base;
    ppp.local = settings.local;
    ppp.remote = settings.remote;
    std::string device;
    if (lum::serial::serial_stub* stub = controller_.get_serial_stub(port_))
        device = stub->settings().device;
    dial_->start(port_, device.c_str(), ppp);
}

// Only asks pppd to go. The timer then looks for it every check_ms, and timeout() forces the
// matter when the countdown runs out. With the pseudo terminal closed, no more bytes are pumped
// meanwhile.
void endpoint::terminate_ppp() {
    kill_process(command_.c_str(), false, name_.c_str(), false);
    close_pty();
    countdown_ = kill_checks;
    enter(states::terminating, check_ms);
}

// May be called again at any time: the -1 keeps a second call from closing a descriptor number
// that has since been given to something else.
void endpoint::close_pty() {
    if (master_ >= 0)
        ::close(master_);
    if (slave_ >= 0)
        ::close(slave_);
    master_ = slave_ = -1;
}

// ---------------------------------------------------------------- supervision

void endpoint::timeout() {
    switch (state_) {
    case states::launched:
        // pppd had launch_check_ms to appear; its absence now means that it failed to start or
        // ended at once.
        if (pppd_pid() <= 0)
            terminate_ppp();
        else
            enter(states::running, check_ms);
        break;
    case states::running:
        if (pppd_pid() <= 0) {
            terminate_ppp();
            break;
        }
        // The link is looked at on each tick until it is up. From then on only the process is
        // watched, so a link is given up when pppd ends.
        if (link_up())
            state_ = states::link_up;
        set_timeout(link_check_ms);
        break;
    case states::link_up:
        if (pppd_pid() <= 0)
            terminate_ppp();
        break;
    case states::terminating: {
        int const pid = pppd_pid();
        // The countdown moves only while the process lives. If kill_checks were 3, the first two
        // checks would wait and the third would kill; a process already gone ends the wait at
        // once.
        if (pid > 0 && --countdown_ > 0)
            break;
        if (pid > 0)
            ::kill(pid, SIGKILL);
        bool const emulated = mode() == modes::emulated;
        // Set before the signal, whose receiver may stop or start this endpoint in turn.
        state_ = states::waiting;
        signal_failure();
        set_timeout(emulated ? emulated_restart_ms : restart_ms);
        return;
    }
    case states::waiting:
        // After stop() this is where the cycle ends: a period of 0 switches the timer off until
        // the next start().
        if (active_)
            initiate_ppp();
        else
            set_timeout(0);
        break;
    default:
        break;
    }
    update_net_state();
}

bool endpoint::link_up() {
    if (!interface_)
        return false;
    // The entry's state is changed elsewhere under this lock.
    lum::os::mutex_guard held(interface_->lock);
    return interface_->state == interface::UP;
}

void endpoint::update_net_state() {
    bool const dial_out = mode() == modes::dial_out;
    // Dial-out reports without active_, which its start does not set.
    if (!active_ && !dial_out)
        return;
    lum::serial::message m(lum::serial::msg_link_state);
    bool up = false;
    bool progress = false;
    if (dial_out) {
        bool const supervised = dial_->phase() == diald::manager::running;
        diald::diald_state const s = dial_->state();
        // The dialler's UP counts only while the manager is in its running phase.
        up = supervised && s == diald::UP;
        progress = s == diald::CONNECT || s == diald::START_LINK;
    } else {
        up = state_ == states::link_up;
        progress = state_ == states::launched || state_ == states::running;
    }
    constexpr int link_in_progress = 1;
    constexpr int link_up = 2;
    // arg2 is 2 for a link that is up and 1 for one on its way. When neither holds, the message
    // goes out as constructed.
    if (up || progress) {
        m.arg1 = 1;
        m.arg2 = up ? link_up : link_in_progress;
        if (up && interface_) {
            // the evaluation writes it under the entry's lock
            lum::os::mutex_guard held(interface_->lock);
            m.address = interface_->live_gateway;
        } else
            m.address = lum::tcpip::address(0UL, 0);
    }
    // Sent on each call, changed or not, so a receiver must cope with repeats.
    status_message_out(m);
}

// Only the emulated modem has a caller to hang up on, so the other modes send nothing. An endpoint
// being stopped is silent too, as active_ is already false.
void endpoint::signal_failure() {
    if (!active_ || mode() != modes::emulated)
        return;
    lum::serial::message m(lum::serial::msg_close_request);
    status_message_out(m);
}

// In emulated mode the serial port's own counters are given. Otherwise the network interface's
// are, brought up to date first; without an interface the port's counters stand in.
std::uint64_t endpoint::getBytes(bool tx) {
    if (mode() != modes::emulated && interface_) {
        interface_->UpdateCounters();
        return tx ? interface_->tx_bytes.total : interface_->rx_bytes.total;
    }
    lum::serial::serial_stub* stub = controller_.get_serial_stub(port_);
    if (!stub)
        return 0;
    return tx ? stub->settings().bytes_sent.load() : stub->settings().bytes_received.load();
}

// ---------------------------------------------------------------- pumping

void endpoint::serial_data_in(lum::buffers::handle& h) {
    std::size_t const n = static_cast<std::size_t>(h.get_data_fill());
    // fill_ never exceeds the buffer's size, so this cannot wrap below 0. With 10 bytes of room
    // and 25 arriving, 10 are kept; PPP's frame checksum exposes the damaged frame.
    std::size_t const room = serial_buffer_size - fill_;
    std::size_t const take = n < room ? n : room;   // the rest is dropped
    for (std::size_t i = 0; i < take; ++i)
        buffer_[fill_ + i] = *h[static_cast<int>(i)];
    fill_ += take;
}

bool endpoint::get_event_set(int& fd, int& events) {
    if (master_ < 0)
        return false;
    fd = master_;
    events = 0;
    // No buffer to be had: the bytes wait in the pty until one is free.
    if (spare_.empty())
        spare_.request(read_buffer_size, true);
    if (!spare_.empty())
        events |= read_event;
    // Asked for only with bytes to send: a pseudo terminal is nearly always writable and would
    // wake the loop without end.
    if (fill_ > 0)
        events |= write_event;
    // With nothing to wait for, the descriptor is left out of this round.
    return events != 0;
}

bool endpoint::readable() {
    // Tested on each pass because handing on data or an error can close the pseudo terminal in
    // between.
    while (master_ >= 0) {
        if (spare_.empty())
            spare_.request(read_buffer_size, true);
        // Ends the round without an error; get_event_set() asks for a buffer again before it waits
        // for reading.
        if (spare_.empty())
            return true;
        ssize_t const n = ::read(master_, spare_[0], static_cast<std::size_t>(spare_.get_data_size()));
        if (n == 0)
            return errored();
        if (n < 0) {
            if (try_again(errno))
                return true;
            errored();
            return true;
        }
        // The length must be set before the buffer is passed on, as the receiver goes by it.
        spare_.set_data_fill(static_cast<int>(n));
        serial_data_out(spare_);
        spare_.release();
    }
    return true;
}

bool endpoint::writable() {
    if (master_ < 0 || fill_ == 0)
        return true;
    ssize_t const n = ::write(master_, buffer_, fill_);
    if (n > 0) {
        std::size_t const done = static_cast<std::size_t>(n);
        // Moves the unsent rest to the front: with 100 bytes held and 60 written, bytes 60 to 99
        // go to 0 to 39 and fill_ becomes 40. The ranges may overlap, which a forward copy allows
        // as the target lies before the source.
        std::copy(buffer_ + done, buffer_ + fill_, buffer_);
        fill_ -= done;
    } else if (n == 0 || !try_again(errno)) {
        errored();
    }
    return true;
}

// A broken pseudo terminal is treated like a dead pppd: both go, and the timer starts a new pair
// later while the endpoint is active.
bool endpoint::errored() {
    terminate_ppp();
    return true;
}

}  // namespace qv::zel::serial::ppp
