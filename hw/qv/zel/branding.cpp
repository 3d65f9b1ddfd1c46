/*
 * Turns brand, product code, variant and module into names, paths, images and network defaults.
 * The maker's names come from one row per family, the OEM's from rows chosen by code range and
 * variant, and oem_row decides which of the two applies. The digests and communities start from
 * built-in defaults, which the manager's constructor lets the settings file replace once. Most
 * answers point to constant text that lives as long as the program; those four point into the
 * manager's own strings.
 */
#include "qv/zel/branding.h"

#include <fstream>
#include <initializer_list>
#include <iostream>

namespace qv::zel::branding {

namespace {

// Enterprise numbers of the two brands' SNMP subtrees.
#define QV_MAKER_ENTERPRISE "53864"
// The enterprise numbers are macros because get_snmp_base_oid joins them to the neighbouring
// string literals, which a constant could not do.
#define QV_OEM_ENTERPRISE "53865"

constexpr std::uint32_t oem_brand = 1;

// Both ends belong to the range, so 2299 and 2300 fall on different sides of the checks below.
bool in(std::uint32_t code, std::uint32_t low, std::uint32_t high) {
    return code >= low && code <= high;
}

enum class family { kestra, lomar, brevo, dunmar };

// Families by name: Orlen (2300-2399) is named as Lomar.
family named_family(std::uint32_t code) {
    if (in(code, 2000, 2999))
        return family::lomar;
    if (in(code, 5000, 5999))
        return family::brevo;
    if (in(code, 9000, 9999))
        return family::dunmar;
    // Codes outside the three ranges also end here: 1000, but 3000 or 10000 as well.
    return family::kestra;
}

struct maker_names {
    char const* full;
    char const* product;
    char const* shell;
    char const* host;
    char const* image;
};

// The rows are static, so the reference, and the pointers that getters take from it, stay valid
// after the return.
maker_names const& maker_row(std::uint32_t code) {
    static const maker_names kestra{"Quorvane Kestra", "Kestra", "/kestra", "KESTRA",
                                    "/images/qv-kestra.gif"};
    static const maker_names lomar{"Quorvane Lomar", "Lomar", "/lomar", "LOMAR",
                                   "/images/qv-lomar.gif"};
    static const maker_names brevo{"Quorvane Brevo", "Brevo", "/brevo", "BREVO",
                                   "/images/qv-brevo.gif"};
    static const maker_names dunmar{"Quorvane Dunmar", "Dunmar", "/dunmar", "DUNMAR",
                                    "/images/qv-dunmar.gif"};
    switch (named_family(code)) {
    case family::lomar: return lomar;
    case family::brevo: return brevo;
    case family::dunmar: return dunmar;
    case family::kestra: break;
    }
    return kestra;
}

struct oem_names {
    char const* full;
    char const* model;   // also the product name and host-name prefix
    char const* shell;
};

const oem_names ridge_a{"Tarvolin Ridge-A", "Ridge-A", "/ridgea"};
const oem_names ridge_b{"Tarvolin Ridge-B", "Ridge-B", "/ridgeb"};
const oem_names ridge_c{"Tarvolin Ridge-C", "Ridge-C", "/ridgec"};
const oem_names vale_a{"Tarvolin Vale-A", "Vale-A", "/valea"};
const oem_names vale_b{"Tarvolin Vale-B", "Vale-B", "/valeb"};

// The OEM model of a product code, none outside the OEM ranges.
oem_names const* oem_model(std::uint32_t code, std::uint32_t variant) {
    // Variant 0 is the first model of a range and any other variant the second: code 2100 with
    // variant 3 gives Ridge-B. The 2300 range has one model, whatever the variant.
    if (in(code, 2000, 2299))
        return variant == 0 ? &ridge_a : &ridge_b;
    if (in(code, 2300, 2399))
        return &ridge_c;
    if (in(code, 5000, 5999))
        return variant == 0 ? &vale_a : &vale_b;
    return nullptr;
}

// The OEM row of the full name, shell path and host-name prefix; none
// when the maker's row applies.
oem_names const* oem_row(std::uint32_t brand, std::uint32_t code, std::uint32_t variant) {
    return brand == oem_brand ? oem_model(code, variant) : nullptr;
}

char const* full_name(std::uint32_t brand, std::uint32_t code, std::uint32_t variant) {
    if (auto const* oem = oem_row(brand, code, variant))
        return oem->full;
    return maker_row(code).full;
}

// Upper-case hex digits are refused too, so a digest must be written in lower case to take effect.
bool is_digest(std::string const& s) {
    return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string trim(std::string const& s) {
    auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    // A first kept character exists by now, so the search from the end cannot fail. For " a b "
    // the first is at 1 and the last at 3, which gives the three characters "a b".
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// A community the agent's configuration line takes as one word.
bool is_community(std::string const& s) {
    // An empty string passes, which lets the file switch a community off. A space is refused, so
    // the value stays one word.
    for (unsigned char c : s)
        if (c <= ' ' || c >= 0x7f || c == '"' || c == '\'' || c == '\\')
            return false;
    return true;
}

// One setting of the file: its key, where its value goes and what a value
// must be.
struct setting {
    char const* key;
    std::string* target;
    bool (*valid)(std::string const&);
    char const* expected;
};

// Reads the values that the settings file gives; the others stay.
void read_settings(std::initializer_list<setting> settings) {
    // With no file the first getline fails, the loop does not run and the targets keep what they
    // held.
    std::ifstream in(settings_file);
    std::string line;
    while (std::getline(in, line)) {
        // A '#' starts a comment wherever it stands, so no value can contain one: "abc#1" is read
        // as "abc".
        line = line.substr(0, line.find('#'));
        // Only the first '=' separates; later ones belong to the value, as in "snmp-ro-community =
        // a=b", which gives "a=b".
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        // A key that matches no setting is passed over without a message. When a key is repeated,
        // its last valid line wins.
        for (auto const& s : settings) {
            if (key != s.key)
                continue;
            if (s.valid(value))
                *s.target = value;
            else
                std::cout << "branding: " << settings_file << ": " << key << " is not "
                          << s.expected << ", kept the default" << std::endl;
        }
    }
}

constexpr std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) {
    return std::uint32_t(a) << 24 | std::uint32_t(b) << 16 | std::uint32_t(c) << 8 | d;
}

}  // namespace

// The three reads are independent, so one failure does not stop the others. If nothing can be
// read, brand 0 and code 1000 give "Quorvane Kestra".
char const* read_flash_product_full_name() {
    std::uint32_t brand = 0, code = 1000, variant = 0;
    FactoryConfig::ReadUINT32Value(FactoryConfig::brand_id, brand);
    FactoryConfig::ReadUINT32Value(FactoryConfig::product_code_id, code);
    FactoryConfig::ReadUINT32Value(FactoryConfig::variant_id, variant);
    return full_name(brand, code, variant);
}

// The built-in defaults must be in place before read_settings, which writes only valid values. The
// parser is kept by reference, so a later ReadConfig on it changes the answers, while the settings
// are not read again.
manager::manager(FactoryConfig::Parser const& parser)
    : factory_(parser), admin_digest_(default_admin_digest),
      admin_digest_oem_(default_admin_digest_oem),
      snmp_ro_community_(default_snmp_ro_community),
      snmp_rw_community_(default_snmp_rw_community) {
    constexpr char const* digest = "32 lower-case hex digits";
    constexpr char const* community = "one word of printable characters without quotes";
    read_settings({{"admin-digest", &admin_digest_, is_digest, digest},
                   {"admin-digest-oem", &admin_digest_oem_, is_digest, digest},
                   {"snmp-ro-community", &snmp_ro_community_, is_community, community},
                   {"snmp-rw-community", &snmp_rw_community_, is_community, community}});
}

char const* manager::get_brand_name() const {
    return factory_.brand == oem_brand ? "Tarvolin" : "Quorvane";
}

char const* manager::get_product_name() const {
    if (factory_.brand == oem_brand) {
        auto const* oem = oem_model(factory_.product_code, factory_.variant);
        // Unlike the full name, this does not turn to the maker's row: an OEM unit with code 1000
        // is called "Ridge-A" here.
        return (oem ? oem : &ridge_a)->model;
    }
    return maker_row(factory_.product_code).product;
}

char const* manager::get_product_full_name() const {
    return full_name(factory_.brand, factory_.product_code, factory_.variant);
}

char const* manager::get_model_name() const {
    if (factory_.brand == oem_brand)
        return get_product_name();
    // The module matters only for codes 2000 to 2299: code 2100, variant 2 and module 10 give
    // "LM2H". In the other ranges just the code and variant count, and 2300 to 2399 has a single
    // name.
    std::uint32_t code = factory_.product_code, module = factory_.module_id;
    bool first = factory_.variant == 0;
    if (in(code, 2000, 2299)) {
        if (module == 7)
            return first ? "LM1E" : "LM2E";
        if (module == 5 || module == 10)
            return first ? "LM1H" : "LM2H";
        return first ? "LM10" : "LM20";
    }
    if (in(code, 2300, 2399))
        return "LM30";
    if (in(code, 5000, 5999))
        return first ? "BR10" : "BR20";
    if (in(code, 9000, 9999))
        return first ? "DM10" : "DM20";
    return first ? "KS10" : "KS20";
}

char const* manager::get_shell_base_path() const {
    if (auto const* oem = oem_row(factory_.brand, factory_.product_code, factory_.variant))
        return oem->shell;
    return maker_row(factory_.product_code).shell;
}

char const* manager::get_hostname_prefix() const {
    // The OEM prefix is the model name in mixed case, such as "Ridge-A", whereas the maker's
    // prefixes are upper case.
    if (auto const* oem = oem_row(factory_.brand, factory_.product_code, factory_.variant))
        return oem->model;
    return maker_row(factory_.product_code).host;
}

char const* manager::get_product_title_image() const {
    if (factory_.brand == oem_brand)
        return "/images/tarv-title.gif";
    return maker_row(factory_.product_code).image;
}

// Narrower than the fallback in named_family: code 3000 takes the Kestra names but is not counted
// here.
bool manager::is_kestra_family() const { return factory_.product_code < 2000; }

bool manager::is_brevo_family() const { return in(factory_.product_code, 5000, 5999); }

// Tests for brand 0 itself, not for "anything but the OEM" as the name getters do, so a brand of 2
// answers false.
bool manager::use_australia_sms_prefix() const { return factory_.brand == 0; }

// Does not follow the family names: 2300 to 2399 is named as Lomar but needs its own code, 91,
// where 2000 to 2299 needs 82.
std::uint32_t manager::get_upgrade_product_code() const {
    std::uint32_t code = factory_.product_code;
    if (in(code, 2000, 2299))
        return 82;
    if (in(code, 2300, 2399))
        return 91;
    if (in(code, 5000, 5999))
        return 85;
    if (in(code, 9000, 9999))
        return 89;
    return 81;
}

char const* manager::get_snmp_base_oid() const {
    // The literals join into one constant string; for the maker's brand the result is
    // ".1.3.6.1.4.1.53864.1.5".
    if (factory_.brand == oem_brand)
        return ".1.3.6.1.4.1." QV_OEM_ENTERPRISE ".1.200";
    return ".1.3.6.1.4.1." QV_MAKER_ENTERPRISE ".1.5";
}

void manager::get_default_ip_configuration(std::uint32_t& address, std::uint32_t& gateway,
                                           std::uint32_t& range_start,
                                           std::uint32_t& range_end) const {
    // In both sets the range leaves out the unit's own address and the gateway: 210 to 240 avoids
    // 200 and 1. Keep it so when changing a number, or a range address could collide with one of
    // them.
    if (factory_.brand == oem_brand) {
        address = ip(192, 168, 2, 200);
        gateway = ip(192, 168, 2, 1);
        range_start = ip(192, 168, 2, 210);
        range_end = ip(192, 168, 2, 240);
    } else {
        address = ip(10, 10, 10, 10);
        gateway = ip(10, 10, 10, 1);
        range_start = ip(10, 10, 10, 100);
        range_end = ip(10, 10, 10, 200);
    }
}

// The pointer leads into a member string, so it must not be used after the manager is gone.
char const* manager::get_snmp_ro_community() const { return snmp_ro_community_.c_str(); }

char const* manager::get_snmp_rw_community() const { return snmp_rw_community_.c_str(); }

// Both digests are loaded whatever the brand; the choice is made at each call.
char const* manager::get_admin_passwd() const {
    return (factory_.brand == oem_brand ? admin_digest_oem_ : admin_digest_).c_str();
}

}  // namespace qv::zel::branding
