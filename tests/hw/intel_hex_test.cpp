// The Intel HEX reader, the boot-loader programmer and the co-processor
// firmware update, with HEX files written by python3 and by objcopy.
#include <gtest/gtest.h>
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "qv/zel/atmel_programmer.h"
#include "qv/zel/utils/intel_hex.h"
#include "qvhw/atmel.h"
#include "support/device.h"

using namespace hwtest;
using qv::zel::atmel_programmer::AtmelProgrammer;
using qv::zel::utils::intel_hex::IntelHexFileManager;
using qv::zel::utils::intel_hex::IntelHexLine;
using sim::coprocessor_id;

namespace {

char const* const radio = "/dev/varnik3g";
// make_hex and write_text both write to this path, so a test creates its own contents before it
// reads them. Two tests using it at the same time would overwrite each other's file.
std::string const hex_file = "/tmp/3g.hex";

void write_text(std::string const& path, std::string const& text) {
    std::ofstream(path, std::ios::trunc) << text;
}

// Counts the entries of /proc/self/fd. The total also includes ".", ".." and the descriptor
// opendir holds, so it is useful just for comparison with another call. It is 0 if the directory
// cannot be opened.
int open_files() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++n;
        ::closedir(d);
    }
    return n;
}

// The standard fixes the sequence of mt19937, so the same size and seed give the same bytes on
// every run and a failing row can be repeated.
std::vector<std::uint8_t> random_image(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> image(size);
    for (auto& b : image)
        b = static_cast<std::uint8_t>(random());
    return image;
}

// The image as a HEX file at `address`, by one of the real writers.
bool make_hex(std::string const& writer, std::vector<std::uint8_t> const& image,
              std::uint32_t address) {
    std::string binary = "/tmp/image.bin";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the command below reads it.
    std::ofstream(binary, std::ios::binary)
        .write(reinterpret_cast<char const*>(image.data()), static_cast<long>(image.size()));
    // A raw binary has no addresses of its own, so objcopy gets `address` as a shift from 0. For
    // the script, `writer` goes along as the last argument.
    std::string command;
    if (writer == "objcopy")
        command = "objcopy -I binary -O ihex --change-addresses " + std::to_string(address) + " " +
                  binary + " " + hex_file;
    else
        command = "python3 " + lum::test::source_dir() + "/tests/hw/write_hex.py " + binary +
                  " " + std::to_string(address) + " " + hex_file + " " + writer;
    // A zero status means the shell found the tool and it succeeded. Tests assert on it, so a tool
    // that is not installed is not mistaken for a fault in the reader.
    return std::system(command.c_str()) == 0;
}

// Lets the tests look at the radio co-processor from the simulator's side: after an update or a
// programmer call they compare its flash, mode, version, open descriptors and recorded requests
// with what they expect.
class HexTest : public board_test {
protected:
    // Returns by value, so a caller holds a snapshot. After further requests it has to be called
    // again to see them.
    static sim::coprocessor radio_state() {
        return sim::coprocessor_state(coprocessor_id::radio_board);
    }
    // The pages written to flash, in order.
    static std::vector<std::uint32_t> pages_written() {
        std::vector<std::uint32_t> pages;
        std::uint32_t address = 0;
        // Requests are replayed in order: 0xF0 sets the current address, and a later 0xF4 counts
        // as a page write at that address. An 0xF4 before any 0xF0 would count for address 0.
        for (auto const& r : radio_state().requests) {
            if (r.number == 0xF0)
                address = r.value;
            // Dividing and multiplying by 64 rounds down to the start of the page: 0x5C5 is 1477,
            // 1477 / 64 is 23, and 23 * 64 is 1472, or 0x5C0. A page written twice is listed
            // twice.
            if (r.number == 0xF4)
                pages.push_back(address / 64 * 64);
        }
        return pages;
    }
};

}  // namespace

