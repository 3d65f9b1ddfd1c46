// The factory-data reader against the model of the "/dev/zelconf" driver.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "lum/platform/factory_model.h"
#include "qv/zel/factory_config.h"
#include "support/checks.h"
#include "support/device.h"

namespace model = lum::platform::factory_model;
using qv::zel::FactoryConfig::Parser;

using lum::test::captured_output;

namespace {

// Returns what the command wrote to standard output. Neither a failed start nor the exit status is
// reported, so callers have to notice missing output themselves.
std::string run(std::string const& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[512];
    size_t n;
    // Appends by count, so short reads and zero bytes in the output are both kept.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    ::pclose(p);
    return out;
}

std::string from_hex(std::string const& hex) {
    std::string bytes;
    // Written as i + 1 < size so that an empty string does not wrap below zero. A single digit
    // left at the end is ignored: "0a1" gives the one byte 0x0a.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string to_hex(std::string const& bytes) {
    std::string hex;
    char b[3];
    // Unsigned on purpose: where char is signed, 0xc2 would be printed as ffffffc2 and cut to "ff"
    // by the three-byte buffer.
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        hex += b;
    }
    return hex;
}

// Every test begins with a driver that is there but holds no values. Parser reads in its
// constructor, so a test has to fill the model before it declares one.
class FactoryConfigTest : public ::testing::Test {
protected:
    void SetUp() override { model::clear(); }
    void TearDown() override { model::use_file(); }
};

}  // namespace

TEST_F(FactoryConfigTest, DriverWithoutValuesGivesTheDefaults) {
    Parser p;
    // An absent value is not an error: the read succeeds and the defaults stand, among them 1000
    // for the product code and 1.00 for the bootloader.
    EXPECT_TRUE(p.ReadConfig());
    EXPECT_EQ(p.platform, 0u);
    EXPECT_EQ(p.product_code, 1000u);
    EXPECT_EQ(p.variant, 0u);
    EXPECT_EQ(p.flags, 0u);
    EXPECT_EQ(p.module_id, 0u);
    EXPECT_EQ(p.brand, 0u);
    EXPECT_EQ(p.value42, 0u);
    EXPECT_EQ(p.serial_number, "N/A");
    EXPECT_EQ(p.BootloaderVersion(), "1.00");
}

// The constructor's read is the only one here. A call of ReadConfig would add a second round of
// requests and break the counts below.
TEST_F(FactoryConfigTest, ReadsEveryValueInOrderOneOpenPerRequest) {
    model::set_number(1, 2);
    model::set_number(2, 3);
    model::set_number(3, 2150);
    model::set_number(5, 1);
    model::set_number(40, 9);
    model::set_number(41, 0x90000);
    model::set_number(42, 0xDEADBEEF);
    model::set_bytes(10, "SN-42");
    model::set_bootloader("B233");
    Parser p;
    EXPECT_EQ(p.platform, 2u);
    EXPECT_EQ(p.variant, 3u);
    EXPECT_EQ(p.product_code, 2150u);
    EXPECT_EQ(p.brand, 1u);
    EXPECT_EQ(p.module_id, 9u);
    EXPECT_EQ(p.flags, 0x90000u);
    EXPECT_EQ(p.value42, 0xDEADBEEFu);
    EXPECT_EQ(p.serial_number, "SN-42");
    EXPECT_EQ(p.bootloader_major, 2u);
    EXPECT_EQ(p.bootloader_minor, 33u);

    // The request records as the driver received them: the id in the
    // first four bytes, little-endian, everything else zero.
    auto seen = model::requests();
    // Eight values and the bootloader query, each with an open of its own.
    ASSERT_EQ(seen.size(), 9u);
    EXPECT_EQ(model::opens(), 9u);
    // The ids in the order they are asked: platform, product code, variant, flags, module, brand,
    // value42, serial number. The test of device failures below depends on this order.
    std::uint32_t const order[] = {1, 3, 2, 41, 40, 5, 42, 10};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(seen[i].number, model::read_value_request) << i;
        std::string expect(model::record_size, '\0');
        // All these ids fit in one byte, so setting the first byte is enough for the little-endian
        // number.
        expect[0] = static_cast<char>(order[i]);
        EXPECT_EQ(to_hex(seen[i].bytes), to_hex(expect)) << "request " << i;
    }
    EXPECT_EQ(seen[8].number, model::bootloader_request);
    EXPECT_EQ(seen[8].bytes, std::string(model::record_size, '\0'));
}

