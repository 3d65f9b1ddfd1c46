// Host build: the terminal seam.  The device itself (a pseudo-terminal)
// is opened for real and takes what it can of the attributes; the line
// model (host_tty_lines.cpp) answers the rest.  Descriptors the seam did
// not open get the plain calls.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lum/platform/host_tty_lines.h"
#include "lum/platform/tty.h"

namespace lum::platform::tty {

namespace {

using lines::line;
using lines::model;
using lines::the_model;
using sim::request;

// The model's line of an open descriptor, with the lock held for the
// caller's scope; refuses (errno set) when a failure was asked for.
class modelled {
public:
    modelled(int fd, request which) : m_(the_model()), guard_(m_.lock) {
        line_ = lines::line_of(m_, fd);
        failed_ = line_ && lines::take_failure(m_, line_->name, which);
    }
    line* get() const { return line_; }
    bool failed() const { return failed_; }

private:
    model& m_;
    std::lock_guard<std::mutex> guard_;
    line* line_ = nullptr;
    bool failed_ = false;
};

// The bits the pseudo-terminal forces: taken from the model instead.
constexpr tcflag_t forced_bits = CSIZE | PARENB;

int set_outputs(int fd, int lines_mask, bool raise, request which) {
    modelled l(fd, which);
    if (l.failed())
        return -1;
    if (!l.get())
        return ::ioctl(fd, raise ? TIOCMBIS : TIOCMBIC, &lines_mask);
    sim::outputs now = l.get()->levels;
    if (lines_mask & TIOCM_RTS)
        now.rts = raise;
    if (lines_mask & TIOCM_DTR)
        now.dtr = raise;
    lines::change_outputs(*l.get(), now);
    return 0;
}

}  // namespace

int open(char const* path, int flags) {
    std::string const name = sim::line_name(path ? path : "");
    model& m = the_model();
    {
        std::lock_guard<std::mutex> g(m.lock);
        if (lines::take_failure(m, name, request::open))
            return -1;
    }
    int const fd = ::open(path, flags | O_CLOEXEC);
    if (fd < 0)
        return fd;
    std::lock_guard<std::mutex> g(m.lock);
    m.descriptors[fd] = name;
    lines::find_line(m, name).open_flags = flags;
    return fd;
}

int close(int fd) {
    {
        model& m = the_model();
        std::lock_guard<std::mutex> g(m.lock);
        m.descriptors.erase(fd);
    }
    return ::close(fd);
}

int get_attributes(int fd, termios& attributes) {
    modelled l(fd, request::get_attributes);
    if (l.failed())
        return -1;
    if (::tcgetattr(fd, &attributes) != 0)
        return -1;
    if (l.get() && l.get()->has_attributes)
        attributes.c_cflag = (attributes.c_cflag & ~forced_bits) |
                             (l.get()->attributes.c_cflag & forced_bits);
    return 0;
}

int set_attributes(int fd, int when, termios const& attributes) {
    modelled l(fd, request::set_attributes);
    if (l.failed())
        return -1;
    // The pseudo-terminal takes all but data bits and parity (and the C
    // library refuses a request that it changed these in).
    termios applied = attributes;
    if (l.get())
        applied.c_cflag = (applied.c_cflag & ~forced_bits) | CS8;
    if (::tcsetattr(fd, when, &applied) != 0)
        return -1;
    if (line* known = l.get()) {
        known->has_attributes = true;
        known->attributes = attributes;
        lines::publish(*known, "attributes");
    }
    return 0;
}

int get_modem_lines(int fd, int& lines_out) {
    modelled l(fd, request::get_modem_lines);
    if (l.failed())
        return -1;
    if (!l.get())
        return ::ioctl(fd, TIOCMGET, &lines_out);
    sim::inputs const in = lines::read_inputs(l.get()->name);
    sim::outputs const out = l.get()->levels;
    lines_out = (out.rts ? TIOCM_RTS : 0) | (out.dtr ? TIOCM_DTR : 0) | (in.cts ? TIOCM_CTS : 0) |
                (in.dsr ? TIOCM_DSR : 0) | (in.dcd ? TIOCM_CAR : 0) | (in.ri ? TIOCM_RNG : 0);
    return 0;
}

int raise_modem_lines(int fd, int lines_mask) {
    return set_outputs(fd, lines_mask, true, request::raise_modem_lines);
}

int drop_modem_lines(int fd, int lines_mask) {
    return set_outputs(fd, lines_mask, false, request::drop_modem_lines);
}

int get_counters(int fd, serial_icounter_struct& counters) {
    modelled l(fd, request::get_counters);
    if (l.failed())
        return -1;
    if (!l.get())
        return ::ioctl(fd, TIOCGICOUNT, &counters);
    sim::counters const c = lines::read_counters(l.get()->name);
    std::memset(&counters, 0, sizeof counters);
    counters.frame = static_cast<int>(c.frame);
    counters.overrun = static_cast<int>(c.overrun);
    counters.parity = static_cast<int>(c.parity);
    counters.brk = static_cast<int>(c.brk);
    return 0;
}

int get_serial(int fd, serial_struct& settings) {
    modelled l(fd, request::get_serial);
    if (l.failed())
        return -1;
    if (!l.get())
        return ::ioctl(fd, TIOCGSERIAL, &settings);
    std::memset(&settings, 0, sizeof settings);
    settings.closing_wait = static_cast<unsigned short>(l.get()->closing_wait);
    return 0;
}

int set_serial(int fd, serial_struct const& settings) {
    modelled l(fd, request::set_serial);
    if (l.failed())
        return -1;
    if (!l.get())
        return ::ioctl(fd, TIOCSSERIAL, const_cast<serial_struct*>(&settings));
    l.get()->closing_wait = settings.closing_wait;
    lines::publish(*l.get(), "serial settings");
    return 0;
}

}  // namespace lum::platform::tty
