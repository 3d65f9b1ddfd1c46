// A serial cable of a given rate between two pseudo-terminals: what one
// master end gives is passed to the other once its wire time has passed
// (10 bits a byte for 8N1), both ways at once.  A pty alone moves bytes
// at memory speed whatever speed it is set to; with the pacer between two
// of them the ends see a line's pace, and a writer that is too fast
// blocks as on a real UART (the pacer reads no faster than the line).
#pragma once

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace lum::bench {

class pty_pacer {
public:
    static constexpr int bits_per_byte = 10;   // start, 8 data, stop

    pty_pacer(int master_a, int master_b, long bits_per_second)
        : byte_ns_(1000000000LL * bits_per_byte / bits_per_second),
          a_to_b_([this, master_a, master_b] { relay(master_a, master_b); }),
          b_to_a_([this, master_a, master_b] { relay(master_b, master_a); }) {}
    ~pty_pacer() {
        stop_ = true;
        a_to_b_.join();
        b_to_a_.join();
    }
    pty_pacer(pty_pacer const&) = delete;
    pty_pacer& operator=(pty_pacer const&) = delete;

    unsigned long long passed() const { return passed_.load(); }

private:
    static long long now_ns() {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
    }
    static void sleep_until(long long at_ns) {
        timespec t{static_cast<time_t>(at_ns / 1000000000LL), static_cast<long>(at_ns % 1000000000LL)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
    }
    // One direction: reads at most what the line has carried by now, and
    // hands each byte on at the end of its wire time.
    void relay(int from, int to) {
        long long line_free = now_ns();   // when the line is idle again
        while (!stop_) {
            pollfd p{from, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            long long const start = std::max(line_free, now_ns());
            unsigned char byte;
            if (::read(from, &byte, 1) != 1)
                continue;
            line_free = start + byte_ns_;
            sleep_until(line_free);
            while (!stop_ && ::write(to, &byte, 1) != 1) {
                pollfd w{to, POLLOUT, 0};
                ::poll(&w, 1, 20);
            }
            ++passed_;
        }
    }

    long long const byte_ns_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned long long> passed_{0};
    std::thread a_to_b_;
    std::thread b_to_a_;
};

}  // namespace lum::bench
