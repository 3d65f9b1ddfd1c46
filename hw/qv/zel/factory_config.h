// The unit's factory data, read from the board driver "/dev/zelconf":
// platform, product code, board variant, fitted options, WAN module,
// brand, serial number, MAC addresses and the boot loader's version.
// Read-only: nothing in the system writes factory data.
#pragma once

#include <cstdint>
#include <string>

namespace qv::zel::FactoryConfig {

// Factory value numbers.
enum value_ids : std::uint32_t {
    platform_id = 1,
    variant_id = 2,
    product_code_id = 3,
    brand_id = 5,
    serial_number_id = 10,
    mac_address_base_id = 20,   // MAC address n is value 20 + n
    module_id_id = 40,
    flags_id = 41,
    value42_id = 42,
};

// Option bits of `flags`.
inline constexpr std::uint32_t flag_temperature_sensor = 0x10000;
inline constexpr std::uint32_t flag_power_controller = 0x40000;
inline constexpr std::uint32_t flag_rtc = 0x80000;
inline constexpr std::uint32_t flag_wan_port = 0x1000000;   // the wired WAN port (eth1)

// Reads value `id` as an unsigned 32-bit number.  False only when the
// device cannot be opened or the request fails (a line says which); an
// absent value answers true and leaves `value` as it was.
bool ReadUINT32Value(std::uint32_t id, std::uint32_t& value);

class Parser {
public:
    // Sets the defaults, then reads once (the result is not kept: a caller
    // that must know runs ReadConfig again).
    Parser();

    // Reads every value; false on the first failure, with the fields read
    // before it updated and the rest as they were.
    bool ReadConfig();

    // MAC address n into 6 bytes; false (output untouched) when the
    // device fails or the unit has no such address.
    bool ReadMacAddress(unsigned n, unsigned char* mac) const;

    // "%d.%02d": "2.33".
    std::string BootloaderVersion() const;
    // Strictly newer than major.minor; false when no version is known.
    bool IsBootloaderNewerThan(std::uint32_t major, std::uint32_t minor) const;

    std::uint32_t platform;       // 2 is the only platform the boards know
    std::uint32_t product_code;   // its range is the family, its value the board revision
    std::uint32_t variant;        // board variant within the product code
    std::uint32_t flags;          // fitted options (flag_*)
    std::uint32_t module_id;      // WAN module: 0 none, 9 DSL, 1-8 and 10 radio
    std::uint32_t brand;          // 1: the OEM brand
    std::uint32_t value42;        // kept, not interpreted
    std::string serial_number;    // "N/A" when the unit has none
    std::uint32_t bootloader_major;
    std::uint32_t bootloader_minor;
};

}  // namespace qv::zel::FactoryConfig
