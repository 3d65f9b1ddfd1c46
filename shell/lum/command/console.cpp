#include "lum/command/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "lum/command/login.h"
#include "lum/os/delay.h"
#include "lum/os/line_queue.h"

namespace lum::command {

namespace {

constexpr int poll_ms = 1000;
constexpr unsigned long close_poll_us = 100000;

}  // namespace

console::console(std::string const& name, std::string const& banner, int fd, std::ostream& out,
                 shell& prototype, int priority, int stack, int buffer_size, int idle_limit,
                 int /*spare*/, bool login_required, std::function<void(unsigned long)> sleep)
    : banner_(banner),
      shell_(prototype),
      fd_(-1),
      out_(&out),
      idle_limit_(idle_limit),
      idle_countdown_(idle_limit),
      input_(std::make_shared<terminal::in>(buffer_size, "vt100")),
      buffer_(new char[buffer_size]()),
      buffer_size_(buffer_size),
      login_required_(login_required),
      sleep_(std::move(sleep)) {
    fd_ = ::dup(fd);
    if (fd_ < 0 || ::tcgetattr(fd_, &saved_) != 0) {
        out << name << ": cannot get terminal attributes." << std::endl;
        return;
    }
    saved_valid_ = true;
    struct termios raw {};
    if (::tcgetattr(fd_, &raw) != 0) {
        out << name << ": cannot get terminal attributes." << std::endl;
    } else {
        raw.c_iflag = IGNBRK;
        raw.c_lflag &= ~(ISIG | ICANON | ECHO | IEXTEN);
        raw.c_cflag |= CLOCAL;
        raw.c_oflag |= ONOCR;
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 10;
        if (::tcsetattr(fd_, TCSANOW, &raw) != 0)
            out << name << ": cannot set terminal attributes." << std::endl;
    }
    thread_.insert(name, *this, &console::session_thread, priority, stack, 0);
    started_ = true;
}

console::~console() {
    close();
    delete[] buffer_;
}

bool console::is_closed() const {
    if (!started_)
        return true;
    int const s = thread_.state();
    return s == lum::os::detached || s == lum::os::uhexcept;
}

bool console::close_wait(unsigned long n) {
    if (!started_)
        return true;
    if (n == 0) {
        while (lum::os::thread_running(thread_))
            lum::os::delay(500000);
        return true;
    }
    for (unsigned long i = 0; i < n && thread_.state() == lum::os::dormant; ++i)
        lum::os::delay(1000000);
    for (unsigned long i = 0; i < n && lum::os::thread_running(thread_); ++i)
        lum::os::delay(1000000);
    return !lum::os::thread_running(thread_);
}

void console::close() {
    // The session thread sees the flag within one poll and ends; only then
    // is the descriptor closed, so it never polls a number reused since.
    // Ending the input also frees a pump waiting for room in it.
    closing_ = true;
    input_->terminate();
    while (started_ && lum::os::thread_running(thread_))
        lum::os::delay(close_poll_us);
    int const fd = fd_.exchange(-1);
    if (fd >= 0) {
        if (saved_valid_)
            ::tcsetattr(fd, TCSANOW, &saved_);
        ::close(fd);
    }
}

void console::session_thread() {
    // The session is the console's own: what it prints on standard output
    // waits for the terminal, as its prompts and answers do.
    lum::os::session_output own_output;
    // The descriptor stays blocking: its open file description is the one
    // standard output writes to, and a non-blocking one would make those
    // writes fail whenever the terminal is slow to drain.  Reads wait for
    // readiness with poll instead.
    shell_.redirect(*out_);
    *out_ << "\n" << banner_ << "\n"
          << "tsh, the command shell\n"
          << "\n"
          << "  Press return to login.\n"
          << "\n"
          << std::flush;
    bool idle = false;
    if (login()) {
        shell_.execute(input_, thread_.requested_priority(), thread_.stack());
        idle = pipe_input();
    }
    // The reader must have ended before this thread writes again: two
    // writers on one stream lose or mix output.
    shell_.terminate();
    if (idle)
        *out_ << "\nInactive session, closed.\n";
    *out_ << "Finished" << std::endl;
}

int console::wait_for_input() {
    int const fd = fd_;
    if (fd < 0 || closing_) {
        std::cout << "console: input stream has closed." << std::endl;
        return -1;
    }
    struct pollfd p {};
    p.fd = fd;
    p.events = POLLIN | POLLRDNORM;
    int const r = ::poll(&p, 1, poll_ms);
    if (r == 0)
        return 0;
    if (r < 0 && errno != EINTR)
        return -1;
    // A hung-up or broken terminal ends the session; polling it again
    // would only answer the same at once.
    if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
        return -1;
    ssize_t const n = ::read(fd, buffer_, buffer_size_);
    if (n < 0)
        return errno == EAGAIN || errno == EINTR ? 0 : -1;
    // Readable and yet no byte: the other end has gone.
    if (n == 0 && r > 0)
        return -1;
    return static_cast<int>(n);
}

bool console::login() {
    login_dialogue::settings s;
    s.service = "console";
    s.login_required = login_required_;
    s.sleep = sleep_;
    s.discard_input = [this] {
        int const fd = fd_;
        if (fd >= 0)
            ::tcflush(fd, TCIFLUSH);
    };
    login_dialogue dialogue(*out_, std::move(s));
    dialogue.start();
    while (dialogue.result() == login_dialogue::pending) {
        int const n = wait_for_input();
        if (n < 0)
            return false;
        dialogue.feed(reinterpret_cast<unsigned char const*>(buffer_), n);
        // The buffer may hold the password.
        std::memset(buffer_, 0, n);
    }
    if (dialogue.result() != login_dialogue::accepted)
        return false;
    shell_.set_auth_context(dialogue.context());
    return true;
}

bool console::pipe_input() {
    for (;;) {
        if (shell_.terminated())
            return false;
        int const n = wait_for_input();
        if (n > 0) {
            idle_countdown_ = idle_limit_;
            input_->write(reinterpret_cast<unsigned char const*>(buffer_), n);
            continue;
        }
        if (n < 0)
            return false;
        if (idle_limit_ != 0 && --idle_countdown_ <= 0)
            return true;
    }
}

}  // namespace lum::command
