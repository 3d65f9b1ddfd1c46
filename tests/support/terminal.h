// The far side of a terminal, as a person at it or a peer on the line
// sees it: what arrives is kept until a wait takes it.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "qv/zel/fdostream.h"
#include "support/checks.h"

namespace lum::test {

class terminal {
public:
    // Whether what arrives keeps its carriage returns (a screen shows
    // lines; a line's far end sees bytes).
    enum class returns { dropped, kept };

    // A pseudo-terminal pair of its own: the code under test works on
    // slave() (out() writes to it), the test types and reads at the master.
    explicit terminal(returns r = returns::dropped) : returns_(r) {
        if (::openpty(&fd_, &slave_, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty");
        out_ = std::make_unique<qv::zel::fdostream>(slave_);
    }
    // The far end of a line, opened (raw) by the caller: the terminal's now.
    explicit terminal(int far_end, returns r = returns::kept) : fd_(far_end), returns_(r) {
        if (fd_ < 0)
            throw std::runtime_error("terminal: no far end");
    }
    ~terminal() {
        if (fd_ >= 0)
            ::close(fd_);
        if (slave_ >= 0)
            ::close(slave_);
    }
    terminal(terminal const&) = delete;
    terminal& operator=(terminal const&) = delete;

    int slave() const { return slave_; }
    std::ostream& out() { return *out_; }

    void type(std::string const& text) {
        ASSERT_EQ(::write(fd_, text.data(), text.size()), ssize_t(text.size()));
    }
    // Everything up to and including `what`, once it came; "" (and a
    // test failure that shows the screen) when it did not within `ms`.
    std::string expect(std::string const& what, int ms = patience_ms) {
        std::string seen = wait_for(what, ms);
        if (seen.empty())
            ADD_FAILURE() << "no '" << what << "' on the screen; it shows '" << screen_ << "'";
        return seen;
    }
    // The same without the failure, for a look that may come back empty.
    std::string wait_for(std::string const& what, int ms = patience_ms) {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            std::size_t const at = screen_.find(what);
            if (at != std::string::npos) {
                std::string seen = screen_.substr(0, at + what.size());
                screen_.erase(0, at + what.size());
                transcript_ += seen;
                return seen;
            }
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return "";
            read_some(static_cast<int>(left.count()));
        }
    }
    // Whatever came so far.
    std::string take() {
        read_some(0);
        std::string got;
        got.swap(screen_);
        transcript_ += got;
        return got;
    }
    // All that the waits and take() have taken.
    std::string const& transcript() const { return transcript_; }
    // Reads nothing until the other side's output has filled the
    // terminal's buffer and stands still; false when it never did.
    bool wait_until_stalled() {
        constexpr int steady_looks = 5;   // 20 ms apart
        int last = -1;
        int steady = 0;
        bool unreadable = false;
        eventually([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            int waiting = 0;
            unreadable = ::ioctl(fd_, FIONREAD, &waiting) != 0;
            steady = waiting > 0 && waiting == last ? steady + 1 : 0;
            last = waiting;
            return unreadable || steady >= steady_looks;
        });
        return !unreadable && steady >= steady_looks;
    }
    // Closes the test's side: the line hangs up.
    void hang_up() {
        ::close(fd_);
        fd_ = -1;
    }

private:
    // What arrives within `ms` (0: what is there), and all that follows it
    // at once.
    void read_some(int ms) {
        for (int wait = ms;; wait = 0) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, wait) <= 0 || !(p.revents & POLLIN))
                return;
            char buffer[4096];
            ssize_t const n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return;
            for (ssize_t i = 0; i < n; ++i)
                if (returns_ == returns::kept || buffer[i] != '\r')
                    screen_ += buffer[i];
        }
    }

    int fd_ = -1;
    int slave_ = -1;
    returns returns_;
    std::unique_ptr<qv::zel::fdostream> out_;
    std::string screen_;      // what came and no wait took yet
    std::string transcript_;  // what the waits took
};

}  // namespace lum::test
