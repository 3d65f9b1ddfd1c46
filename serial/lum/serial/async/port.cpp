/*
 * Drives a terminal device from an event loop. start() copies the stored settings into line_,
 * opens the device non-blocking and sets fd_ last, so a non-negative fd_ means open and configured
 * to the other methods. The loop asks get_event_set() what to wait for; readable() hands filled
 * pool buffers to read_data(), while write_data() tries the device directly and leaves the rest in
 * transmit_ for writable(). Failures to open, to read or to write queued data go through errored()
 * to the derived class's on_error(). stop() sets the idle levels while the descriptor is still
 * open, then closes and empties the queue.
 */
#include "lum/serial/async/port.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "lum/async/core.h"
#include "lum/platform/tty.h"
#include "lum/serial/async/trace.h"
#include "lum/serial/message.h"
#include "lum/serserver/bauds.h"

namespace lum::serial::async {

namespace tty = lum::platform::tty;

namespace {

constexpr char const* record_prefix = "async-port-";
constexpr int read_size = 2048;           // bytes per read at most (a large buffer)
constexpr int reads_per_event = 8;        // reads while the device keeps the buffers full
constexpr unsigned short closing_wait = 20;   // hundredths of a second
constexpr int cc_limit = 255;             // VMIN and VTIME fit a byte
// At open: RTS, DTR and DCD-out up, RI-out down.
constexpr unsigned long open_raise = sig_rts | sig_dtr | sig_dcd_out;
constexpr unsigned long open_drop = sig_ri_out;
constexpr unsigned long device_outputs = sig_rts | sig_dtr;

// Hang-up (B0) is no line rate: a rate whose code is 0 is refused.
speed_t line_speed(int rate) { return static_cast<speed_t>(serserver::get_baud(rate)); }

// Sizes other than 6, 7 and 8 fall to CS5, so callers that must refuse a bad size check the range
// from 5 to 8 first.
tcflag_t character_size(int data_bits) {
    switch (data_bits) {
    case 6: return CS6;
    case 7: return CS7;
    case 8: return CS8;
    default: return CS5;
    }
}

int data_bits_of(tcflag_t cflag) {
    switch (cflag & CSIZE) {
    case CS6: return 6;
    case CS7: return 7;
    case CS8: return 8;
    default: return 5;
    }
}

// Only RTS and DTR have a bit here; other signals in the word vanish, and a result of 0 tells the
// caller that the device has nothing to change.
int to_tiocm(unsigned long signals) {
    return ((signals & sig_rts) ? TIOCM_RTS : 0) | ((signals & sig_dtr) ? TIOCM_DTR : 0);
}

unsigned long from_tiocm(int lines) {
    unsigned long word = 0;
    std::pair<int, unsigned long> const map[] = {{TIOCM_RTS, sig_rts}, {TIOCM_CTS, sig_cts},
                                                 {TIOCM_DTR, sig_dtr}, {TIOCM_DSR, sig_dsr},
                                                 {TIOCM_CAR, sig_dcd_in}, {TIOCM_RNG, sig_ri_in}};
    for (auto const& [bit, signal] : map)
        if (lines & bit)
            word |= signal;
    return word;
}

// Parity as get_parameter answers it: 0 none, 1 odd, else even.
int parity_kind(int parity) { return parity == parity_none || parity == parity_odd ? parity : parity_even; }
// Flow control as get_parameter answers it: XON/XOFF wins over RTS/CTS.
int flow_kind(int flow) {
    if (flow == flow_xonxoff || flow == flow_both)
        return flow_xonxoff;
    return flow == flow_rtscts ? flow_rtscts : flow_none;
}
bool uses_rtscts(int flow) { return flow == flow_rtscts || flow == flow_both; }
bool uses_xonxoff(int flow) { return flow == flow_xonxoff || flow == flow_both; }

// Holds the loop's guard unless the caller runs on the loop (or there is
// no loop); a guard nests on one thread.
class loop_guard {
public:
    explicit loop_guard(lum::async::core* loop) {
        if (loop)
            guard_.emplace(*loop);
    }

private:
    std::optional<lum::async::core::guard> guard_;
};

}  // namespace

// The record is not parsed here: settings_ holds the defaults until update(). line_ is filled at
// once so that get_parameter() has answers before the first start. The pool is kept by reference
// and must outlive the port.
port::port(configs::agent& agent, buffers::pool& pool, std::string const& name,
           std::string const& device, int queue_limit)
    : pool_(pool),
      transmit_(pool),
      queue_limit_(queue_limit),
      record_(agent, record_prefix + name, "") {
    settings_.name = name;
    settings_.device = device;
    line_ = {settings_.baud_rate, settings_.data_bits, settings_.stop_bits, settings_.parity,
             settings_.flow_control};
}

// Closes directly, without the idle levels and the last counter sample that stop() gives. Queued
// buffers go back to the pool.
port::~port() {
    if (fd_ >= 0)
        tty::close(fd_);
    release_queue();
}

void port::register_control_line_callbacks(line_callback const* input_lines,
                                           line_callback const* output_lines) {
    if (input_lines)
        input_lines_.emplace(*input_lines);
    if (output_lines)
        output_lines_.emplace(*output_lines);
}

std::ostream& port::port_print_header(std::ostream& out) const {
    return out << "lum::serial::async::port: " << settings_.name << ": ";
}

std::ostream& operator<<(std::ostream& out, port const& p) { return p.port_print_header(out); }

void port::print(char const* text) const { port_print_header(std::cout) << text << std::endl; }

// ---------------------------------------------------------------- life cycle

bool port::start() {
    // A second start while open changes nothing: neither the line settings nor the byte counters
    // are touched.
    if (fd_ >= 0)
        return true;
    // Values given to set_parameter() while closed live only in line_, so this copy replaces them
    // with the stored ones.
    line_ = {settings_.baud_rate, settings_.data_bits, settings_.stop_bits, settings_.parity,
             settings_.flow_control};
    settings_.bytes_received = 0;
    settings_.bytes_sent = 0;
    if (!serial_open()) {
        errored();
        return false;
    }
    settings_.running = true;
    return true;
}

bool port::serial_open() {
    // Never blocking: a line without carrier would hold up the whole loop.
    int const fd = tty::open(settings_.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (trace_low())
            print(" serial open failed.");
        return false;
    }
    termios t;
    if (tty::get_attributes(fd, t) != 0) {
        if (trace_low())
            print(" get attributes failed.");
        tty::close(fd);
        return false;
    }
    // Raw input: no signal characters, no line assembly, no echo. The input and control flags
    // below are assigned rather than edited, so nothing an earlier user of the device left there
    // survives, HUPCL included; closing then does not drop the modem lines by itself.
    t.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | IEXTEN);
    t.c_iflag = IGNBRK | (uses_xonxoff(line_.flow_control) ? IXON | IXOFF : 0);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_oflag |= ONOCR;
    t.c_cflag = CREAD | CLOCAL | character_size(line_.data_bits);
    if (line_.stop_bits == 2)
        t.c_cflag |= CSTOPB;
    if (line_.parity != parity_none)
        t.c_cflag |= PARENB;
    if (line_.parity == parity_odd)
        t.c_cflag |= PARODD;
    if (uses_rtscts(line_.flow_control))
        t.c_cflag |= CRTSCTS;