TEST(IntelHexLineTest, RecordsThatParse) {
    // A record holds count, address, type, data and a checksum that makes all its bytes add up to
    // 0 modulo 256. In the first row 04+05+C0+00+DE+AD+BE+EF is 0x401, so the checksum is 0xFF;
    // the row ending in FE is off by one and must fail.
    struct {
        char const* text;
        // The fields below are compared just for rows that parse, so the zeros in failing rows say
        // nothing about what the object holds after a failure.
        bool parses;
        std::uint32_t address;
        unsigned length;
        std::uint32_t type;
    } const rows[] = {
        {":0405C000DEADBEEFFF\n", true, 0x5C0, 4, 0},
        {":0405c000deadbeefff\r\n", true, 0x5C0, 4, 0},
        {":00000001FF", true, 0, 0, 1},
        {":040000030000058074", true, 0, 4, 3},
        {":0405C000DEADBEEFFE", false, 0, 0, 0},    // checksum
        {":0405C000DEADBEFF", false, 0, 0, 0},      // data shorter than its count
        {":0405C000DEADBEEF", false, 0, 0, 0},      // no checksum
        {":0405C000DEADBXEFFF", false, 0, 0, 0},    // no hexadecimal digit
        {":00000006FA", false, 0, 0, 0},            // record type 6
        {":00000005FB", true, 0, 0, 5},
        {"", false, 0, 0, 0},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.text);
        IntelHexLine line;
        EXPECT_EQ(line.ParseLine(row.text), row.parses);
        if (!row.parses)
            continue;
        EXPECT_EQ(line.address, row.address);
        EXPECT_EQ(line.length, row.length);
        EXPECT_EQ(line.type, row.type);
    }
    IntelHexLine line;
    ASSERT_TRUE(line.ParseLine(":0405C000DEADBEEFFF"));
    std::uint8_t byte = 0;
    // The record covers 0x5C0 to 0x5C3. 0x5BF and 0x5C4 are the nearest addresses outside it, and
    // 0x5C2 is offset 2 in DE AD BE EF, hence 0xBE.
    EXPECT_FALSE(line.ReadByteAddress(0x5BF, byte));
    EXPECT_TRUE(line.ReadByteAddress(0x5C2, byte));
    EXPECT_EQ(byte, 0xBE);
    EXPECT_FALSE(line.ReadByteAddress(0x5C4, byte));
}

TEST_F(HexTest, FileReaderSearchesForwardAndTellsCorruptFromFinished) {
    // The third record is broken on purpose: 04+05+C4+00+DE+AD+BE+EF is 0x405, which calls for the
    // checksum FB, and the text has FA.
    write_text(hex_file,
               ":04058000010203046D\n:0405C000DEADBEEFFF\n:0405C400DEADBEEFFA\n:00000001FF\n");
    IntelHexFileManager hex;
    ASSERT_TRUE(hex.Init(hex_file));
    // The address lies inside the second record, so the search passes over the first one and
    // reading starts at offset 2, with two good bytes left before the bad record.
    ASSERT_TRUE(hex.SetReadAddress(0x5C2));
    std::uint8_t byte;
    std::vector<std::uint8_t> got;
    while (hex.ReadByte(byte))
        got.push_back(byte);
    EXPECT_EQ(got, (std::vector<std::uint8_t>{0xBE, 0xEF}));
    // The address is 0 once reading has stopped, whatever the reason. A caller needs Corrupt() to
    // tell a bad record from the end of the data.
    EXPECT_EQ(hex.ReadAddress(), 0u);
    EXPECT_TRUE(hex.Corrupt()) << "the bad checksum at 0x5C4 read as the end of the data";

    // Check must accept this file: a blank line is allowed, and text after the end record does not
    // count.
    write_text(hex_file, ":0405C000DEADBEEFFF\n\n:00000001FF\n:garbage after the end\n");
    ASSERT_TRUE(hex.Init(hex_file));
    EXPECT_TRUE(hex.Check());
    // The file starts at 0x5C0, so 0x580 is not found. An address that is absent is a failed
    // search, not corruption.
    EXPECT_FALSE(hex.SetReadAddress(0x580));
    EXPECT_FALSE(hex.Corrupt());

    // a second Init reports and does not leak the first file
    int before = open_files();
    captured_output out;
    EXPECT_TRUE(hex.Init(hex_file));
    EXPECT_EQ(out.text(), "ASSERT FAILED: \t../utils-intel-hex:179 Init(...)\n");
    EXPECT_EQ(open_files(), before);
}

