// The firmware image check and the upgrade start, with images built here
// (OpenSSL's MD5 as the oracle) on the firmware partition's model, and
// the boot environment read from a partition file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "lum/platform/mtd_model.h"
#include "support/checks.h"
#include "support/device.h"
#include "qv/zel/boot_env.h"
#include "qv/zel/branding.h"
#include "qv/zel/factory_config.h"
#include "qv/zel/upgrader/service.h"

namespace {

using qv::zel::upgrader::service;
using qv::zel::upgrader::UpgradeState;

// The simulated partition holds 131072 bytes, which is also the largest payload that passes.
constexpr std::uint64_t partition = 2 * 65536;
constexpr char const* image_path = "/tmp/web-upgrade-image";

// The defaults make an image that the check accepts; a test changes just the field it is about.
// The date is day, month and year in eight digits.
struct header_fields {
    std::string name = "lomar-firmware";
    std::string release = "1.5.6";
    std::string date = "13012014";
    // Because 0 selects the unit's own code, an image carrying code 0 cannot be asked for through
    // this field.
    std::uint32_t code = 0;   // the unit's when 0
};

// Returns the 16 raw digest bytes, not hex digits, as the header stores them that way.
std::string md5(std::string const& bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &size, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(out), size);
}

// Lays out a zero-filled header: signature at 0, name at 8, release at 40, date at 56, product
// code at 64 and digest at 112. Bytes 6, 7 and 68 to 111 stay zero but are still covered by the
// digest.
std::string image(std::string const& payload, header_fields const& f, std::uint32_t unit_code) {
    std::string h(128, '\0');
    h.replace(0, 6, "\x55\xAC\xDC\xAC\xDC\x55");
    h.replace(8, f.name.size(), f.name);
    h.replace(40, f.release.size(), f.release);
    // The date must be exactly 8 characters; any other length would shift every field behind it.
    h.replace(56, 8, f.date);
    std::uint32_t const code = f.code ? f.code : unit_code;
    // The code is stored with its high byte first: 0x01020304 becomes 01 02 03 04.
    for (int i = 0; i < 4; ++i)
        h[64 + i] = static_cast<char>(code >> (24 - 8 * i));
    // The digest comes last, because it covers header bytes 0 to 111 with every field already in
    // place, and then the payload.
    h.replace(112, 16, md5(h.substr(0, 112) + payload));
    return h + payload;
}