    // Only the stored pair is normalised here, the descriptor gets zeros below. For example, vmin
    // 300 and vtime -2 become 255 and 0, while 0 and 0 become 1 and 0.
    settings_.vmin = std::clamp(settings_.vmin, 0, cc_limit);
    settings_.vtime = std::clamp(settings_.vtime, 0, cc_limit);
    if (settings_.vmin == 0 && settings_.vtime == 0)
        settings_.vmin = 1;
    // Reads are driven by the loop on a non-blocking descriptor.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;

    // A stored rate the port does not take opens the line at the default
    // (its code 0 would hang the line up).
    speed_t speed = line_speed(line_.baud_rate);
    // Only line_ takes the default; settings_.baud_rate keeps the stored value and is tried again
    // at the next start.
    if (speed == 0) {
        line_.baud_rate = default_baud_rate;
        speed = line_speed(default_baud_rate);
    }
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    if (tty::set_attributes(fd, TCSANOW, t) != 0) {
        if (trace_low())
            print(" set attributes failed.");
        tty::close(fd);
        return false;
    }

    // fd_ is still -1 at this point, so the new descriptor has to be passed explicitly.
    set_modem_signals(open_raise, open_drop, fd);
    serial_struct serial;
    std::memset(&serial, 0, sizeof serial);
    // A device that does not support these calls still opens; the failure is only printed. When
    // they work, the driver waits at most 0.2 seconds at close for unsent output, which bounds how
    // long the close can hold the loop.
    if (tty::get_serial(fd, serial) != 0) {
        std::cout << "serserver: cannot TIOCGSERIAL on fd " << fd << std::endl;
    } else {
        serial.closing_wait = closing_wait;
        if (tty::set_serial(fd, serial) != 0)
            std::cout << "serserver: cannot TIOCSSERIAL on fd " << fd << std::endl;
    }
    fd_ = fd;
    return true;
}