TEST_F(HexTest, ProgrammerSendsExactlyTheCallersBytes) {
    AtmelProgrammer atmel(radio);
    ASSERT_TRUE(atmel.Init());
    // The values run from 0xA0 to 0xC8 and none is 0, so a byte copied beyond the requested count
    // would stand out against the 0 expected there.
    std::uint8_t bytes[41];
    for (unsigned i = 0; i < sizeof bytes; ++i)
        bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
    // The mode is set from the simulator's side, so the requests counted below are the two writes
    // and nothing else.
    sim::change_coprocessor(coprocessor_id::radio_board, [](auto& c) { c.mode = 1; });
    ASSERT_TRUE(atmel.WriteToTempData(40, bytes));
    ASSERT_TRUE(atmel.WriteToTempData(3, bytes));
    auto requests = radio_state().requests;
    ASSERT_EQ(requests.size(), 2u);
    // A request carries at most 32 bytes: the call with 40 still succeeds, but is cut to 32. The
    // data start at offset 4 of the block, so the last byte sits at 4 + 31 and the place after it
    // stays 0.
    EXPECT_EQ(requests[0].value, 32u);
    EXPECT_EQ(requests[0].data[4 + 31], bytes[31]);
    EXPECT_EQ(requests[0].data[4 + 32], 0u);
    EXPECT_EQ(requests[1].value, 3u);
    EXPECT_EQ(requests[1].data[4 + 2], bytes[2]);
    EXPECT_EQ(requests[1].data[4 + 3], 0u) << "the byte after the caller's data was sent";

    // nothing buffered: nothing erased or written
    atmel.ResetTempData();
    EXPECT_TRUE(atmel.WriteTempDataToAtmel());
    EXPECT_EQ(radio_state().requests.size(), 2u);

    // a second Init reports and keeps one descriptor
    captured_output out;
    EXPECT_TRUE(atmel.Init());
    EXPECT_EQ(out.text(), "ASSERT FAILED: \t../atmel-programmer:70 Init(...)\n");
    EXPECT_EQ(radio_state().open_descriptors, 1);
    atmel.Close();
    EXPECT_EQ(radio_state().open_descriptors, 0);
}

TEST_F(HexTest, UpdateLeavesTheImageInFlash) {
    // The sizes make the image end in different places. From 0x580, 700 bytes end before 0x83C, so
    // the page at 0x800 is filled with 60 of its 64 bytes, while 0x80 and 0x280 bytes fill their
    // last page completely.
    struct {
        char const* writer;   // bytes per record for python3, or objcopy
        std::size_t size;     // of the image at 0x580
    } const rows[] = {
        {"16", 700},      {"32", 700},      {"objcopy", 700},
        {"16", 0x80},     {"objcopy", 0x80},  // 0x580 to 0x5FF
        {"16", 0x280},    {"32", 0x280},    {"objcopy", 0x280},  // ends on a page boundary
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.writer << ", " << row.size << " bytes");
        // Without a fresh board, a 0x80-byte row could find bytes of the earlier 700-byte image
        // beyond 0x5FF, where 0xFF is expected.
        sim::reset();
        auto image = random_image(row.size, static_cast<unsigned>(row.size));
        ASSERT_TRUE(make_hex(row.writer, image, 0x580));
        // Version 1 differs from the 2 expected afterwards, so the final check cannot pass on the
        // value the board started with.
        sim::change_coprocessor(coprocessor_id::radio_board, [](auto& c) { c.version = 1; });
        EXPECT_TRUE(qvhw::Atmel::UpgradeAtmelFirmware(radio, hex_file));
        auto after = radio_state();
        // The whole flash is compared, not just the image, so a write outside 0x580 to 0x580 +
        // size is caught too: those addresses must still read 0xFF.
        for (std::size_t a = 0; a < sim::flash_size; ++a) {
            std::uint8_t want = a >= 0x580 && a < 0x580 + row.size ? image[a - 0x580] : 0xFF;
            if (after.flash[a] != want) {
                ADD_FAILURE() << "flash differs from address 0x" << std::hex << a;
                // One misplaced page would otherwise report a failure for address after address.
                break;
            }
        }
        EXPECT_EQ(after.mode, 2u);
        EXPECT_EQ(after.version, 2u);
        EXPECT_EQ(after.open_descriptors, 0);
        EXPECT_GE(sim::now(), 1000000u) << "the two half-second waits";
    }
}

