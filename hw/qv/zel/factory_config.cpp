/*
 * Fetches factory values by exchanging 47-byte records with the board driver: the id goes in, and
 * a found mark and the value come back in the same buffer. Parser's constructor sets defaults and
 * then loads the fields through ReadConfig, while MAC addresses are asked for at each call. A
 * failed request and an absent value are kept apart, because an absent value is normal and leaves
 * the default standing.
 */
#include "qv/zel/factory_config.h"

#include <linux/ioctl.h>

#include <array>
#include <cstdio>
#include <iostream>

#include "lum/bytes.h"
#include "lum/platform/platform.h"

namespace qv::zel::FactoryConfig {

namespace {

using lum::bytes::get_le32;
using lum::bytes::put_le32;

char const device[] = "/dev/zelconf";

// The driver's records are packed and little-endian: they are built and
// read byte by byte, never through a struct.
constexpr std::size_t record_size = 47;
constexpr std::size_t id_offset = 0;
constexpr std::size_t found_offset = 4;
constexpr std::size_t value_offset = 8;
constexpr std::size_t value_size = 39;
// The asserts hold the layout together without gaps: id in bytes 0 to 3, found mark in 4 to 7,
// value in 8 to 46.
static_assert(id_offset + 4 == found_offset && found_offset + 4 == value_offset);
static_assert(value_offset + value_size == record_size);
// The boot-loader answer is text in the first 8 bytes of a 47-byte buffer.
constexpr std::size_t bootloader_text_size = 8;

using record = std::array<unsigned char, record_size>;

// The array type puts the record size into the request number: 47 is the 2F in 0xC02F7F01.
// Changing the size or the direction macro changes the number, and the asserts below then stop the
// build.
constexpr unsigned long read_value_request = _IOWR(0x7F, 1, char[record_size]);
constexpr unsigned long bootloader_request = _IOW(0x80, 1, char[record_size]);
static_assert(read_value_request == 0xC02F7F01);
static_assert(bootloader_request == 0x402F8001);

void report(char const* text) { std::cout << "FactoryConfig" << text << std::endl; }

// One request; prints the failure.  Each request opens its own
// descriptor, so any thread may ask at any time.
bool request(unsigned long number, record& buffer) {
    switch (lum::platform::board_request(device, number, buffer.data(), buffer.size())) {
    case lum::platform::request_status::done:
        return true;
    case lum::platform::request_status::open_failed:
        report(": Failed to open config device");
        return false;
    case lum::platform::request_status::request_failed:
        report(": ioctl failed");
        return false;
    }
    return false;
}

// Reads value `id`; false when the device failed.
bool read_value(std::uint32_t id, record& answer) {
    // Clearing the record also clears the found mark, so an answer the driver did not fill in
    // counts as absent.
    answer.fill(0);
    put_le32(answer.data() + id_offset, id);
    return request(read_value_request, answer);
}

bool found(record const& answer) { return get_le32(answer.data() + found_offset) == 1; }

}  // namespace

bool ReadUINT32Value(std::uint32_t id, std::uint32_t& value) {
    record answer;
    if (!read_value(id, answer))
        return false;
    // An absent value is still a success; the caller's variable simply keeps its default.
    if (found(answer))
        value = get_le32(answer.data() + value_offset);
    return true;
}

Parser::Parser()
    : platform(0),
      product_code(1000),
      variant(0),
      flags(0),
      module_id(0),
      brand(0),
      value42(0),
      serial_number("N/A"),
      bootloader_major(0),
      bootloader_minor(0) {
    ReadConfig();
}

bool Parser::ReadConfig() {
    // The module is read into a local and stored only after the range check at the end, so an
    // invalid one never reaches module_id.
    std::uint32_t module = module_id;
    if (!ReadUINT32Value(platform_id, platform) ||
        !ReadUINT32Value(product_code_id, product_code) ||
        !ReadUINT32Value(variant_id, variant) || !ReadUINT32Value(flags_id, flags) ||
        !ReadUINT32Value(module_id_id, module) || !ReadUINT32Value(brand_id, brand) ||
        !ReadUINT32Value(value42_id, value42))
        return false;

    record answer;
    if (!read_value(serial_number_id, answer))
        return false;
    unsigned char const* value = answer.data() + value_offset;
    // A first byte of 0xFF counts as no serial number and keeps the text set before, "N/A" at
    // first.
    if (found(answer) && value[0] != 0xFF) {
        std::string serial;
        // Takes at most 31 characters, although the value field has room for 39.
        for (std::size_t i = 0; i < value_size && serial.size() < 31; ++i) {
            unsigned char c = value[i];
            if (c < 0x20 || c > 0x7E)   // also ends at 0x00 and 0xFF
                break;
            serial += static_cast<char>(c);
        }
        serial_number = serial;
    }

    // The buffer still holds the serial number's answer and must be cleared before it is used
    // again.
    answer.fill(0);
    if (!request(bootloader_request, answer))
        return false;
    std::string text;
    for (std::size_t i = 0; i < bootloader_text_size && answer[i] != 0; ++i)
        text += static_cast<char>(answer[i]);
    // Text that does not start with 'B' counts as version 1.00. Otherwise the digits after it form
    // one number: "B233" gives 233, hence major 2 and minor 33. At most seven digits fit, so the
    // number cannot overflow.
    if (text.empty() || text[0] != 'B') {
        bootloader_major = 1;
        bootloader_minor = 0;
    } else {
        std::uint32_t number = 0;
        for (std::size_t i = 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            number = number * 10 + static_cast<std::uint32_t>(text[i] - '0');
        bootloader_major = number / 100;
        bootloader_minor = number % 100;
    }

    // Checked last, so on this failure the other fields already hold their new values.
    if (module >= 11) {
        std::cout << "FactoryConfig: Invalid Module ID specified - " << module << std::endl;
        return false;
    }
    module_id = module;
    return true;
}

bool Parser::ReadMacAddress(unsigned n, unsigned char* mac) const {
    record answer;
    // Here an absent value is a failure, unlike in ReadUINT32Value. Keep n below 20, since value
    // 20 + 20 is the module id.
    if (!read_value(mac_address_base_id + n, answer) || !found(answer))
        return false;
    for (int i = 0; i < 6; ++i)
        mac[i] = answer[value_offset + i];
    return true;
}

std::string Parser::BootloaderVersion() const {
    char text[32];
    // The minor number is padded to two digits to match the split by 100: 2 and 5 print as "2.05".
    std::snprintf(text, sizeof text, "%d.%02d", static_cast<int>(bootloader_major),
                  static_cast<int>(bootloader_minor));
    return text;
}

bool Parser::IsBootloaderNewerThan(std::uint32_t major, std::uint32_t minor) const {
    // Major 0 is what the constructor leaves when the version could not be read. With 2.33 loaded,
    // the answer is true for 2.32 and 1.99, but false for 2.33 itself.
    if (bootloader_major == 0)
        return false;
    if (bootloader_major != major)
        return bootloader_major > major;
    return bootloader_minor > minor;
}

}  // namespace qv::zel::FactoryConfig
