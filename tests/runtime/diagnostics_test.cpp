// Reporters, counters, descriptor streams and Base64.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "qv/reporters.h"
#include "qv/zel/base64.h"
#include "qv/zel/fdostream.h"
#include "qv/zel/statistics.h"
#include "support/device.h"

using qv::zel::Statistics::TimestampCounter;

TEST(Reporters, WriteOneShortReportAndReturnZero) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(qv::__qv_assert_failed("x", 7, "f"), 0);
    EXPECT_EQ(qv::__qv_warning_failed("careful"), 0);
    EXPECT_EQ(qv::__qv_debug_msg("look", "y.cpp", 9, "g"), 0);
    // QV_ASSERT yields the value of its condition instead of ending the program, so the test runs
    // on and can check that held is false.
    bool held = QV_ASSERT(1 + 1 == 3);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(held);
    // The search starts at index 1 to skip the report at the very start and find the second one,
    // printed by QV_ASSERT. The text from there on is cut off before the comparison.
    EXPECT_EQ(out.substr(0, out.find("ASSERT FAILED: \t", 1)),
              "ASSERT FAILED: \tx:7 f(...)\nWarning: careful\nDebug: \tlook\n\ty.cpp:9 g(...)\n");
}

namespace {
long fake_now = 1000;
long fake_clock() { return fake_now; }
}  // namespace

TEST(Counters, TimestampReportRoundsToTheUnit) {
    // The clock is set on the class, not on one counter, so it would outlast this test without the
    // nullptr call further down.
    TimestampCounter::set_clock(&fake_clock);
    TimestampCounter c;
    EXPECT_EQ(c.ReportStr(false), "0");
    c.Increment();
    c.Increment();
    // The ages sit around the unit changes: 239 is still given in seconds, 240 becomes 4 min.
    // 10799 seconds are 179.98 minutes and must show as 180, so the value is rounded, not cut.
    struct row { long age; char const* plain; char const* html; } rows[] = {
        {5, "2 (5 sec)", "2 (5&nbsp;sec)"},
        {239, "2 (239 sec)", "2 (239&nbsp;sec)"},
        {240, "2 (4 min)", "2 (4&nbsp;min)"},
        {1800, "2 (30 min)", "2 (30&nbsp;min)"},
        {10799, "2 (180 min)", "2 (180&nbsp;min)"},
        {18000, "2 (5 hr)", "2 (5&nbsp;hr)"},
    };
    // Both increments happened at this time, so stamp + age gives each row its exact age, whatever
    // the row before it set.
    long stamp = fake_now;
    for (auto const& r : rows) {
        fake_now = stamp + r.age;
        EXPECT_EQ(c.ReportStr(false), r.plain) << r.age;
        EXPECT_EQ(c.ReportStr(true), r.html) << r.age;
    }
    // a clock that went back reports no negative age
    fake_now = stamp - 50;
    EXPECT_EQ(c.TimeSinceIncrement(), 0u);
    c.Clear();
    EXPECT_EQ(c.ReportStr(true), "0");
    TimestampCounter::set_clock(nullptr);

    qv::zel::Statistics::Counter plain;
    plain.Increment();
    EXPECT_EQ(plain.ReportStr(true), plain.ReportStr(false));
    EXPECT_EQ(plain.ReportStr(false), "1");
}

TEST(FdStream, LargeWritesArriveWholeThroughAFullPipe) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string data(3 << 20, '\0');
    std::mt19937 rng(1);
    for (auto& ch : data)
        ch = static_cast<char>('a' + rng() % 26);
    std::string received;
    // The data is 3 MiB, far more than a pipe holds, so the writer blocks until this thread drains
    // it. Reading only after writing would hang. The main thread leaves received alone until the
    // join.
    std::thread reader([&] {
        char buf[7000];   // slow, small reads force short writes
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            received.append(buf, static_cast<size_t>(n));
    });
    {
        qv::zel::fdostream out(fds[1]);
        out << data << 'Z';
        EXPECT_TRUE(out.good());
        // The reader's loop ends only when the write end is closed, so this must come before the
        // join. The destructor would not do it, as the next test shows.
        out.close();
    }
    reader.join();
    close(fds[0]);
    EXPECT_EQ(received.size(), data.size() + 1);
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of text.
    EXPECT_TRUE(received == data + "Z");
}

TEST(FdStream, DestructionLeavesTheDescriptorOpen) {
    int fd = open("/tmp/fdstream", O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    { qv::zel::fdostream out(fd); out << "one "; }
    // F_GETFD fails on a closed descriptor, so it tests for openness without touching the file.
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    qv::zel::fdostream again(fd);
    again << "two";
    again.close();
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(lum::test::read_file("/tmp/fdstream"), "one two");
}

TEST(FdStream, WriteErrorFailsTheStream) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process.
    // Ignored, it lets the write fail with an error the stream can report.
    signal(SIGPIPE, SIG_IGN);
    qv::zel::fdostream out(fds[1]);
    out << "lost";
    // No flush comes before this check, so the insertion itself has to surface the error.
    EXPECT_FALSE(out.good());
    out.close();
}

namespace {

// The state carries unfinished bits from one block to the next, and the blockend call writes what
// remains with its padding. Empty data skips the loop and reaches only that call. A block of 0
// would loop forever.
std::string encode(std::string const& data, std::size_t block) {
    base64_encodestate st;
    base64_init_encodestate(&st);
    std::string out;
    for (std::size_t at = 0; at < data.size(); at += block)
        base64_encode_block(data.data() + at, static_cast<int>(std::min(block, data.size() - at)),
                            out, &st);
    base64_encode_blockend(out, &st);
    return out;
}

}  // namespace

TEST(Base64, MatchesCoreutilsHoweverTheInputIsSplit) {
    std::mt19937 rng(3);
    // Sizes 0 to 5 cover each remainder modulo 3, which decides the padding. 57 bytes give 76
    // characters, the width at which base64 wraps by default, hence -w 0 below.
    for (std::size_t size : {0ul, 1ul, 2ul, 3ul, 4ul, 5ul, 57ul, 1000ul, 4099ul}) {
        std::string data(size, '\0');
        for (auto& c : data)
            c = static_cast<char>(rng());
        std::string path = "/tmp/b64-" + std::to_string(size);
        { std::FILE* f = std::fopen(path.c_str(), "wb"); std::fwrite(data.data(), 1, size, f); std::fclose(f); }
        std::string expected;
        std::FILE* p = popen(("base64 -w 0 " + path).c_str(), "r");
        char buf[512];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            expected.append(buf, n);
        pclose(p);
        // The last block size exceeds the largest input, so that round encodes everything in one
        // call.
        for (std::size_t block : {1ul, 2ul, 3ul, 7ul, 100000ul})
            EXPECT_EQ(encode(data, block), expected) << size << " in blocks of " << block;
    }
    EXPECT_EQ(encode("ab", 1), "YWI=");
    EXPECT_EQ(encode("a", 1), "YQ==");
    // Values 0 to 63 are the alphabet, and 64, the first one past it, must give the padding
    // character.
    EXPECT_EQ(base64_encode_value(64), '=');
}
