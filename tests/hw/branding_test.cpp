// Product identity: names, paths, addresses and codes for every product
// and variant, under both brands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "lum/platform/factory_model.h"
#include "qv/zel/branding.h"
#include "support/checks.h"
#include "support/device.h"

namespace model = lum::platform::factory_model;
using qv::zel::branding::manager;
using qv::zel::FactoryConfig::Parser;

namespace {

std::string dotted(std::uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
           std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

// Each test starts with an empty factory model and with the device's settings file moved aside, so
// the built-in defaults apply until a test writes its own file. The settings path is fixed, so two
// of these tests must not run at the same time.
class BrandingTest : public ::testing::Test {
protected:
    void SetUp() override {
        model::clear();
        std::rename(qv::zel::branding::settings_file, saved_.c_str());
    }
    void TearDown() override {
        // rename() replaces an existing target, so a settings file written by the test goes away
        // here without a separate remove.
        std::rename(saved_.c_str(), qv::zel::branding::settings_file);
        model::use_file();
    }
    // Parser already reads the model in its constructor; the four fields are then overwritten in
    // memory only. Code that asks the driver itself does not see them and needs model::set_number
    // as well.
    Parser unit(std::uint32_t brand, std::uint32_t code, std::uint32_t variant,
                std::uint32_t module = 0) {
        Parser p;
        p.brand = brand;
        p.product_code = code;
        p.variant = variant;
        p.module_id = module;
        return p;
    }

private:
    // Private, so the test bodies, which are derived classes, cannot use it; the last test builds
    // the same name again.
    std::string saved_ = std::string(qv::zel::branding::settings_file) + ".saved";
};

// One expected row: brand, code and variant go in, the rest must come out. The line number points
// a failure back to its row, as all rows share the same checks.
struct identity {
    int line;
    std::uint32_t brand, code, variant;
    char const* full;
    char const* product;
    char const* shell;
    char const* host;
    char const* image;
    std::uint32_t upgrade;
};

}  // namespace

// The rows stand on both sides of the range limits, for example 2299 and 2300, or 5999 and 6000.
// The upgrade code does not follow the name: Lomar gives 82 up to 2299, 91 from 2300 to 2399 and
// 81 from 2400. Codes between the named ranges, such as 3000 or 6000, fall back to the Kestra
// names.
TEST_F(BrandingTest, NamesPathsAndUpgradeCodes) {
    identity const rows[] = {
        // the maker's brand, by family
        {__LINE__, 0, 1000, 0, "Quorvane Kestra", "Kestra", "/kestra", "KESTRA", "/images/qv-kestra.gif", 81},
        {__LINE__, 0, 1999, 1, "Quorvane Kestra", "Kestra", "/kestra", "KESTRA", "/images/qv-kestra.gif", 81},
        {__LINE__, 0, 2000, 0, "Quorvane Lomar", "Lomar", "/lomar", "LOMAR", "/images/qv-lomar.gif", 82},
        {__LINE__, 0, 2299, 3, "Quorvane Lomar", "Lomar", "/lomar", "LOMAR", "/images/qv-lomar.gif", 82},
        {__LINE__, 0, 2300, 0, "Quorvane Lomar", "Lomar", "/lomar", "LOMAR", "/images/qv-lomar.gif", 91},
        {__LINE__, 0, 2399, 0, "Quorvane Lomar", "Lomar", "/lomar", "LOMAR", "/images/qv-lomar.gif", 91},
        {__LINE__, 0, 2400, 0, "Quorvane Lomar", "Lomar", "/lomar", "LOMAR", "/images/qv-lomar.gif", 81},
        {__LINE__, 0, 2999, 0, "Quorvane Lomar", "Lomar", "/lomar", "LOMAR", "/images/qv-lomar.gif", 81},
        {__LINE__, 0, 3000, 0, "Quorvane Kestra", "Kestra", "/kestra", "KESTRA", "/images/qv-kestra.gif", 81},
        {__LINE__, 0, 4999, 0, "Quorvane Kestra", "Kestra", "/kestra", "KESTRA", "/images/qv-kestra.gif", 81},
        {__LINE__, 0, 5000, 0, "Quorvane Brevo", "Brevo", "/brevo", "BREVO", "/images/qv-brevo.gif", 85},
        {__LINE__, 0, 5999, 2, "Quorvane Brevo", "Brevo", "/brevo", "BREVO", "/images/qv-brevo.gif", 85},
        {__LINE__, 0, 6000, 0, "Quorvane Kestra", "Kestra", "/kestra", "KESTRA", "/images/qv-kestra.gif", 81},
        {__LINE__, 0, 9000, 0, "Quorvane Dunmar", "Dunmar", "/dunmar", "DUNMAR", "/images/qv-dunmar.gif", 89},
        {__LINE__, 0, 9999, 1, "Quorvane Dunmar", "Dunmar", "/dunmar", "DUNMAR", "/images/qv-dunmar.gif", 89},
        {__LINE__, 0, 10000, 0, "Quorvane Kestra", "Kestra", "/kestra", "KESTRA", "/images/qv-kestra.gif", 81},
        // brand 2 is the maker's brand
        {__LINE__, 2, 2000, 1, "Quorvane Lomar", "Lomar", "/lomar", "LOMAR", "/images/qv-lomar.gif", 82},
        // the OEM brand's five models
        {__LINE__, 1, 2000, 0, "Tarvolin Ridge-A", "Ridge-A", "/ridgea", "Ridge-A", "/images/tarv-title.gif", 82},
        {__LINE__, 1, 2299, 2, "Tarvolin Ridge-B", "Ridge-B", "/ridgeb", "Ridge-B", "/images/tarv-title.gif", 82},
        {__LINE__, 1, 2300, 0, "Tarvolin Ridge-C", "Ridge-C", "/ridgec", "Ridge-C", "/images/tarv-title.gif", 91},
        {__LINE__, 1, 2399, 5, "Tarvolin Ridge-C", "Ridge-C", "/ridgec", "Ridge-C", "/images/tarv-title.gif", 91},
        {__LINE__, 1, 5000, 0, "Tarvolin Vale-A", "Vale-A", "/valea", "Vale-A", "/images/tarv-title.gif", 85},
        {__LINE__, 1, 5999, 1, "Tarvolin Vale-B", "Vale-B", "/valeb", "Vale-B", "/images/tarv-title.gif", 85},
        // OEM codes outside its ranges: the maker's row, but the OEM product name
        {__LINE__, 1, 1000, 0, "Quorvane Kestra", "Ridge-A", "/kestra", "KESTRA", "/images/tarv-title.gif", 81},
        {__LINE__, 1, 2400, 0, "Quorvane Lomar", "Ridge-A", "/lomar", "LOMAR", "/images/tarv-title.gif", 81},
        {__LINE__, 1, 9000, 0, "Quorvane Dunmar", "Ridge-A", "/dunmar", "DUNMAR", "/images/tarv-title.gif", 89},
        {__LINE__, 1, 6000, 1, "Quorvane Kestra", "Ridge-A", "/kestra", "KESTRA", "/images/tarv-title.gif", 81},
    };
    for (auto const& r : rows) {
        Parser p = unit(r.brand, r.code, r.variant);
        manager m(p);
        std::string at = "row at line " + std::to_string(r.line);
        EXPECT_STREQ(m.get_product_full_name(), r.full) << at;
        EXPECT_STREQ(m.get_product_name(), r.product) << at;
        EXPECT_STREQ(m.get_shell_base_path(), r.shell) << at;
        EXPECT_STREQ(m.get_hostname_prefix(), r.host) << at;
        EXPECT_STREQ(m.get_product_title_image(), r.image) << at;
        EXPECT_EQ(m.get_upgrade_product_code(), r.upgrade) << at;
        // Depends on the brand alone: brand 1 with code 9000 has the full name "Quorvane Dunmar"
        // but the brand name "Tarvolin".
        EXPECT_STREQ(m.get_brand_name(), r.brand == 1 ? "Tarvolin" : "Quorvane") << at;
        // Narrower than the name: code 3000 is called Kestra, yet is not in the family, which ends
        // at 1999.
        EXPECT_EQ(m.is_kestra_family(), r.code < 2000) << at;
        EXPECT_EQ(m.is_brevo_family(), r.code >= 5000 && r.code <= 5999) << at;
        // The one check here where brand 2 differs from brand 0: it shares the maker's names but
        // not this prefix.
        EXPECT_EQ(m.use_australia_sms_prefix(), r.brand == 0) << at;

        // the banner's name, read straight from the driver
        model::clear();
        // read_flash_product_full_name() gets no Parser, so the row must also be in the model,
        // under the driver's ids: 5 for the brand, 3 for the product code, 2 for the variant.
        model::set_number(5, r.brand);
        model::set_number(3, r.code);
        model::set_number(2, r.variant);
        EXPECT_STREQ(qv::zel::branding::read_flash_product_full_name(), r.full) << at;
    }
}

// For the maker's codes the digit after the letters is 1 for variant 0 and 2 for a higher one,
// except that 2300 gives LM30. The module changes the last character only for LM1 and LM2: 7 gives
// E, 5 and 10 give H, others 0. So code 2299, variant 1, module 5 is LM2H. Code 2400 has a KS
// model name although its product name is Lomar. The OEM brand uses its product name as the model
// name.
TEST_F(BrandingTest, ModelNames) {
    struct row {
        int line;
        std::uint32_t brand, code, variant, module;
        char const* model;
    } const rows[] = {
        {__LINE__, 0, 2000, 0, 7, "LM1E"}, {__LINE__, 0, 2000, 0, 5, "LM1H"},
        {__LINE__, 0, 2000, 0, 10, "LM1H"}, {__LINE__, 0, 2000, 0, 9, "LM10"},
        {__LINE__, 0, 2299, 1, 7, "LM2E"}, {__LINE__, 0, 2299, 1, 5, "LM2H"},
        {__LINE__, 0, 2100, 3, 0, "LM20"}, {__LINE__, 0, 2300, 1, 7, "LM30"},
        {__LINE__, 0, 5000, 0, 7, "BR10"}, {__LINE__, 0, 5000, 1, 0, "BR20"},
        {__LINE__, 0, 9000, 0, 0, "DM10"}, {__LINE__, 0, 9000, 2, 0, "DM20"},
        {__LINE__, 0, 1000, 0, 7, "KS10"}, {__LINE__, 0, 2400, 1, 7, "KS20"},
        {__LINE__, 1, 2000, 1, 7, "Ridge-B"}, {__LINE__, 1, 1000, 0, 7, "Ridge-A"},
        {__LINE__, 1, 5000, 0, 0, "Vale-A"},
    };
    for (auto const& r : rows) {
        Parser p = unit(r.brand, r.code, r.variant, r.module);
        // The temporary manager lives until the whole comparison is done, so the returned pointer
        // is still good when the strings are compared.
        EXPECT_STREQ(manager(p).get_model_name(), r.model) << "row at line " << r.line;
    }
}

// The brand alone picks the network: brand 2 gets the maker's addresses, and brand 1 keeps its own
// even for code 1000, which lies outside the OEM ranges.
TEST_F(BrandingTest, DefaultAddressesAndSnmpBase) {
    struct row {
        int line;
        std::uint32_t brand, code;
        char const *address, *gateway, *first, *last;
        char const* oid_tail;
    } const rows[] = {
        {__LINE__, 0, 2000, "10.10.10.10", "10.10.10.1", "10.10.10.100", "10.10.10.200", ".1.5"},
        {__LINE__, 2, 5000, "10.10.10.10", "10.10.10.1", "10.10.10.100", "10.10.10.200", ".1.5"},
        {__LINE__, 1, 2000, "192.168.2.200", "192.168.2.1", "192.168.2.210", "192.168.2.240", ".1.200"},
        {__LINE__, 1, 1000, "192.168.2.200", "192.168.2.1", "192.168.2.210", "192.168.2.240", ".1.200"},
    };
    for (auto const& r : rows) {
        Parser p = unit(r.brand, r.code, 0);
        manager m(p);
        std::uint32_t a = 0, g = 0, s = 0, e = 0;
        m.get_default_ip_configuration(a, g, s, e);
        std::string at = "row at line " + std::to_string(r.line);
        EXPECT_EQ(dotted(a), r.address) << at;
        EXPECT_EQ(dotted(g), r.gateway) << at;
        EXPECT_EQ(dotted(s), r.first) << at;
        EXPECT_EQ(dotted(e), r.last) << at;
        std::string oid = m.get_snmp_base_oid();
        // rfind with position 0 can match only at the start, so this is a test for the prefix.
        EXPECT_EQ(oid.rfind(".1.3.6.1.4.1.", 0), 0u) << at << " " << oid;
        // Compares as many characters from the end as the tail has, four for ".1.5". What stands
        // between prefix and tail is not fixed by this test.
        EXPECT_EQ(oid.substr(oid.size() - std::string(r.oid_tail).size()), r.oid_tail) << at;
    }
    Parser maker = unit(0, 2000, 0), oem = unit(1, 2000, 0);
    EXPECT_STRNE(manager(maker).get_snmp_base_oid(), manager(oem).get_snmp_base_oid());
}

// Goes through no file, a file with the maker's key only, and a file with a bad maker's key and a
// good OEM key. The keys are independent: a refused one neither changes the other nor stops the
// lines after it from being read. A new manager is made after every change of the file.
TEST_F(BrandingTest, AdminDigestComesFromTheSetting) {
    Parser maker = unit(0, 2000, 0), oem = unit(1, 2000, 0), other = unit(2, 2000, 0);
    // no setting: the built-in defaults
    EXPECT_STREQ(manager(maker).get_admin_passwd(), "e15101ccca7e83b2dc711bbfad11b0fa");
    EXPECT_STREQ(manager(other).get_admin_passwd(), "e15101ccca7e83b2dc711bbfad11b0fa");
    EXPECT_STREQ(manager(oem).get_admin_passwd(), "9da2bf438f7765a7b6b80da137bc08f5");

    {
        // The inner block closes the stream, and so flushes the file, before a manager looks at
        // it.
        std::ofstream f(qv::zel::branding::settings_file);
        // Covers a comment line and spaces around the equals sign; the next file also has a key
        // written without spaces.
        f << "# a production's own\n"
             "admin-digest = 0123456789abcdef0123456789abcdef\n";
    }
    EXPECT_STREQ(manager(maker).get_admin_passwd(), "0123456789abcdef0123456789abcdef");
    // The file names no OEM key, and the maker's value is not used in its place.
    EXPECT_STREQ(manager(oem).get_admin_passwd(), "9da2bf438f7765a7b6b80da137bc08f5");

    {
        std::ofstream f(qv::zel::branding::settings_file);
        // The first value has the right length and is refused for its capitals alone; it is not
        // turned into lower case.
        f << "admin-digest = 0123456789ABCDEF0123456789ABCDEF\n"
             "admin-digest-oem=fedcba9876543210fedcba9876543210\n";
    }
    // Must begin before the manager is made, so that the message is caught whether the constructor
    // or the getter prints it.
    lum::test::captured_output out;
    manager m(maker);
    EXPECT_STREQ(m.get_admin_passwd(), "e15101ccca7e83b2dc711bbfad11b0fa");
    EXPECT_EQ(out.text(), "branding: /etc/branding.conf: admin-digest is not 32 lower-case hex "
                         "digits, kept the default\n");
    EXPECT_STREQ(manager(oem).get_admin_passwd(), "fedcba9876543210fedcba9876543210");
}

// The SNMP agent's default communities: built in, unless the setting
// gives others; an empty one means none, a value that would not stay one
// word in snmpd.conf keeps the default.
TEST_F(BrandingTest, SnmpCommunitiesComeFromTheSetting) {
    // SetUp has moved the settings file away, so the next two checks see the built-in values.
    Parser maker = unit(0, 2000, 0), oem = unit(1, 2000, 0);
    EXPECT_STREQ(manager(maker).get_snmp_ro_community(), "harbow");
    EXPECT_STREQ(manager(oem).get_snmp_rw_community(), "mendolk");

    // An empty printed field means the file must be accepted without a word.
    struct row {
        int line;
        char const* file;
        char const* ro;
        char const* rw;
        char const* printed;
    } const rows[] = {
        {__LINE__, "snmp-ro-community = public\nsnmp-rw-community=s3cret!\n", "public", "s3cret!",
         ""},
        {__LINE__, "snmp-ro-community =\n", "", "mendolk", ""},
        {__LINE__, "snmp-rw-community = two words\n", "harbow", "mendolk",
         "branding: /etc/branding.conf: snmp-rw-community is not one word of printable "
         "characters without quotes, kept the default\n"},
        {__LINE__, "snmp-ro-community = \"quoted\"\n", "harbow", "mendolk",
         "branding: /etc/branding.conf: snmp-ro-community is not one word of printable "
         "characters without quotes, kept the default\n"},
    };
    // Every row replaces the whole file, so a key it leaves out is back at its default.
    // "snmp-ro-community =" gives an empty string and no message, while a missing key gives
    // "harbow".
    for (auto const& r : rows) {
        {
            std::ofstream f(qv::zel::branding::settings_file);
            f << r.file;
        }
        lum::test::captured_output out;
        manager m(maker);
        std::string at = "row at line " + std::to_string(r.line);
        EXPECT_STREQ(m.get_snmp_ro_community(), r.ro) << at;
        EXPECT_STREQ(m.get_snmp_rw_community(), r.rw) << at;
        // An exact match after both getters, so the message for a refused value comes once and not
        // once per getter.
        EXPECT_EQ(out.text(), r.printed) << at;
    }
}

// The simulated device's setting holds the documented password, checked
// with md5sum.
TEST_F(BrandingTest, SimulatedDeviceAdminPassword) {
    // SetUp has renamed the device's own file to this name, so its contents have to be read from
    // here.
    std::string saved = std::string(qv::zel::branding::settings_file) + ".saved";
    std::string conf = lum::test::read_file(saved);
    ASSERT_NE(conf, "") << "the simulated device has no " << qv::zel::branding::settings_file;
    // The digest covers user, realm and password joined by colons. printf %s adds no newline,
    // which would change the sum.
    FILE* p = ::popen("printf %s 'admin:QV-Kestra:sim-admin' | md5sum", "r");
    ASSERT_NE(p, nullptr);
    // 32 digits and a terminating zero; the file name that md5sum prints after the digits is left
    // unread.
    char digest[33] = {};
    ASSERT_EQ(std::fread(digest, 1, 32, p), 32u);
    ::pclose(p);
    // The manager reads the fixed path only, so the device's file has to be back in place for the
    // two checks.
    std::rename(saved.c_str(), qv::zel::branding::settings_file);
    Parser maker = unit(0, 2000, 0), oem = unit(1, 5000, 0);
    EXPECT_STREQ(manager(maker).get_admin_passwd(), digest);
    EXPECT_STREQ(manager(oem).get_admin_passwd(), digest);
    // Goes back to the state SetUp left, from which TearDown starts.
    std::rename(qv::zel::branding::settings_file, saved.c_str());
}