// The serial number ends at the first byte outside space to tilde and is cut to 31 characters. How
// it starts matters: a zero in front gives an empty string, while 0xff in front gives "N/A".
TEST_F(FactoryConfigTest, SerialNumberRules) {
    struct row {
        int line;
        bool present;
        // Only 1 means present: with 2 or 0 the bytes are ignored, even though they are printable.
        std::uint32_t found;
        // The rows give explicit lengths because a zero byte would otherwise end the string.
        // "\xff" stands apart from "AB", since A and B would be read as more hex digits.
        std::string bytes;
        std::string serial;
    } const rows[] = {
        {__LINE__, true, 1, std::string("AB12\x07zz", 7), "AB12"},
        {__LINE__, true, 1, std::string(39, 'X'), std::string(31, 'X')},
        {__LINE__, true, 1, std::string("\0AB", 3), ""},
        {__LINE__, true, 1, std::string("\xff" "AB", 3), "N/A"},
        {__LINE__, true, 1, std::string("Q1\xffQ2", 5), "Q1"},
        {__LINE__, true, 1, std::string("Q1\x7fQ2", 5), "Q1"},
        {__LINE__, true, 1, std::string(" a~", 3), " a~"},
        {__LINE__, true, 2, "NOTFOUND", "N/A"},
        {__LINE__, true, 0, "NOTFOUND", "N/A"},
        {__LINE__, false, 0, "", "N/A"},
    };
    for (auto const& r : rows) {
        model::clear();
        if (r.present) {
            unsigned char rec[model::record_size] = {};
            // The record holds the id in bytes 0 to 3, the found mark in 4 to 7 and 39 bytes of
            // data from 8.
            rec[0] = 10;
            rec[4] = static_cast<unsigned char>(r.found);
            // Copies at most 39 bytes and adds no terminator, so the row of 39 X fills the field
            // with no zero at its end.
            r.bytes.copy(reinterpret_cast<char*>(rec + 8), 39);
            model::set_record(rec);
        }
        Parser p;
        EXPECT_EQ(p.serial_number, r.serial) << "row at line " << r.line;
    }
}

// The digits after a leading B form one number, up to the first other character; its last two
// digits are the minor version. B233 gives 2 and 33, B7 gives 0 and 7, B12x9 gives 0 and 12. A
// text without the B, or an empty one, counts as 1.00, but a lone B is 0.00.
TEST_F(FactoryConfigTest, BootloaderVersionRules) {
    struct row {
        int line;
        std::string text;
        std::uint32_t major, minor;
        char const* shown;
    } const rows[] = {
        {__LINE__, "B100", 1, 0, "1.00"},   {__LINE__, "B233", 2, 33, "2.33"},
        {__LINE__, "B7", 0, 7, "0.07"},     {__LINE__, "A233", 1, 0, "1.00"},
        {__LINE__, "", 1, 0, "1.00"},       {__LINE__, "B", 0, 0, "0.00"},
        {__LINE__, "B12x9", 0, 12, "0.12"}, {__LINE__, "B1234567", 12345, 67, "12345.67"},
        // only the first 8 bytes count
        {__LINE__, "B12345678", 12345, 67, "12345.67"},
    };
    for (auto const& r : rows) {
        model::clear();
        model::set_bootloader(r.text);
        Parser p;
        EXPECT_EQ(p.bootloader_major, r.major) << "row at line " << r.line;
        EXPECT_EQ(p.bootloader_minor, r.minor) << "row at line " << r.line;
        EXPECT_EQ(p.BootloaderVersion(), r.shown) << "row at line " << r.line;
    }
}

TEST_F(FactoryConfigTest, BootloaderComparisonIsStrict) {
    struct row {
        int line;
        std::uint32_t major, minor;
        bool newer_than_2_33;
    } const rows[] = {
        {__LINE__, 2, 33, false}, {__LINE__, 2, 34, true}, {__LINE__, 3, 0, true},
        {__LINE__, 1, 99, false}, {__LINE__, 2, 32, false}, {__LINE__, 0, 99, false},
    };
    Parser p;
    for (auto const& r : rows) {
        // The comparison works on the two fields as they stand, so they can be set by hand without
        // a new read.
        p.bootloader_major = r.major;
        p.bootloader_minor = r.minor;
        EXPECT_EQ(p.IsBootloaderNewerThan(2, 33), r.newer_than_2_33) << "row at line " << r.line;
    }
    // no version known: never newer
    p.bootloader_major = 0;
    // By number alone 0.07 would be newer than 0.00; a major version of 0 is what makes the answer
    // false.
    p.bootloader_minor = 7;
    EXPECT_FALSE(p.IsBootloaderNewerThan(0, 0));
}

