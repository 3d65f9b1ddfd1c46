// The small utilities that work on their arguments alone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "qv/zel/checksum.h"
#include "qv/zel/comma_parser.h"
#include "qv/zel/rate_limit.h"
#include "qv/zel/read_line.h"
#include "qv/zel/serial_line.h"
#include "qv/zel/temp_file.h"
#include "qv/zel/texts.h"
#include "support/device.h"

namespace {

namespace cp = qv::zel::CommaParser;

// Calls each utility with chosen arguments and compares the result with a fixed value or, for the
// checksum, with a plain second computation. Steps inside a case often build on state left by
// earlier ones, such as the events already counted, the parser's position or the last temporary
// file's number, so their order matters. The rate limit takes its time as an argument and needs no
// waiting, while the temporary file and descriptor cases work on real files in /tmp.
TEST(UtilitiesRateLimit, AtMostMaximumEventsPerWindow) {
    qv::zel::rate_limit limit;
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(limit.can_event_at(1000 + i)) << "event " << i;
    EXPECT_FALSE(limit.can_event_at(1500)) << "the 11th within the hour";
    EXPECT_FALSE(limit.can_event_at(4600)) << "the window ends at 4600";
    EXPECT_TRUE(limit.can_event_at(4601));
    // The event at 4601 opened a fresh window, so nine more fill it to ten. Were old events
    // dropped one by one, those of 1002 to 1009 would still count and leave room for only one.
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(limit.can_event_at(4602));
    EXPECT_FALSE(limit.can_event_at(4602));
    limit.maximum = 0;
    EXPECT_TRUE(limit.can_event_at(4602)) << "0 is unlimited";
}

TEST(UtilitiesCounter, TotalFollowsTheWrap) {
    qv::zel::Counter64BitSetFrom32Bit c;
    c.Set(0xFFFFFFFAu);
    EXPECT_EQ(c.total, 0xFFFFFFFAull);
    // The 32-bit reading went from 0xFFFFFFFA through zero to 5: 6 steps to the wrap and 5 after
    // it, so the total grows by 11 rather than falling.
    c.Set(5);
    EXPECT_EQ(c.total, 0xFFFFFFFAull + 11);
}

// RFC 1071 over big-endian words, the odd byte padded on the right.
std::uint16_t reference_checksum(std::vector<unsigned char> const& d) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < d.size(); i += 2)
        sum += (d[i] << 8) | (i + 1 < d.size() ? d[i + 1] : 0);
    // One fold can carry again: 0x1ffff becomes 0x10000, and only the second fold gives 1.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

TEST(UtilitiesChecksum, StoredLowByteFirstItIsTheInternetChecksum) {
    // An IPv4 header whose checksum field (b8 61) is zeroed.
    std::vector<unsigned char> header = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                                         0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
    unsigned short const c = qv::zel::CalculateCheck(header.data(), 20);
    EXPECT_EQ(c & 0xff, 0xb8);
    EXPECT_EQ(c >> 8, 0x61);
    header[10] = 0xb8;
    header[11] = 0x61;
    EXPECT_EQ(qv::zel::CalculateCheck(header.data(), 20), 0) << "a correct header sums to zero";

    std::vector<unsigned char> data;
    for (unsigned len = 0; len < 70; ++len) {
        unsigned short const r = qv::zel::CalculateCheck(data.data(), len);
        std::uint16_t const standard = reference_checksum(data);
        // The two bytes are swapped here because the function's low byte is the checksum's high
        // one.
        EXPECT_EQ(((r & 0xff) << 8) | (r >> 8), standard) << "length " << len;
        data.push_back(static_cast<unsigned char>(len * 37 + 0xf0));
    }
}

TEST(UtilitiesTexts, Durations) {
    struct row {
        unsigned long seconds;
        char const* text;
    } const rows[] = {
        {0, "00:00:00"},          {59, "00:00:59"},         {86399, "23:59:59"},
        {86400, "1 day 00:00:00"}, {90061, "1 day 01:01:01"}, {172800, "2 days 00:00:00"},
    };
    for (row const& r : rows) {
        char out[32];
        qv::zel::convert_time_to_str(r.seconds, out, sizeof out);
        EXPECT_STREQ(out, r.text) << r.seconds;
    }
    char small[6];
    qv::zel::convert_time_to_str(86399, small, sizeof small);
    EXPECT_STREQ(small, "23:59");
}

