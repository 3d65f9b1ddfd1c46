// The terminal input between a session thread and a shell's reader.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "lum/command/terminal/in.h"
#include "support/threads.h"

namespace {

using lum::command::terminal::in;
using namespace std::chrono_literals;

int write_text(in& t, std::string const& s) {
    return t.write(reinterpret_cast<unsigned char const*>(s.data()), static_cast<int>(s.size()));
}

std::string read_some(in& t) {
    unsigned char buf[256];
    int n = t.read(buf, sizeof buf);
    return std::string(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
}

double thread_cpu_ms() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

TEST(TerminalIn, WriteHandsOverEverythingInOrderWaitingWithoutSpinning) {
    in t(512, "vt100");
    std::string sent;
    for (int i = 0; i < 600; ++i)
        sent += static_cast<char>('a' + i % 26);
    auto writer = lum::test::start_blocked([&] {
        double cpu = thread_cpu_ms();
        int n = write_text(t, sent);
        return std::make_pair(n, thread_cpu_ms() - cpu);
    });
    // the writer waits for room while nobody reads (for a while, in which
    // a writer that offered the rest again at once would burn its time)
    ASSERT_EQ(writer.wait_for(0s), std::future_status::timeout);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(t.check_char(), 'a');
    std::string got = "a";
    while (got.size() < sent.size())
        got += read_some(t);
    auto [n, cpu_ms] = writer.get();
    EXPECT_EQ(n, 600);
    EXPECT_EQ(got, sent);
    // a writer offering the rest again at once burns the whole wait
    EXPECT_LT(cpu_ms, 50.0);
}

TEST(TerminalIn, WriteStopsOnceTerminated) {
    in t(8, "vt100");
    auto writer = lum::test::start_blocked([&] { return write_text(t, "0123456789ab"); });
    t.terminate();
    ASSERT_EQ(writer.wait_for(std::chrono::milliseconds(lum::test::patience_ms)),
              std::future_status::ready);
    EXPECT_EQ(writer.get(), 8);
    EXPECT_TRUE(t.terminated());
    EXPECT_EQ(write_text(t, "more"), 0);
    // the shell's reader still gets what was handed over, then the end
    EXPECT_EQ(read_some(t), "01234567");
    EXPECT_THROW(read_some(t), lum::os::pipe::errors);
}

TEST(TerminalIn, SingleBytesWithAndWithoutWaiting) {
    in t(16, "vt100");
    EXPECT_EQ(t.check_char(), -1);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(t.get_char(100000), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 95ms);
    write_text(t, "\xffz");
    EXPECT_EQ(t.get_char(0), 0xff);
    EXPECT_EQ(t.check_char(), 'z');

    // after either, a read waits without limit again
    auto reader = lum::test::start_blocked([&] { return read_some(t); });
    EXPECT_EQ(reader.wait_for(0s), std::future_status::timeout);
    write_text(t, "late");
    EXPECT_EQ(reader.get(), "late");
}

TEST(TerminalIn, WaitsEndWithTheirReason) {
    in t(16, "vt100");
    auto interrupted = lum::test::start_blocked([&] {
        try {
            read_some(t);
        } catch (lum::os::pipe::errors e) {
            return static_cast<int>(e);
        }
        return 0;
    });
    t.interrupt();
    EXPECT_EQ(interrupted.get(), lum::os::pipe::interrupted);
    EXPECT_FALSE(t.terminated());

    auto terminated = lum::test::start_blocked([&] {
        try {
            t.get_char(0);
        } catch (lum::os::pipe::errors e) {
            return static_cast<int>(e);
        }
        return 0;
    });
    t.terminate();
    EXPECT_EQ(terminated.get(), lum::os::pipe::terminated);
}

TEST(TerminalIn, FlushDropsWhatWasNotRead) {
    in t(16, "vt100");
    write_text(t, "typed ahead");
    t.flush();
    EXPECT_EQ(t.check_char(), -1);
    write_text(t, "x");
    EXPECT_EQ(read_some(t), "x");
    EXPECT_EQ(t.terminal_type(), "vt100");
}

}  // namespace