// The image covers two pages, 0x580 and 0x5C0, yet three writes are expected. The pass from 0x5C0
// comes first; the pass from 0x580 then runs to the end of the image and writes 0x5C0 again.
// Swapping the passes or dropping the repeated page fails here.
TEST_F(HexTest, PagesAreWrittenFrom0x5C0ThenFrom0x580) {
    ASSERT_TRUE(make_hex("16", random_image(0x80, 1), 0x580));
    ASSERT_TRUE(qvhw::Atmel::UpgradeAtmelFirmware(radio, hex_file));
    EXPECT_EQ(pages_written(), (std::vector<std::uint32_t>{0x5C0, 0x580, 0x5C0}));
}

// The file has to be checked to its end before the first request goes out. An error found halfway
// through programming would leave the co-processor without a valid application.
TEST_F(HexTest, ACorruptFileFailsWithoutStoppingTheApplication) {
    ASSERT_TRUE(make_hex("16", random_image(300, 2), 0x580));
    std::ifstream in(hex_file);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    // Each row damages one data record; 300 bytes at 16 per record give 19 of them. The first
    // replaces the checksum, the second cuts the record to 20 characters though its count still
    // says 16 bytes. In the third, data start at character 9, so "zz" at 12 and 13 hits the low
    // digit of the second byte and the high digit of the third.
    struct {
        char const* name;
        std::size_t line;
        std::string text;
    } const rows[] = {
        {"checksum", 5, lines[5].substr(0, lines[5].size() - 2) + "00"},
        {"short data", 10, lines[10].substr(0, 20)},
        {"not hexadecimal", 2, lines[2].substr(0, 12) + "zz" + lines[2].substr(14)},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        sim::reset();
        // A fresh copy for each row, so that its file has that row's damage and not the earlier
        // ones as well.
        auto broken = lines;
        broken[row.line] = row.text;
        std::string text;
        for (auto const& l : broken)
            text += l + "\n";
        write_text(hex_file, text);
        EXPECT_FALSE(qvhw::Atmel::UpgradeAtmelFirmware(radio, hex_file));
        auto after = radio_state();
        EXPECT_EQ(after.mode, 2u);
        EXPECT_TRUE(after.application_valid);
        EXPECT_TRUE(after.requests.empty()) << "the co-processor was touched";
    }
}

TEST_F(HexTest, UpdateFailuresAtTheCoprocessor) {
    ASSERT_TRUE(make_hex("16", random_image(100, 3), 0x580));
    struct {
        char const* name;
        // Changes the co-processor before the update starts. `failing` lists the request numbers
        // it refuses, so the rows stop the update at different stages, 0xF4 being the page write
        // that pages_written looks for.
        std::function<void(sim::coprocessor&)> fault;
    } const rows[] = {
        {"no driver", [](auto& c) { c.present = false; }},
        {"mode unknown", [](auto& c) { c.failing = {0x01}; }},
        {"invalidation refused", [](auto& c) { c.failing = {0x80}; }},
        {"page write fails", [](auto& c) { c.failing = {0xF4}; }},
        {"reset refused", [](auto& c) { c.failing = {0xFF}; }},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        sim::reset();
        sim::change_coprocessor(coprocessor_id::radio_board, row.fault);
        EXPECT_FALSE(qvhw::Atmel::UpgradeAtmelFirmware(radio, hex_file));
        // The descriptor has to be given back on each of these failing paths, early or late.
        EXPECT_EQ(radio_state().open_descriptors, 0);
    }
    // Clears the last row's fault, so the missing file is the one reason left for the next call to
    // fail.
    sim::reset();
    EXPECT_FALSE(qvhw::Atmel::UpgradeAtmelFirmware(radio, "/tmp/none.hex"));
}
