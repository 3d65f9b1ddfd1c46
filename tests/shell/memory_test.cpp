// The memory debug commands on this process's own memory, run through the
// shell as a user types them.
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

#include "lum/command/memory.h"
#include "lum/command/shell.h"

using lum::command::shell;

namespace {

// No zero padding here: the result goes into a command line as an address argument, where the 0x
// prefix marks it as hexadecimal.
std::string hex(void const* p) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", reinterpret_cast<unsigned long>(p));
    return text;
}

// Pads to at least eight digits, the form in which the commands print addresses: 0x10 becomes
// 00000010. A wider address keeps all its digits, so the expected texts also hold for high
// mappings.
std::string hex8(unsigned long a) {
    char text[32];
    std::snprintf(text, sizeof text, "%08lx", a);
    return text;
}

// Each test gets its own shell with the memory commands inserted and its own page. An anonymous
// mapping starts zero-filled, and the tests count on that where they expect 00 beside the bytes
// they wrote.
class Memory : public testing::Test {
protected:
    Memory() {
        EXPECT_TRUE(lum::command::insert_memory_cmds(sh, "/bin"));
        // A page of our own to look at, with an unmapped page right after.
        void* p = ::mmap(nullptr, 2 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base = static_cast<unsigned char*>(p);
        ::munmap(base + 4096, 4096);
    }
    // The second page was already unmapped in the constructor, so only the first is released.
    ~Memory() override { ::munmap(base, 4096); }

    // Empties the stream first, so the returned text is what this one command wrote.
    std::string run(std::string const& line) {
        out.str("");
        sh.execute(line.c_str(), true);
        return out.str();
    }
    std::string at(unsigned long offset) { return hex(base + offset); }

    // Must stay declared before sh, whose initializer takes it: members are constructed in
    // declaration order.
    std::ostringstream out;
    shell sh{0, "/", out};
    unsigned char* base;
};

TEST_F(Memory, DumpByteLinesAndTheKeptSettings) {
    std::memcpy(base, "Hello", 5);
    std::string d = run("dm b " + at(0) + " +20");
    std::string const first = hex8(reinterpret_cast<unsigned long>(base)) +
                              " 48 65 6c 6c 6f 00 00 00-00 00 00 00 00 00 00 00:Hello...........\n";
    // Stops the test on a mismatch, because the substr after it would throw if the dump were
    // shorter than the first line.
    ASSERT_EQ(d.substr(0, first.size()), first);
    EXPECT_EQ(d.substr(first.size()), hex8(reinterpret_cast<unsigned long>(base) + 16) +
                                          " 00 00 00 00 00 00 00 00-00 00 00 00 00 00 00 00:................\n");
    // The kept address moves on by the 20 bytes asked for, not by the 32 that the two full lines
    // show.
    EXPECT_EQ(sh.environ_get("DUMP_ADDRESS"), "0x" + hex8(reinterpret_cast<unsigned long>(base) + 20));
    EXPECT_EQ(sh.environ_get("DUMP_LENGTH"), "20");
    EXPECT_EQ(sh.environ_get("DUMP_FORMAT"), "byte");

    // Without arguments the next block follows.
    std::string next = run("dm");
    std::string const from = hex8(reinterpret_cast<unsigned long>(base) + 20);
    EXPECT_EQ(next.substr(0, from.size()), from);
    EXPECT_EQ(std::count(next.begin(), next.end(), '\n'), 2);
}

TEST_F(Memory, DumpUnitsAndRawForm) {
    for (int i = 0; i < 256; ++i)
        base[i] = static_cast<unsigned char>(i);
    // The second address is exclusive: 0 to 16 gives one line of 16 bytes. Bytes 00 01 read as a
    // little-endian word print as 0100.
    std::string w = run("dm w " + at(0) + " " + at(16));
    EXPECT_EQ(w, hex8(reinterpret_cast<unsigned long>(base)) +
                     " 0100 0302 0504 0706-0908 0b0a 0d0c 0f0e:................\n");
    // The text column follows the printed digits, not memory order: bytes 40 41 42 43 print as
    // 43424140 and as CBA@.
    std::string l = run("dm l " + at(0x40) + " +16");
    EXPECT_EQ(l, hex8(reinterpret_cast<unsigned long>(base) + 0x40) +
                     " 43424140 47464544-4b4a4948 4f4e4d4c:CBA@GFEDKJIHONML\n");
    // The raw form has no address column. 256 bytes on four lines make 16 longwords a line, and 18
    // characters cover the first two, each a blank and eight digits.
    std::string raw = run("dm -r l " + at(0) + " +256");
    EXPECT_EQ(std::count(raw.begin(), raw.end(), '\n'), 4);
    EXPECT_EQ(raw.substr(0, 18), " 03020100 07060504");
    EXPECT_EQ(sh.environ_get("DUMP_FORMAT"), "longword");
}

TEST_F(Memory, ArgumentErrorsTouchNothing) {
    struct row {
        char const* line;
        char const* said;
    } rows[] = {
        {"dm q 0x1000", "error: unknown size 'q'\n"},
        {"dm -x", "error: unknown option\n"},
        {"dm 0x2000 0x2000", "error: end address must be greater than start address.\n"},
        {"sm", "usage: sm b/w/l saddr <<+>eaddr> data\n"},
        {"sm x 1 2 3", "error: looking for size, and found 'x'\nusage: sm b/w/l saddr <<+>eaddr> data\n"},
        {"sm b 1 2", "usage: sm b/w/l saddr <<+>eaddr> data\n"},
        {"fm b 0x20 0x10 0", "error: end address must be greater than start address.\nusage: fm b/w/l saddr <+>eaddr data\n"},
        {"pm b 1", "usage: pm b/w/l address value\n"},
        {"pm x 0x1000 1", "error: looking for size, and found 'x'\nusage: pm b/w/l address value\n"},
    };
    // The whole output is compared, so a machine check message from an address used too early
    // would fail the row.
    for (auto const& r : rows)
        EXPECT_EQ(run(r.line), r.said) << r.line;
}

TEST_F(Memory, SearchFillPatch) {
    std::memcpy(base, "\x41\x42\x41\x00", 4);
    std::string const a0 = hex8(reinterpret_cast<unsigned long>(base));
    std::string const a2 = hex8(reinterpret_cast<unsigned long>(base) + 2);
    EXPECT_EQ(run("sm b " + at(0) + " +4 0x41"), " " + a0 + " " + a2 + "\n");
    EXPECT_EQ(run("sm b " + at(0) + " " + at(3) + " 0x41"), " " + a0 + " " + a2 + "\n");
    // The search includes the end address itself, unlike dm, which refuses an end equal to the
    // start.
    EXPECT_EQ(run("sm b " + at(0) + " " + at(0) + " 0x41"), " " + a0 + "\n") << "end may equal start";
    EXPECT_EQ(run("sm b " + at(0) + " +4 0x55 extra"), "warning: extra parameters ignored.\n\n");

    // The length counts bytes, not units: +4 fills two words, bytes 8 to 11, and byte 12 stays
    // zero.
    EXPECT_EQ(run("fm w " + at(8) + " +4 0x1234"), "");
    EXPECT_EQ(std::memcmp(base + 8, "\x34\x12\x34\x12", 4), 0);
    EXPECT_EQ(base[12], 0);

    EXPECT_EQ(run("pm l " + at(16) + " 0x1234"), "");
    EXPECT_EQ(std::memcmp(base + 16, "\x34\x12\x00\x00", 4), 0);
    EXPECT_EQ(run("pm w " + at(33) + " 0xabcd extra"), "") << "unaligned, extras ignored";
    EXPECT_EQ(base[33], 0xcd);
    EXPECT_EQ(base[34], 0xab);
}

TEST_F(Memory, BadAddressesAreMachineChecksNotCrashes) {
    static char const read_only[] = "constant";
    // The first byte past the page, where the mapping ends.
    unsigned long const gone = reinterpret_cast<unsigned long>(base) + 4096;
    std::string const check = "warning: machine check at address 0x" + hex8(gone) + "; operation terminated\n";
    // Units decide where an access fails. The longword search from 4088 reads 4088 and 4092 and is
    // stopped at 4096. The word at 4095 straddles the page end, and the message names the start of
    // the word, 4095, not the missing byte.
    struct row {
        std::string line;
        std::string said;
    } rows[] = {
        {"dm b 0x10", "\nwarning: machine check at address 0x00000010; operation terminated\n"},
        {"pm b 0x10 1", "warning: machine check at address 0x00000010; operation terminated\n"},
        {"pm b " + hex(read_only) + " 1",
         "warning: machine check at address 0x" + hex8(reinterpret_cast<unsigned long>(read_only)) +
             "; operation terminated\n"},
        {"fm b " + at(4090) + " +16 7", check},
        {"sm l " + at(4088) + " +16 7", "\n" + check},
        {"sm w " + at(4095) + " +2 7", "\nwarning: machine check at address 0x" +
                                          hex8(gone - 1) + "; operation terminated\n"},
    };
    for (auto const& r : rows) {
        std::string said = run(r.line);
        EXPECT_NE(said.find(r.said), std::string::npos) << r.line << " said:\n" << said;
    }
    EXPECT_STREQ(read_only, "constant");
    // The fill from 4090 stores six bytes before it reaches the unmapped page, and these stay
    // written.
    EXPECT_EQ(base[4095], 7) << "fill went up to the end of the page";
}

}  // namespace