// Clears running even when the port is already closed; the remaining steps need an open
// descriptor.
void port::stop() {
    settings_.running = false;
    if (fd_ < 0)
        return;
    if (trace_med())
        print("stopping");
    // The order matters: the idle levels and the final sample both need the descriptor. The stored
    // signal snapshot is therefore taken after the lines were set to idle.
    set_idle_levels(fd_);
    update_counters_and_state();
    tty::close(fd_);
    fd_ = -1;
    // what was queued belongs to the session that ended
    release_queue();
    if (trace_med())
        print("exit end session");
}

void port::initial_state_setup() {
    if (fd_ >= 0)
        return;
    int const fd = tty::open(settings_.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return;
    // With HUPCL cleared, the kernel does not lower RTS and DTR at the last close, so the levels
    // set below outlast this short-lived descriptor.
    termios t;
    if (tty::get_attributes(fd, t) == 0) {
        t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
        tty::set_attributes(fd, TCSANOW, t);
    }
    set_idle_levels(fd);
    tty::close(fd);
}

void port::set_idle_levels(int fd) {
    // Each of the two outputs ends up in exactly one mask. With rts_idle 1 and dtr_idle 0, raise
    // is sig_rts and drop is sig_dtr.
    unsigned long raise = 0;
    if (settings_.rts_idle)
        raise |= sig_rts;
    if (settings_.dtr_idle)
        raise |= sig_dtr;
    set_modem_signals(raise, device_outputs & ~raise, fd);
}

void port::release_queue() {
    buffers::handle h(pool_);
    while (transmit_.try_pop_front(h))
        h.release();
}

void port::update() { settings_.parse(record_); }

void port::finalise() {
    settings_.write(record_);
    // The exchange reads and clears the mark in one step, so a change marked during the restart
    // below is kept for the next call instead of being lost.
    if (!settings_.changed.exchange(false))
        return;
    loop_guard g(get_core());
    // An open port is reopened to take the new settings, which empties the transmit queue and
    // zeroes the byte counters. A closed port stays closed and only gets its idle levels; its line
    // settings follow at the next start.
    if (fd_ >= 0) {
        stop();
        start();
    } else {
        initial_state_setup();
    }
}

// ---------------------------------------------------------------- parameters

int port::get_parameter(int id) {
    if (fd_ >= 0)
        return get_open_parameter(id);
    switch (id) {
    case parameter_baud_rate: return line_.baud_rate;
    // The round trip through the termios code gives the answer an open port would give: a stored 9
    // reads back as 5.
    case parameter_data_bits: return data_bits_of(character_size(line_.data_bits));
    case parameter_parity: return parity_kind(line_.parity);
    case parameter_stop_bits: return line_.stop_bits == 2 ? 2 : 1;
    case parameter_flow_control: return flow_kind(line_.flow_control);
    default: return 0;
    }
}

// Neither path changes settings_, so a value set here lasts until the next start and is not
// written to the record.
bool port::set_parameter(int id, int value) {
    if (fd_ >= 0)
        return set_open_parameter(id, value);
    switch (id) {
    case parameter_baud_rate:
        if (line_speed(value) == 0)
            return false;
        line_.baud_rate = value;
        return true;
    case parameter_data_bits:
        if (value < 5 || value > 8)
            return false;
        line_.data_bits = value;
        return true;
    case parameter_parity: line_.parity = parity_kind(value); return true;
    case parameter_stop_bits:
        if (value != 1 && value != 2)
            return false;
        line_.stop_bits = value;
        return true;
    case parameter_flow_control:
        // An unknown flow control value is taken as none, not refused, which matches what the open
        // port does with it.
        line_.flow_control = value >= flow_rtscts && value <= flow_both ? value : flow_none;
        return true;
    default: return false;
    }
}

int port::get_open_parameter(int id) {
    termios t;
    if (tty::get_attributes(fd_, t) != 0) {
        print(" get attributes (param get) failed.");
        return 0;
    }
    switch (id) {
    case parameter_baud_rate: return serserver::get_intbaud(static_cast<int>(::cfgetospeed(&t)));
    case parameter_data_bits: return data_bits_of(t.c_cflag);
    case parameter_parity:
        if (!(t.c_cflag & PARENB))
            return parity_none;
        return (t.c_cflag & PARODD) ? parity_odd : parity_even;
    case parameter_stop_bits: return (t.c_cflag & CSTOPB) ? 2 : 1;
    case parameter_flow_control:
        if (t.c_iflag & IXON)
            return flow_xonxoff;
        return (t.c_cflag & CRTSCTS) ? flow_rtscts : flow_none;
    default: return 0;
    }
}

// Reads the device's current attributes, edits one parameter and writes them back at once, so the
// other parameters keep their values. A refused value returns before anything is written.
bool port::set_open_parameter(int id, int value) {
    termios t;
    if (tty::get_attributes(fd_, t) != 0) {
        print(" set attributes (param get) failed.");
        return false;
    }
    switch (id) {
    case parameter_baud_rate: {
        speed_t const speed = line_speed(value);
        if (speed == 0)
            return false;
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
        break;
    }
    case parameter_data_bits:
        if (value < 5 || value > 8)
            return false;
        // The size is a field of several bits and must be cleared first: on common Linux platforms
        // CS6 is 0x10 and CS7 is 0x20, and an OR of both would read as CS8.
        t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | character_size(value);
        break;
    case parameter_parity:
        // Both bits are cleared first, so going from odd to even leaves no PARODD behind. Values
        // other than none and odd select even parity.
        t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD);
        if (value == parity_odd)
            t.c_cflag |= PARENB | PARODD;
        else if (value != parity_none)
            t.c_cflag |= PARENB;
        break;
    case parameter_stop_bits:
        if (value == 1)
            t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
        else if (value == 2)
            t.c_cflag |= CSTOPB;
        else
            return false;
        break;
    case parameter_flow_control:
        t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
        if (uses_rtscts(value))
            t.c_cflag |= CRTSCTS;
        if (uses_xonxoff(value))
            t.c_iflag |= IXON | IXOFF;
        break;
    default: return false;
    }
    if (tty::set_attributes(fd_, TCSANOW, t) != 0) {
        print(" set attributes (params) failed.");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- modem lines

unsigned long port::get_modem_signals() {
    if (fd_ < 0)
        return 0;
    // The input callback fills both masks before the device is read. If that read fails, the
    // signals it added are still reported.
    unsigned long set = 0, clear = 0;
    if (input_lines_)
        (*input_lines_)(settings_.name.c_str(), set, clear);
    int lines = 0;
    if (tty::get_modem_lines(fd_, lines) != 0)
        return set;
    // Clear applies only to what the device reported, so a signal in both masks comes out set.
    return (from_tiocm(lines) & ~clear) | set;
}

void port::set_modem_signals(unsigned long raise, unsigned long drop, int fd) {
    if (fd < 0)
        fd = fd_;
    if (fd < 0)
        return;
    // The callback works on this call's own copies of the masks, and what it leaves in them is
    // what goes on to the device.
    if (output_lines_)
        (*output_lines_)(settings_.name.c_str(), raise, drop);
    // Raising comes first: a line named in both masks ends up down, and when raising fails nothing
    // is dropped. An empty mask makes no device call.
    if (int const up = to_tiocm(raise); up && tty::raise_modem_lines(fd, up) != 0)
        return;
    if (int const down = to_tiocm(drop))
        tty::drop_modem_lines(fd, down);
}

void port::purge(bool received, bool transmit) {
    if (transmit)
        release_queue();
    if (!received || fd_ < 0)
        return;
    // what the driver holds now; the line may go on sending meanwhile
    constexpr int most = 1 << 16;
    // Reading ends when the non-blocking descriptor has nothing more, or after 65536 bytes, which
    // is 128 full reads, so a line that keeps sending cannot hold the loop here. Discarded bytes
    // are not counted as received.
    char discard[512];
    for (int taken = 0; taken < most;) {
        ssize_t const n = ::read(fd_, discard, sizeof discard);
        if (n > 0)
            taken += static_cast<int>(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
}

void port::backoff(bool on) {
    unsigned long lines = 0;
    switch (settings_.backoff_lines) {
    case backoff_rts: lines = sig_rts; break;
    case backoff_dtr: lines = sig_dtr; break;
    case backoff_both: lines = sig_rts | sig_dtr; break;
    default: return;
    }
    // Lifting the back-off raises the same configured lines, whatever their level was before it
    // began.
    if (on)
        set_modem_signals(0, lines);
    else
        set_modem_signals(lines, 0);
}

void port::update_counters_and_state() {
    // another thread's call waits until the loop is parked, so the
    // descriptor cannot be closed and reused under it
    loop_guard g(get_core());
    settings_.signals = get_modem_signals();
    if (fd_ < 0)
        return;
    serial_icounter_struct c;
    std::memset(&c, 0, sizeof c);
    // When the driver gives no counters, the previous values stay in place.
    if (tty::get_counters(fd_, c) != 0)
        return;
    settings_.frame_errors = static_cast<unsigned long>(c.frame);
    settings_.overruns = static_cast<unsigned long>(c.overrun);
    settings_.parity_errors = static_cast<unsigned long>(c.parity);
    settings_.breaks = static_cast<unsigned long>(c.brk);
}

// ---------------------------------------------------------------- data

void port::write_data(buffers::handle& h) {
    if (h.empty())
        return;
    // The direct write is tried only with an empty queue; otherwise these bytes would overtake the
    // buffers already waiting.
    std::size_t const waiting = transmit_.size();
    // The limit is compared before adding: with a limit of 2, a buffer is still taken when 2 wait
    // and dropped when 3 wait. An empty queue passes for any limit, so the tail of a partial
    // direct write is always queued, never dropped.
    bool const room = queue_limit_ < 0 || waiting <= static_cast<std::size_t>(queue_limit_);
    if (fd_ >= 0 && waiting == 0 && write_now(h))
        return;
    if (fd_ >= 0 && room) {
        transmit_.packed_push_back(h, false);
        return;
    }
    if (fd_ >= 0 && trace_med())
        port_print_header(std::cout) << "dropped packet (len: " << h.get_data_fill()
                                     << ", txq: " << waiting << ")" << std::endl;
    h.release();
}

bool port::get_event_set(int& fd, int& events) {
    if (fd_ < 0)
        return false;
    fd = fd_;
    // Write interest is asked for only while something is queued, since an idle device is nearly
    // always writable and would wake the loop without end.
    events = (reading_wanted() ? read_event : 0) | (transmit_.size() ? write_event : 0);
    return true;
}

bool port::readable() {
    // A full buffer may leave more in the driver: it is read at once, a
    // few buffers at most, saving the loop its rounds.
    buffers::handle h(pool_);
    // One event takes at most 8 reads of 2048 bytes, 16384 in all. Both conditions are tested
    // again on each pass because read_data() may have closed the port or begun to hold reads back.
    for (int i = 0; i < reads_per_event && fd_ >= 0 && (i == 0 || reading_wanted()); ++i) {
        // A buffer that read_data() left emptied in the handle is used again before the pool is
        // asked for another.
        if (!h.reuse_emptied())
            h.request(std::min(read_size, pool_.largest_buffer()), true);
        // Without a buffer the bytes wait in the driver until one is free.
        if (h.empty())
            return true;
        int const room = std::min(read_size, h.get_data_size());
        ssize_t n;
        do {
            n = ::read(fd_, h[0], static_cast<std::size_t>(room));
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            settings_.bytes_received += static_cast<unsigned long>(n);
            h.set_data_fill(static_cast<int>(n));
            read_data(h);
            // A read shorter than the room means the driver had no more to give, so another read
            // is spared.
            if (n < room)
                return true;
            continue;
        }
        // Nothing after all (another reader was quicker): not a failure.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        // 0 is what a hung-up line gives when it was readable, and what a
        // terminal without a minimum gives when it has nothing more
        if (n == 0 && i > 0)
            return true;
        // Reached by a read of 0 bytes on the first pass, or by a real read error on any pass.
        errored();
        return true;
    }
    return true;
}

bool port::write_now(buffers::handle& h) {
    // Nothing waits: straight to the device, saving the loop a round.  A
    // failure is left to the next writability, never handled inside the
    // sender's call.
    int const fill = h.get_data_fill();
    if (fill <= 0)
        return false;
    ssize_t n;
    do {
        n = ::write(fd_, h[0], static_cast<std::size_t>(fill));
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;
    settings_.bytes_sent += static_cast<unsigned long>(n);
    if (n == fill) {
        // written whole: the emptied buffer stays with the caller's handle
        h.set_data_fill(0);
        return true;
    }
    // The unsent tail moves to the front so that the caller can queue it: with 100 bytes filled
    // and 30 written, 70 move and the fill becomes 70. The ranges may overlap, hence memmove.
    std::memmove(h[0], h[static_cast<int>(n)], static_cast<std::size_t>(fill - n));
    h.set_data_fill(fill - static_cast<int>(n));
    return false;
}

bool port::writable() {
    buffers::handle h(pool_);
    // Sends buffers in order until the queue is empty, the device takes only part of one, or a
    // write fails.
    while (fd_ >= 0 && transmit_.try_pop_front(h)) {
        int const fill = h.get_data_fill();
        if (fill <= 0) {
            h.release();
            continue;
        }
        ssize_t n;
        do {
            n = ::write(fd_, h[0], static_cast<std::size_t>(fill));
        } while (n < 0 && errno == EINTR);
        if (n == fill) {
            settings_.bytes_sent += static_cast<unsigned long>(n);
            h.release();
            continue;
        }
        if (n > 0) {
            // the tail goes first next time
            settings_.bytes_sent += static_cast<unsigned long>(n);
            std::memmove(h[0], h[static_cast<int>(n)], static_cast<std::size_t>(fill - n));
            h.set_data_fill(fill - static_cast<int>(n));
            transmit_.push_front(h);
            return true;
        }
        // The device is full for now: the buffer returns unchanged to the head of the queue, which
        // keeps the order and the write interest.
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            transmit_.push_front(h);
            return true;
        }
        // The failed buffer is given up, not retried, and is released before on_error() runs; the
        // buffers behind it stay queued until the port is stopped or purged or they are written.
        h.release();
        errored();
        return true;
    }
    return true;
}

bool port::errored() {
    on_error();
    return true;
}

}  // namespace lum::serial::async