TEST(UtilitiesTexts, ByteCounts) {
    // Units step by 1024 and the decimals are cut, not rounded: 1048575 / 1024 is 1023.999, shown
    // as 1023.99 kB.
    struct row {
        unsigned long long bytes;
        char const* text;
    } const rows[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.00 kB"},
        {1536, "1.50 kB"},
        {1048575, "1023.99 kB"},
        {1048576, "1.00 MB"},
        {(3ull << 30) + (1ull << 29), "3.50 GB"},
        {5ull << 40, "5.00 TB"},
    };
    for (row const& r : rows) {
        char out[32];
        qv::zel::format_byte_count(r.bytes, out, sizeof out);
        EXPECT_STREQ(out, r.text) << r.bytes;
    }
}

TEST(UtilitiesTexts, PacketCounts) {
    // The size counts the terminator. 1,000 needs 6 bytes; with 5 the commas are dropped, and with
    // 3 the digits themselves are cut, 123456 to 12.
    struct row {
        unsigned long long n;
        int size;
        char const* text;
    } const rows[] = {
        {0, 16, "0"},           {999, 16, "999"},          {1000, 16, "1,000"},
        {1000000, 16, "1,000,000"}, {1234567, 16, "1,234,567"}, {1000, 6, "1,000"},
        {1000, 5, "1000"},      {123456, 3, "12"},
    };
    for (row const& r : rows) {
        char out[16];
        qv::zel::format_packet_count(r.n, out, r.size);
        EXPECT_STREQ(out, r.text) << r.n << " in " << r.size << " bytes";
    }
}

