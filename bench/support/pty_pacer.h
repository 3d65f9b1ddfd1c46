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

#include <algorithm>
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
    // One direction: reads no more than the line carries meanwhile, and
    // hands each piece on once the wire time of its last byte has passed.
    // The schedule is kept across pieces (a late wake-up is caught up),
    // and starts afresh only after the line was idle.
    void relay(int from, int to) {
        constexpr long long idle_ns = 5000000;    // a gap this long: the line was idle
        constexpr long long piece_ns = 1000000;   // the wire time read at once
        long long line_free = now_ns();           // when the last byte is through
        unsigned char piece[4096];
        while (!stop_) {
            pollfd p{from, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            long long const now = now_ns();
            if (now - line_free > idle_ns)
                line_free = now;
            // at least a byte, and never more than the piece holds (a sleep
            // cut short leaves the schedule ahead of the clock)
            long long const room = std::clamp<long long>((now - line_free + piece_ns) / byte_ns_ + 1, 1,
                                                         static_cast<long long>(sizeof piece));
            ssize_t const n = ::read(from, piece, static_cast<std::size_t>(room));
            if (n <= 0)
                continue;
            line_free += n * byte_ns_;
            sleep_until(line_free);
            ssize_t done = 0;
            while (!stop_ && done < n) {
                ssize_t const w = ::write(to, piece + done, static_cast<std::size_t>(n - done));
                if (w > 0) {
                    done += w;
                    continue;
                }
                pollfd out{to, POLLOUT, 0};
                ::poll(&out, 1, 20);
            }
            passed_ += static_cast<unsigned long long>(done);
        }
    }

    long long const byte_ns_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned long long> passed_{0};
    std::thread a_to_b_;
    std::thread b_to_a_;
};

}  // namespace lum::bench