TEST_F(FactoryConfigTest, ModuleElevenAndAboveIsRefused) {
    // The highest module id that is accepted.
    model::set_number(40, 10);
    Parser p;
    EXPECT_TRUE(p.ReadConfig());
    EXPECT_EQ(p.module_id, 10u);

    model::set_number(40, 11);
    // The serial number and the version change together with the module, so the checks below show
    // which values a refused read still stores.
    model::set_bytes(10, "LATE");
    model::set_bootloader("B150");
    captured_output out;
    EXPECT_FALSE(p.ReadConfig());
    EXPECT_EQ(out.text(), "FactoryConfig: Invalid Module ID specified - 11\n");
    // The refused 11 is not stored; the 10 from the earlier read stays.
    EXPECT_EQ(p.module_id, 10u);
    // the module check comes last: serial and version were taken
    EXPECT_EQ(p.serial_number, "LATE");
    EXPECT_EQ(p.BootloaderVersion(), "1.50");
}

// The numbers are asked in the order 1, 3, 2, 41, so a failure of 41 leaves platform, code and
// variant read and everything after them at its starting value. All other values are in the model,
// so a read that went on would show.
TEST_F(FactoryConfigTest, DeviceFailuresStopTheReadWhereTheyHappen) {
    model::set_number(1, 2);
    model::set_number(3, 2000);
    model::set_number(2, 1);
    model::set_number(41, 7);
    model::set_number(5, 1);
    model::set_bytes(10, "SERIAL");
    model::set_bootloader("B233");
    model::fail_request(41);
    Parser p;   // its own read fails the same way

    EXPECT_EQ(p.platform, 2u);
    EXPECT_EQ(p.product_code, 2000u);
    EXPECT_EQ(p.variant, 1u);
    EXPECT_EQ(p.flags, 0u);
    EXPECT_EQ(p.brand, 0u);
    EXPECT_EQ(p.serial_number, "N/A");
    // A read that stops early leaves 0, not the 1.00 of a device that answers without a version.
    EXPECT_EQ(p.bootloader_major, 0u);
    {
        captured_output out;
        EXPECT_FALSE(p.ReadConfig());
        EXPECT_EQ(out.text(), "FactoryConfig: ioctl failed\n");
    }

    // a failing version query after all numbers and the serial number
    model::clear_failures();
    // Id 41 had to be cleared first, or the read would stop there again before it came to the
    // version.
    model::fail_request(model::bootloader_query);
    {
        captured_output out;
        EXPECT_FALSE(p.ReadConfig());
        EXPECT_EQ(out.text(), "FactoryConfig: ioctl failed\n");
    }
    EXPECT_EQ(p.brand, 1u);
    EXPECT_EQ(p.serial_number, "SERIAL");
    // Still 0 after the failed query, so IsBootloaderNewerThan keeps answering false.
    EXPECT_EQ(p.bootloader_major, 0u);

    model::clear_failures();
    model::fail_open(true);
    {
        captured_output out;
        EXPECT_FALSE(p.ReadConfig());
        // Differs from the 2000 the model holds under id 3, so a value that was stored in spite of
        // the failure would show.
        std::uint32_t v = 77;
        EXPECT_FALSE(qv::zel::FactoryConfig::ReadUINT32Value(3, v));
        EXPECT_EQ(v, 77u);
        // Two lines for two calls: ReadConfig gives up at its first failed open and does not try
        // the other ids.
        EXPECT_EQ(out.text(), "FactoryConfig: Failed to open config device\n"
                              "FactoryConfig: Failed to open config device\n");
    }
}

TEST_F(FactoryConfigTest, AbsentNumberKeepsTheCallersValue) {
    std::uint32_t v = 1234;
    // True means that the driver answered, not that the value exists. A caller learns of an absent
    // value only by finding its own number unchanged.
    EXPECT_TRUE(qv::zel::FactoryConfig::ReadUINT32Value(3, v));
    EXPECT_EQ(v, 1234u);
    unsigned char rec[model::record_size] = {3, 0, 0, 0, 5, 0, 0, 0, 0x11, 0x22};
    model::set_record(rec);   // found 5: not present
    EXPECT_TRUE(qv::zel::FactoryConfig::ReadUINT32Value(3, v));
    EXPECT_EQ(v, 1234u);
    // Only the found mark changes, so the same bytes are now taken: 0x11, 0x22, 0, 0 in
    // little-endian order make 0x2211.
    rec[4] = 1;
    model::set_record(rec);
    EXPECT_TRUE(qv::zel::FactoryConfig::ReadUINT32Value(3, v));
    EXPECT_EQ(v, 0x2211u);
}

TEST_F(FactoryConfigTest, MacAddresses) {
    // The address of interface n is stored under id 20 + n. The length is given because the first
    // byte is zero.
    model::set_bytes(20 + 2, std::string("\x00\x50\xc2\x01\x02\x03", 6));
    Parser p;
    unsigned char mac[6];
    ASSERT_TRUE(p.ReadMacAddress(2, mac));
    EXPECT_EQ(to_hex(std::string(reinterpret_cast<char*>(mac), 6)), "0050c2010203");

    unsigned char untouched[6] = {1, 2, 3, 4, 5, 6};
    // Unlike ReadUINT32Value, an absent address gives false. Both kinds of failure leave the
    // caller's buffer as it was.
    EXPECT_FALSE(p.ReadMacAddress(3, untouched));
    model::fail_open(true);
    captured_output out;
    EXPECT_FALSE(p.ReadMacAddress(2, untouched));
    EXPECT_EQ(to_hex(std::string(reinterpret_cast<char*>(untouched), 6)), "010203040506");
}