void write_file(std::string const& path, std::string const& bytes) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // anyone reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A file that cannot be opened gives an empty string, which lets the log be read before it exists.
std::string read_file(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Upgrade : public ::testing::Test {
public:
    // Runs before each test, so the partition and module id are set up again after a test that
    // changed them.
    void SetUp() override {
        ::setenv("LUM_SIM_UPGRADER", "record", 1);
        lum::platform::mtd_model::use_file("/tmp/web-upgrade-mtd1", partition);
        factory.module_id = 0;
    }
    // The image may already be gone, or never have been written, so the result is ignored.
    void TearDown() override { ::unlink(image_path); }

    std::uint32_t unit_code() const { return brand.get_upgrade_product_code(); }
    // The default payload is 3000 bytes, so its last byte is at 128 + 2999 in the file; the check
    // table counts on that.
    std::string valid(std::string const& payload = std::string(3000, 'p'),
                      header_fields const& f = {}) const {
        return image(payload, f, unit_code());
    }
    bool check(std::string const& bytes) {
        write_file(image_path, bytes);
        return upgrades.process_upgrade_file(image_path);
    }

    // The order of these members matters: brand is built on factory, and upgrades on both.
    qv::zel::FactoryConfig::Parser factory;
    qv::zel::branding::manager brand{factory};
    service upgrades{factory, brand};
};

// A flipped signature byte also spoils the digest, yet the reason is "File invalid", so the
// signature is tested before the checksum. The size limit applies to the payload alone: a full
// partition of 131072 bytes passes although the file is 128 bytes longer.
TEST_F(Upgrade, TheCheckTable) {
    struct row {
        char const* what;
        // A function rather than a finished string, since an image needs the fixture's product
        // code.
        std::function<std::string(Upgrade&)> bytes;
        char const* line;     // printed
        char const* reason;   // "" when valid
    };
    // Flips the lowest bit of one byte after the digest was made, so the digest no longer fits.
    // The position is captured by value because the inner function outlives this call.
    auto changed = [](std::size_t at) {
        return [at](Upgrade& t) {
            std::string b = t.valid();
            b[at] = static_cast<char>(b[at] ^ 0x01);
            return b;
        };
    };
    row const rows[] = {
        {"valid", [](Upgrade& t) { return t.valid(); }, "", ""},
        {"header only", [](Upgrade& t) { return t.valid(""); }, "", ""},
        {"the whole partition", [](Upgrade& t) { return t.valid(std::string(partition, 'x')); }, "",
         ""},
        {"127 bytes", [](Upgrade& t) { return t.valid().substr(0, 127); },
         "UPGRADE: invalid header", "File invalid"},
        {"bad signature", changed(3), "UPGRADE: header ident failed.", "File invalid"},
        {"another product",
         [](Upgrade& t) {
             header_fields f;
             // Image builds a matching digest for the foreign code, which leaves the product as
             // the only thing wrong.
             f.code = t.unit_code() + 1;
             return image("abc", f, t.unit_code());
         },
         "UPGRADE: upgrade file not for this product.", "Upgrade not for this product"},
        {"one byte beyond the partition",
         [](Upgrade& t) { return t.valid(std::string(partition + 1, 'x')); },
         "UPGRADE: file too large for ROM", "File too large for ROM"},
        {"payload byte", changed(128 + 1500), "UPGRADE: checksum failed.", "Image checksum failed"},
        {"last payload byte", changed(128 + 2999), "UPGRADE: checksum failed.",
         "Image checksum failed"},
        {"header byte 6", changed(6), "UPGRADE: checksum failed.", "Image checksum failed"},
        {"header byte 7", changed(7), "UPGRADE: checksum failed.", "Image checksum failed"},
        {"header byte 68", changed(68), "UPGRADE: checksum failed.", "Image checksum failed"},
        {"header byte 111", changed(111), "UPGRADE: checksum failed.", "Image checksum failed"},
        {"digest byte 112", changed(112), "UPGRADE: checksum failed.", "Image checksum failed"},
        {"digest byte 127", changed(127), "UPGRADE: checksum failed.", "Image checksum failed"},
        {"a byte appended", [](Upgrade& t) { return t.valid() + "z"; }, "UPGRADE: checksum failed.",
         "Image checksum failed"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        // A new capture for each row keeps the output of earlier rows out of this one.
        lum::test::captured_output out;
        bool const ok = check(r.bytes(*this));
        auto const info = upgrades.info();
        // An empty reason marks a row that must pass.
        EXPECT_EQ(ok, !*r.reason);
        EXPECT_EQ(info.fail_reason, r.reason);
        EXPECT_EQ(info.state, *r.reason ? qv::zel::upgrader::InvalidFile
                                        : qv::zel::upgrader::ValidFile);
        EXPECT_EQ(info.file, image_path);
        if (*r.line) {
            EXPECT_NE(out.text().find(std::string(r.line) + "\n"), std::string::npos) << out.text();
        } else {
            // A valid image must print nothing at all, not merely lack an error line.
            EXPECT_EQ(out.text(), "");
        }
    }
}

TEST_F(Upgrade, TheHeaderFieldsReachThePage) {
    header_fields f;
    // 31 and 15 characters are the longest texts that still leave a zero byte before the next
    // field, at 40 and at 56.
    f.name = std::string(31, 'n');
    f.release = std::string(15, 'r');
    f.date = "28022015";
    ASSERT_TRUE(check(valid("payload", f)));
    auto const info = upgrades.info();
    EXPECT_EQ(info.name, f.name);
    EXPECT_EQ(info.release, f.release);
    EXPECT_EQ(info.date, "28/02/2015");
    EXPECT_STREQ(qv::zel::upgrader::UpgradeStateString(info.state), "ValidFile");
    // A number without a named state must still give a text.
    EXPECT_STREQ(qv::zel::upgrader::UpgradeStateString(static_cast<UpgradeState>(7)), "INVALID");
}

// A B release needs a number of at least 322 with nothing but digits. After "1." the digits count
// as a decimal fraction: 1.10 and 1.45 fail while 1.49 and 1.5 pass, though 10 is more than 5 as a
// whole number. An empty release passes.
TEST_F(Upgrade, ReleasesOnUnitsWithModule10) {
    struct row {
        char const* release;
        bool passes;
    } const rows[] = {
        {"B321", false}, {"B32a", false}, {"B322", true}, {"B", false},   {"M1", true},
        {"2.0", true},   {"1", true},     {"12", true},   {"1.49", true}, {"1.5", true},
        {"1.4", false},  {"1.45", false}, {"1.10", false}, {"1x5", false}, {"X1", false},
        {"", true},
    };
    // The rule itself does not look at the module, so its answers are the same in both rounds;
    // only the file check applies it, and just for module 10.
    for (std::uint32_t module : {10u, 0u}) {
        factory.module_id = module;
        for (auto const& r : rows) {
            SCOPED_TRACE(std::string(r.release) + " on module " + std::to_string(module));
            EXPECT_EQ(qv::zel::upgrader::release_allowed_on_module_10(r.release), r.passes);
            header_fields f;
            f.release = r.release;
            lum::test::captured_output out;
            bool const expected = module != 10 || r.passes;
            EXPECT_EQ(check(valid("p", f)), expected);
            if (!expected) {
                // A refused release shares its reason with an image for another product.
                EXPECT_EQ(upgrades.info().fail_reason, "Upgrade not for this product");
            }
        }
    }
}

// The image itself is valid, so the failure can only come from the partition that is taken away
// here. Its size then reads as 0.
TEST_F(Upgrade, NoFirmwarePartitionIsAnIoFailureOnRom) {
    ::unsetenv("LUM_SIM_MTD1");
    lum::platform::mtd_model::reset();
    lum::test::captured_output out;
    EXPECT_FALSE(check(valid()));
    EXPECT_EQ(upgrades.info().fail_reason, "IO failure on ROM");
    EXPECT_NE(out.text().find("UPGRADE: IO failure on ROM\n"), std::string::npos);
    EXPECT_EQ(service::firmware_partition_size(), 0u);
}

TEST_F(Upgrade, AMissingFileIsAnIoError) {
    lum::test::captured_output out;
    EXPECT_FALSE(upgrades.process_upgrade_file("/tmp/no-such-image"));
    EXPECT_EQ(upgrades.info().fail_reason, "I/O error");
    // Only the fixed start of the line is compared, as the rest depends on the system's error.
    EXPECT_NE(out.text().find("UPGRADE: couldn't open file /tmp/no-such-image: error: "),
              std::string::npos);
}

// Picks the upgrader's starts out of a log that other commands may share. Lines from earlier runs
// may be there too, so callers compare with a reading taken before.
std::string upgrader_records() {
    std::string const all = read_file(lum::test::sim_log_dir() + "/commands.log");
    std::string lines;
    std::istringstream in(all);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("upgrader ", 0) == 0)
            lines += line + "\n";
    return lines;
}

// An upgrade starts only from ValidFile. Before any check, after a failed one and while one is
// under way, upgrade_zel answers false and records no start.
TEST_F(Upgrade, StartCancelAndTheirStates) {
    EXPECT_EQ(service::firmware_partition_size(), partition);
    std::string const before = upgrader_records();
    // nothing valid: no start
    EXPECT_FALSE(upgrades.upgrade_zel());
    {
        lum::test::captured_output out;
        // Five bytes are fewer than the 128 of a header, so the state becomes InvalidFile.
        EXPECT_FALSE(check("short"));
    }
    EXPECT_FALSE(upgrades.upgrade_zel());
    EXPECT_EQ(upgrader_records(), before);

    // cancel of a valid image deletes it
    ASSERT_TRUE(check(valid()));
    // In the ValidFile state clear also removes the image from disk, besides going back to Idle.
    upgrades.clear();
    EXPECT_EQ(upgrades.info().state, qv::zel::upgrader::Idle);
    EXPECT_NE(::access(image_path, F_OK), 0);

    // a path the shell would read otherwise reaches the upgrader as it is
    std::string const odd = "/tmp/web 'image' $(echo x);touch web-upgrade-ran";
    write_file(odd, valid());
    ASSERT_TRUE(upgrades.process_upgrade_file(odd.c_str()));
    EXPECT_TRUE(upgrades.upgrade_zel());
    EXPECT_EQ(upgrades.info().state, qv::zel::upgrader::Upgrading);
    // The record is written by a separate process, so it may appear some time after upgrade_zel
    // has returned.
    EXPECT_TRUE(lum::test::eventually([&] { return upgrader_records() != before; }));
    // Exactly one new line with the path unchanged, its quotes, blanks and $( ) included.
    EXPECT_EQ(upgrader_records(), before + "upgrader " + odd + "\n");
    // Had a shell read the path, the part after ';' would have created this file in the working
    // directory.
    EXPECT_NE(::access("web-upgrade-ran", F_OK), 0);
    EXPECT_FALSE(upgrades.upgrade_zel());   // once

    // cancel while upgrading deletes nothing
    upgrades.clear();
    // The state returns to Idle, but the image stays on disk, since the started upgrader still has
    // to read it.
    EXPECT_EQ(upgrades.info().state, qv::zel::upgrader::Idle);
    EXPECT_EQ(::access(odd.c_str(), F_OK), 0);
    ::unlink(odd.c_str());
}

// ---------------------------------------------------------------- boot environment

std::string environment_file(std::string const& variables) {
    // Puts filler before the variables, so they begin at the offset where the lookup starts
    // reading. The path is always the same, and each call replaces the previous file.
    std::string const path = "/tmp/web-upgrade-mtd0";
    write_file(path, std::string(qv::zel::boot_env_offset, '\xAB') + variables);
    return path;
}

// A lookup answers 0 when the name is found and 1 when not. The whole name must match: "boot" is
// not found although "bootdelay" begins with it. A size of 1 leaves room only for the terminator,
// so the value is empty but still found.
TEST(BootEnvironment, Lookups) {
    // the last variable begins 10 bytes before the end of the bytes read
    std::string block("bootdelay=3\0nvshow=1\0empty=\0x=yz\0", 34);
    std::size_t const last_at = qv::zel::boot_env_size - 10;
    // The 5 taken off are "pad=" and its NUL: with 2048 bytes read, last_at is 2038, and 34 + 4 +
    // 1999 + 1 = 2038.
    block += "pad=" + std::string(last_at - block.size() - 5, 'p') + std::string(1, '\0');
    ASSERT_EQ(block.size(), last_at);
    // "last=" uses 5 of the 10 bytes left, so only 5 of the 3000 characters fall within the bytes
    // read.
    block += "last=" + std::string(3000, 'v');
    ::setenv("LUM_SIM_MTD0", environment_file(block).c_str(), 1);
    struct row {
        char const* name;
        unsigned size;
        int answer;
        std::string value;
    } const rows[] = {
        {"bootdelay", 32, 0, "3"},
        {"nvshow", 32, 0, "1"},
        {"empty", 32, 0, ""},
        {"x", 32, 0, "yz"},
        {"boot", 32, 1, ""},
        {"bootdelay", 1, 0, ""},
        {"last", 32, 0, std::string(5, 'v')},   // cut at the 2048 bytes read
        {"nothing", 32, 1, ""},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        char out[64];
        // With the buffer full of Q, a value written without its terminator would not compare
        // equal.
        std::memset(out, 'Q', sizeof out);
        EXPECT_EQ(qv::zel::uboot_env_lookup(r.name, out, r.size), r.answer);
        if (r.answer == 0) {
            EXPECT_EQ(std::string(out), r.value);
        }
    }
}

TEST(BootEnvironment, NoPartitionOrNoEqualsFindsNothing) {
    char out[32];
    ::unsetenv("LUM_SIM_MTD0");
    EXPECT_EQ(qv::zel::uboot_env_lookup("nvshow", out, sizeof out), 1);
    ::setenv("LUM_SIM_MTD0", environment_file(std::string(100, 'n')).c_str(), 1);
    // The name matches the beginning of the text, but no '=' follows, so it is not a variable.
    EXPECT_EQ(qv::zel::uboot_env_lookup("nnnn", out, sizeof out), 1);
    ::setenv("LUM_SIM_MTD0", environment_file("").c_str(), 1);
    // The file ends where the variables would begin, so there are none to read.
    EXPECT_EQ(qv::zel::uboot_env_lookup("nvshow", out, sizeof out), 1);
    ::unsetenv("LUM_SIM_MTD0");
}

}  // namespace
