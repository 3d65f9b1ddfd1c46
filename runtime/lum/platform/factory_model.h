// Host build only: the model of the factory-data driver behind
// "/dev/zelconf" that board_request() answers from.
//
// The model answers the two requests of the driver: read one factory
// value (0xC02F7F01, a 47-byte record: id, found, value) and the
// boot-loader version (0x402F8001, 47 bytes of text).  It is loaded on
// first use from the file named by LUM_FACTORY_DATA, else default_file;
// with no such file the driver is absent and opening it fails.  Tests
// replace values, make the device fail to open or a request fail.
//
// File format, one value a line ('#' starts a comment):
//     platform = 2            numbers: decimal or 0x hexadecimal
//     product-code = 2000     also variant, brand, module-id, flags, value42
//     serial-number = QV0001  the text to the end of the line
//     mac0 = 00:50:c2:00:00:01   MAC address n is mac<n>
//     bootloader = B233       the boot-loader's version text
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lum::platform::factory_model {

inline constexpr char const* default_file = "/etc/factory-data";
// Request numbers and record size of the driver.
inline constexpr unsigned long read_value_request = 0xC02F7F01;
inline constexpr unsigned long bootloader_request = 0x402F8001;
inline constexpr std::size_t record_size = 47;
// fail_request() with this id fails the boot-loader query.
inline constexpr std::uint32_t bootloader_query = 0xFFFFFFFF;

// Replaces the model by a file's values; false (and no driver) when the
// file cannot be read.
bool load(std::string const& path);
// Forgets the model and every failure: the next request loads the file.
void use_file();
// A driver that knows no value and answers an empty boot-loader text.
void clear();

void set_number(std::uint32_t id, std::uint32_t value);
// Raw value bytes (at most 39; a text without its zero byte).
void set_bytes(std::uint32_t id, std::string const& bytes);
// A whole 47-byte answer as the driver writes it (id, found, value),
// kept under its id and answered byte for byte.
void set_record(unsigned char const* record);
void erase(std::uint32_t id);
// The boot-loader answer, at most 47 bytes (the rest zero).
void set_bootloader(std::string const& bytes);

// What the driver would answer, for the other models of the simulated
// board: a number value (false when the driver lacks it) and the
// boot loader's text.
bool number(std::uint32_t id, std::uint32_t& value);
std::string bootloader();

void fail_open(bool fails);
void fail_request(std::uint32_t id);
void clear_failures();

struct request {
    unsigned long number;
    std::string bytes;   // the caller's buffer as it came in
};
// Requests seen since the last load/clear, and how often the device was
// opened.
std::vector<request> requests();
std::size_t opens();

}  // namespace lum::platform::factory_model