TEST(UtilitiesTexts, Clocks) {
    EXPECT_TRUE(std::regex_match(qv::zel::timestamp_now(), std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]")));
    EXPECT_GT(qv::zel::UptimeSeconds(), 0u);
}

TEST(UtilitiesReadLine, EveryKindOfLineEnd) {
    using namespace std::string_literals;
    // Two different end characters together are one line end, while the same one twice is two.
    // Leading zero bytes are dropped; that row needs the s suffix because a plain literal would
    // stop at its first zero byte. Without a line end the text stays whole.
    struct row {
        std::string text;
        bool found;
        std::string line, rest;
    } const rows[] = {
        {"a\r\nb", true, "a", "b"},   {"a\n\rb", true, "a", "b"},     {"a\n\nb", true, "a", "\nb"},
        {"a\r\rb", true, "a", "\rb"}, {"a\nb\n", true, "a", "b\n"},   {"\r", true, "", ""},
        {"abc", false, "", "abc"},    {"\0\0x\ny"s, true, "x", "y"},  {""s, false, "", ""},
    };
    for (row const& r : rows) {
        std::string text = r.text, line;
        EXPECT_EQ(qv::zel::read_line(text, line), r.found) << r.line;
        EXPECT_EQ(line, r.line);
        EXPECT_EQ(text, r.rest) << r.line;
    }
}

TEST(UtilitiesCommaParser, QuotedFieldsKeepTheirCommas) {
    std::string const text = "one,\"two, three\" , four";
    cp::Parser p(text, 0, false);   // parses text itself
    std::string f;
    ASSERT_TRUE(p.GetNext(f));
    EXPECT_EQ(f, "one");
    ASSERT_TRUE(p.GetNext(f));
    // The quotes go, and the blank between the closing quote and the comma is skipped, as is the
    // one before four.
    EXPECT_EQ(f, "two, three");
    ASSERT_TRUE(p.GetNext(f));
    EXPECT_EQ(f, "four");
    EXPECT_TRUE(p.IsEOL());
    EXPECT_FALSE(p.GetNext(f));
    EXPECT_EQ(f, "four") << "untouched at the end";
    EXPECT_EQ(p.CharactersConsumed(), text.size());

    std::string const s = "a ,\"unclosed";
    // pos goes in as the place to start and comes back as the place where the field's text begins.
    // The second call starts at the quote, index 3, moves pos to 4 and returns the length 8.
    unsigned pos = 0, next = 0;
    EXPECT_EQ(qv::zel::parse_comma_delim_string(s, pos, next), 2) << "blanks after a field stay";
    pos = next;
    int const n = qv::zel::parse_comma_delim_string(s, pos, next);
    EXPECT_EQ(s.substr(pos, static_cast<std::size_t>(n)), "unclosed");
    EXPECT_EQ(next, s.size());
}

TEST(UtilitiesCommaParser, Numbers) {
    // The two forms differ on the empty field: GetNext fails, while GetNextOptional succeeds and
    // keeps the 99. Text with no leading number fails in both, and the zeros show that a value of
    // 0 isn't taken for failure.
    struct row {
        char const* field;
        bool mandatory, optional;
        int value;   // after both forms, from 99
    } const rows[] = {
        {"12", true, true, 12},   {" 0", true, true, 0},   {"-0", true, true, 0},
        {"+0", true, true, 0},    {"abc", false, false, 99}, {"", false, true, 99},
        {"-1", true, true, -1},   {"7x", true, true, 7},
    };
    for (row const& r : rows) {
        std::string const text = std::string(r.field) + ",";
        cp::Parser a(text.c_str(), static_cast<unsigned>(text.size()));
        int v = 99;
        EXPECT_EQ(cp::GetNext(a, v), r.mandatory) << '"' << r.field << '"';
        cp::Parser b(text, 0, true);
        int w = 99;
        EXPECT_EQ(cp::GetNextOptional(b, w), r.optional) << '"' << r.field << '"';
        EXPECT_EQ(w, r.value) << '"' << r.field << '"';
        if (r.mandatory) {
            EXPECT_EQ(v, r.value) << '"' << r.field << '"';
        }
    }
    // The string is a temporary that dies with this statement, so the parser needs its own copy:
    // the last argument is true, where parsing in place took false.
    cp::Parser p(std::string("2,0,,1.5,skip,x"), 0, true);
    bool flag = false;
    EXPECT_TRUE(cp::GetNext(p, flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(cp::GetNextOptional(p, flag));
    EXPECT_FALSE(flag);
    flag = true;
    EXPECT_TRUE(cp::GetNextOptional(p, flag));
    EXPECT_TRUE(flag) << "an empty field leaves the flag";
    float f = 0;
    EXPECT_TRUE(cp::GetNext(p, f));
    EXPECT_FLOAT_EQ(f, 1.5f);
    EXPECT_TRUE(cp::SkipNext(p));
    // x is no number, yet the failed read uses up the field, which is why the SkipNext after it
    // finds nothing.
    EXPECT_FALSE(cp::GetNext(p, f));
    EXPECT_FALSE(cp::SkipNext(p));
    std::string untouched = "same";
    EXPECT_TRUE(cp::GetNextOptional(p, untouched));
    EXPECT_EQ(untouched, "same");
    int value = 0;
    unsigned pos = 0, next = 0;
    EXPECT_TRUE(qv::zel::parse_comma_delim_integer(" 42,", pos, next, value));
    EXPECT_EQ(value, 42);
}

TEST(UtilitiesTempFile, CreatedExclusivelyAndNeverThroughALink) {
    std::string const first = qv::zel::short_lived_unique_temp_file();
    ASSERT_EQ(first.rfind("/tmp/qvzel.unique.", 0), 0u) << first;
    int const n = std::stoi(first.substr(18));
    struct stat st;
    ASSERT_EQ(::lstat(first.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);

    // Someone plants the next name as a link to a file of value.
    std::string const planted = "/tmp/qvzel.unique." + std::to_string((n + 1) % 100000);
    { std::FILE* f = std::fopen("/tmp/precious", "w"); std::fputs("keep", f); std::fclose(f); }
    ASSERT_EQ(::symlink("/tmp/precious", planted.c_str()), 0);
    testing::internal::CaptureStdout();
    // The planted name has number n + 1, so this call must pass over it and take n + 2; both wrap
    // at 100000, where 99999 is followed by 0.
    std::string const second = qv::zel::short_lived_unique_temp_file();
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(second, "/tmp/qvzel.unique." + std::to_string((n + 2) % 100000));
    EXPECT_EQ(out, "warning: temporary file " + planted + " exists\n");
    EXPECT_EQ(lum::test::read_file("/tmp/precious"), "keep");
    // lstat looks at the link itself; stat would follow it to the precious file and report a
    // regular one.
    ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the planted link was replaced";
}

TEST(UtilitiesDescriptor, NonblockingTouchesOnlyItsFlag) {
    int const fd = ::open("/tmp/flags", O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(fd, 0);
    qv::zel::descriptor_nonblocking(fd, true);
    // F_SETFL sets the status flags as a whole, so O_APPEND survives only if the current flags are
    // passed back with it. The mask leaves out the access mode, which F_GETFL also returns.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & (O_NONBLOCK | O_APPEND), O_NONBLOCK | O_APPEND);
    qv::zel::descriptor_nonblocking(fd, false);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & (O_NONBLOCK | O_APPEND), O_APPEND);
    ::close(fd);
}

}  // namespace
