// The hexadecimal memory dump.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>

#include "lum/os/memory_dump.h"

namespace {

// Captures one dump as text. The final false asks for offsets counted from zero, so expected
// strings do not depend on where the bytes lie in memory, and taking the length from size() lets a
// row contain NUL bytes.
std::string dump(std::string const& bytes, int unit, unsigned width = 16,
                 char const* prefix = "", char const* suffix = "") {
    std::ostringstream out;
    lum::os::memory_dump(out, width)
        .dump(prefix, suffix, reinterpret_cast<unsigned char const*>(bytes.data()),
              static_cast<unsigned>(bytes.size()), unit, false);
    return out.str();
}

// Each row carries its own __LINE__, since the assertion sits in a shared loop and its line would
// not tell which row failed.
struct dump_case {
    int line;
    std::string bytes;
    int unit;
    std::string expected;
};

TEST(MemoryDump, Layouts) {
    // A byte takes three columns, so a second line holding 4 of 16 bytes lacks 12 of them: 12 * 3
    // = 36 blanks before the colon.
    std::string const sp36(36, ' ');
    dump_case const cases[] = {
        {__LINE__, "ABCDEFGHIJKLMNOP", 1,
         "00000000 41 42 43 44 45 46 47 48-49 4a 4b 4c 4d 4e 4f 50:ABCDEFGHIJKLMNOP\n"},
        {__LINE__, "ABCDEFGHIJKLMNOPQRST", 1,
         "00000000 41 42 43 44 45 46 47 48-49 4a 4b 4c 4d 4e 4f 50:ABCDEFGHIJKLMNOP\n"
         "00000010 51 52 53 54" + sp36 + ":QRST\n"},
        // words print most significant first, and so does the character column
        {__LINE__, "ABCDEFGHIJKLMNOP", 2,
         "00000000 4241 4443 4645 4847-4a49 4c4b 4e4d 504f:BADCFEHGJILKNMPO\n"},
        {__LINE__, "ABCD", 4, "00000000 44434241" + std::string(27, ' ') + ":DCBA\n"},
        {__LINE__, std::string("\x00\x1f\x7f\xff ~", 6), 1,
         "00000000 00 1f 7f ff 20 7e" + std::string(30, ' ') + ":.... ~\n"},
        // a last unit cut short shows blanks for the bytes it does not have
        {__LINE__, "ABC", 2, "00000000 4241   43" + std::string(30, ' ') + ":BAC\n"},
        {__LINE__, "ABCDEF", 4,
         "00000000 44434241     4645" + std::string(18, ' ') + ":DCBAFE\n"},
        {__LINE__, "", 1, ""},
        {__LINE__, "", 4, ""},
        // any other unit dumps bytes
        {__LINE__, "AB", 3, "00000000 41 42" + std::string(42, ' ') + ":AB\n"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(dump(c.bytes, c.unit), c.expected) << "row at line " << c.line;
}

TEST(MemoryDump, PrefixOnEveryLineSuffixOnAllButTheLast) {
    // 40 bytes at width 16 give lines of 16, 16 and 8 bytes, hence the offsets 00, 10 and 20 in
    // hex.
    std::string out = dump(std::string(40, 'a'), 1, 16, "> ", " <");
    std::istringstream lines(out);
    std::string l1, l2, l3, l4;
    std::getline(lines, l1);
    std::getline(lines, l2);
    std::getline(lines, l3);
    EXPECT_FALSE(std::getline(lines, l4));
    EXPECT_EQ(l1.substr(0, 10), "> 00000000");
    EXPECT_EQ(l2.substr(0, 10), "> 00000010");
    EXPECT_EQ(l3.substr(0, 10), "> 00000020");
    EXPECT_EQ(l1.substr(l1.size() - 2), " <");
    EXPECT_EQ(l2.substr(l2.size() - 2), " <");
    // Ending in a character of the data shows that no suffix follows the last line.
    EXPECT_EQ(l3.back(), 'a');
    // the ':' stands in the same column on the short last line
    EXPECT_EQ(l3.find(':'), l1.find(':'));
}

TEST(MemoryDump, WidthEightAndAbsoluteAddresses) {
    unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::ostringstream out;
    // With eight bytes a line, the dash moves to the middle of the shorter line, after four bytes
    // instead of eight.
    lum::os::memory_dump(out, 8).dump("", "", bytes, 8, 2, true);
    char address[32];
    std::snprintf(address, sizeof address, "%08lx",
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(bytes)));
    // The values 1 to 8 are control characters, so each one shows as a dot.
    EXPECT_EQ(out.str(), std::string(address) + " 0201 0403-0605 0807:........\n");
}

TEST(MemoryDump, LeavesTheStreamDecimalWithBlankFill) {
    std::ostringstream out;
    unsigned char b = 0xab;
    lum::os::memory_dump(out, 16).dump("", "", &b, 1, 1, false);
    // Emptying the text leaves the stream's base and fill alone, so a leftover setting would still
    // show below: hex would print ff, a zero fill 0255.
    out.str("");
    out << std::setw(4) << 255;
    EXPECT_EQ(out.str(), " 255");
}

TEST(MemoryDump, NeverReadsPastTheData) {
    // The data ends right at a page that may not be read: a dump that
    // touches a byte past it dies.
    long page = sysconf(_SC_PAGESIZE);
    // Two pages are mapped so that the one made unreadable belongs to this test and not to some
    // other mapping.
    auto* map = static_cast<unsigned char*>(
        mmap(nullptr, static_cast<std::size_t>(2 * page), PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(map, MAP_FAILED);
    ASSERT_EQ(mprotect(map + page, static_cast<std::size_t>(page), PROT_NONE), 0);
    unsigned char* end = map + page;
    std::memcpy(end - 7, "ABCDEFG", 7);
    for (int unit : {1, 2, 4}) {
        // The start moves back while the end stays at the barrier. Lengths up to 7 leave every
        // possible tail: with unit 4, length 7 is one whole word and three bytes.
        for (unsigned length = 0; length <= 7; ++length) {
            std::ostringstream out;
            lum::os::memory_dump(out, 16).dump("", "", end - length, length, unit, false);
            EXPECT_EQ(out.str().empty(), length == 0) << unit << " " << length;
        }
    }
    munmap(map, static_cast<std::size_t>(2 * page));
}

}  // namespace
