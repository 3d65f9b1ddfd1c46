// What the unit is called and the defaults that go with the name, for
// both brands the units are sold under.  Every answer follows from the
// factory data's product code, variant and brand (and module, for the
// model name); the admin password's factory default and the SNMP agent's
// default communities come from settings.
#pragma once

#include <cstdint>
#include <string>

#include "qv/zel/factory_config.h"

namespace qv::zel::branding {

// The settings of a production, one line each:
//     admin-digest = <32 lower-case hex digits>   factory-default admin
//     admin-digest-oem = <32 lower-case hex digits>   password digests (md5 of
//                                                 "admin:<realm>:<password>"),
//                                                 the maker's and the OEM brand
//     snmp-ro-community = <word>                  the SNMP agent's default
//     snmp-rw-community = <word>                  communities; empty: none
// A missing file or key, or a value that is not of its kind, keeps the
// built-in default.
inline constexpr char const* settings_file = "/etc/branding.conf";
inline constexpr char const* default_admin_digest = "e1c8a0f5d3b79246c0e8a5f13d7b9e02";
inline constexpr char const* default_admin_digest_oem = "9d4f2b6e0a8c1357f9e2d4b6a0c8e135";
inline constexpr char const* default_snmp_ro_community = "harbow";
inline constexpr char const* default_snmp_rw_community = "mendolk";

// The product's full name from the factory data read directly (failed
// reads keep the defaults); for the start-up banner, before any parser.
char const* read_flash_product_full_name();

class manager {
public:
    // Must not outlive the parser.  Reads the admin digest setting.
    explicit manager(FactoryConfig::Parser const& parser);
    virtual ~manager() = default;

    char const* get_brand_name() const;
    char const* get_product_name() const;
    char const* get_product_full_name() const;
    char const* get_model_name() const;
    char const* get_shell_base_path() const;
    char const* get_hostname_prefix() const;
    char const* get_product_title_image() const;

    bool is_kestra_family() const;
    bool is_brevo_family() const;
    bool use_australia_sms_prefix() const;

    // Product code a firmware image must carry.
    std::uint32_t get_upgrade_product_code() const;
    char const* get_snmp_base_oid() const;
    // Host byte order.
    void get_default_ip_configuration(std::uint32_t& address, std::uint32_t& gateway,
                                      std::uint32_t& range_start, std::uint32_t& range_end) const;
    // Factory-default digest of the admin password for the unit's brand.
    char const* get_admin_passwd() const;
    // The SNMP agent's default communities (empty: none is added).
    char const* get_snmp_ro_community() const;
    char const* get_snmp_rw_community() const;

private:
    FactoryConfig::Parser const& factory_;
    std::string admin_digest_;       // maker's brand
    std::string admin_digest_oem_;   // brand 1
    std::string snmp_ro_community_;
    std::string snmp_rw_community_;
};

}  // namespace qv::zel::branding