// python3 packs the driver's answers with struct, independently of our
// own byte handling, and unpacks the requests the parser sent.
TEST_F(FactoryConfigTest, RecordsBuiltByPython) {
    // '<II39s' packs without padding to 4 + 4 + 39 bytes and fills short data with zeros. The
    // doubled backslash leaves \x00 for Python to turn into the zero byte that ends the serial
    // number.
    std::string records = run(
        "python3 -c \""
        "import struct\n"
        "def rec(i, found, value): print(struct.pack('<II39s', i, found, value).hex())\n"
        "rec(1, 1, struct.pack('<I', 2))\n"
        "rec(3, 1, struct.pack('<I', 5123))\n"
        "rec(2, 1, struct.pack('<I', 4))\n"
        "rec(41, 1, struct.pack('<I', 0x80000 | 0x10000))\n"
        "rec(40, 1, struct.pack('<I', 7))\n"
        "rec(5, 1, struct.pack('<I', 0x01000000))\n"
        "rec(42, 0, struct.pack('<I', 99))\n"
        "rec(10, 1, b'QV2024-0001\\x00junk')\n"
        "rec(21, 1, bytes([0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee]))\n"
        "\"");
    std::istringstream lines(records);
    std::string hex;
    int count = 0;
    while (std::getline(lines, hex)) {
        std::string rec = from_hex(hex);
        ASSERT_EQ(rec.size(), model::record_size) << hex;
        model::set_record(reinterpret_cast<unsigned char const*>(rec.data()));
        ++count;
    }
    // Catches a python3 that did not run: its empty output would skip the loop and leave the
    // checks below with an unfilled model.
    ASSERT_EQ(count, 9) << records;
    model::set_bootloader("B233");

    Parser p;
    EXPECT_EQ(p.platform, 2u);
    EXPECT_EQ(p.product_code, 5123u);
    EXPECT_EQ(p.variant, 4u);
    EXPECT_EQ(p.flags, 0x90000u);
    EXPECT_EQ(p.module_id, 7u);
    // Only the highest byte is set, so a reader with the wrong byte order would give 1.
    EXPECT_EQ(p.brand, 0x01000000u);
    EXPECT_EQ(p.value42, 0u);   // found 0: the default stands
    EXPECT_EQ(p.serial_number, "QV2024-0001");
    unsigned char mac[6];
    ASSERT_TRUE(p.ReadMacAddress(1, mac));
    EXPECT_EQ(to_hex(std::string(reinterpret_cast<char*>(mac), 6)), "02aabbccddee");

    std::string sent;
    // Leaves out the bootloader query, which uses another request number and carries no id.
    for (auto const& r : model::requests())
        if (r.number == model::read_value_request)
            sent += to_hex(r.bytes) + " ";
    std::string ids = run("python3 -c \"import struct,sys\n"
                          "print(' '.join(str(struct.unpack_from('<I', bytes.fromhex(h))[0]) "
                          "for h in sys.argv[1:]))\" " + sent);
    // The constructor's eight ids, then 21 from ReadMacAddress(1).
    EXPECT_EQ(ids, "1 3 2 41 40 5 42 10 21\n");
}

TEST_F(FactoryConfigTest, ModelFileOfTheSimulatedDevice) {
    // Stops here if the file cannot be loaded, since the values below come from it.
    ASSERT_TRUE(model::load("/etc/factory-data"));
    Parser p;
    EXPECT_TRUE(p.ReadConfig());
    EXPECT_EQ(p.platform, 2u);
    EXPECT_EQ(p.product_code, 2000u);
    EXPECT_EQ(p.serial_number, "QVSIM00001");
    EXPECT_EQ(p.BootloaderVersion(), "2.33");
    unsigned char mac[6];
    ASSERT_TRUE(p.ReadMacAddress(0, mac));
    EXPECT_EQ(to_hex(std::string(reinterpret_cast<char*>(mac), 6)), "02005e100001");

    // no model file: no driver
    EXPECT_FALSE(model::load("/etc/no-such-factory-data"));
    captured_output out;
    // The same Parser read well a moment ago; every read opens the device anew, so it notices that
    // the driver is gone.
    EXPECT_FALSE(p.ReadConfig());
    EXPECT_EQ(out.text(), "FactoryConfig: Failed to open config device\n");
}
