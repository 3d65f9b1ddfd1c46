/*
 * Reads single bytes by address from an Intel HEX text file, holding one parsed record at a time.
 * Init opens the file, SetReadAddress rewinds and finds the record with the address, and ReadByte
 * then steps through consecutive addresses. ReadByte searches only forward from the current file
 * position, so going back needs SetReadAddress. A bad record ends the search and is remembered in
 * corrupt_ for Check.
 */
#include "qv/zel/utils/intel_hex.h"

#include "lum/hex_digit.h"
#include "qv/reporters.h"

namespace qv::zel::utils::intel_hex {

namespace {

constexpr std::uint32_t end_of_file_record = 1;
constexpr int line_buffer = 128;   // longer lines are read in pieces


// The number in text[at, at + count); false when a character is no
// hexadecimal digit.
bool hex(std::string const& text, std::size_t at, std::size_t count, std::uint32_t& value) {
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        // Running past the end of the text counts as a bad digit, so callers need no length check
        // of their own.
        int d = i < text.size() ? lum::hex_digit_value(text[i]) : -1;
        if (d < 0)
            return false;
        value = value * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
}

bool blank(std::string const& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

bool IntelHexLine::ValidateLine(std::string const& text) const {
    std::uint32_t count;
    if (!hex(text, 1, 2, count))
        return false;
    // The 8 covers two digits of count, four of offset and two of type; data adds two per byte.
    // One data byte gives 10, and the line needs 13 characters with its start character and
    // checksum.
    std::size_t fields = 2 * count + 8;   // count, offset, type and data
    if (text.size() < 1 + fields + 2)
        return false;
    std::uint32_t sum = 0, byte;
    // The loop runs one pair beyond the fields to take in the checksum, which brings the low byte
    // of the sum to 0. In ":0100000041BE" the sum is 01 + 41 + BE = 100 hexadecimal.
    for (std::size_t i = 1; i <= fields + 1; i += 2) {
        if (!hex(text, i, 2, byte))
            return false;
        sum += byte;
    }
    return (sum & 0xFF) == 0;
}

bool IntelHexLine::ParseLine(std::string const& text) {
    if (!ValidateLine(text))
        return false;
    std::uint32_t count, offset, record_type;
    // These results can be ignored because ValidateLine has already read the same digits.
    hex(text, 1, 2, count);
    hex(text, 3, 4, offset);
    hex(text, 7, 2, record_type);
    // Tested before the members are set, so a refused line leaves the previous record whole.
    if (record_type >= 6)
        return false;
    length = static_cast<std::uint8_t>(count);
    address = offset;
    data = text.substr(9, 2 * count);
    type = record_type;
    return true;
}

bool IntelHexLine::ContainsByteAddress(std::uint32_t byte_address) const {
    // A record of length 0 contains no address.
    return address <= byte_address && byte_address < address + length;
}

bool IntelHexLine::ReadByteAddress(std::uint32_t byte_address, std::uint8_t& byte) const {
    if (!ContainsByteAddress(byte_address))
        return false;
    std::uint32_t v;
    // Two digits stand for each byte: in a record at 0x10, address 0x12 is read from data position
    // 4.
    if (!hex(data, 2 * (byte_address - address), 2, v))
        return false;
    byte = static_cast<std::uint8_t>(v);
    return true;
}

bool IntelHexFileManager::Init(std::string const& path) {
    if (file_) {
        qv::__qv_assert_failed("../utils-intel-hex", 179, "Init");
        // Closes the earlier file, whose handle the fopen below would otherwise overwrite.
        Close();
    }
    file_ = std::fopen(path.c_str(), "re");
    line_ = IntelHexLine();
    return file_ != nullptr;
}

void IntelHexFileManager::Close() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

bool IntelHexFileManager::SetReadAddress(std::uint32_t address) {
    // Rewinding lets the search find records that lie before the current one.
    if (!file_ || std::fseek(file_, 0, SEEK_SET) != 0)
        return false;
    line_ = IntelHexLine();
    corrupt_ = false;
    return SearchForAddress(address);
}

bool IntelHexFileManager::SearchForAddress(std::uint32_t address) {
    char buffer[line_buffer];
    while (file_ && std::fgets(buffer, sizeof buffer, file_)) {
        std::string text(buffer);
        if (blank(text))
            continue;
        if (!line_.ParseLine(text)) {
            corrupt_ = true;
            break;
        }
        if (line_.type == end_of_file_record)
            break;
        if (line_.ContainsByteAddress(address)) {
            read_address_ = address;
            return true;
        }
    }
    // After a miss no record is current and the address is back at 0, so SetReadAddress has to be
    // called before reading on.
    line_ = IntelHexLine();
    read_address_ = 0;
    return false;
}

bool IntelHexFileManager::ReadByte(std::uint8_t& byte) {
    // The next record is fetched only when the address leaves the current one: after 0x10 and 0x11
    // of a two-byte record, 0x12 starts a search.
    if (!line_.ContainsByteAddress(read_address_) && !SearchForAddress(read_address_))
        return false;
    if (!line_.ReadByteAddress(read_address_, byte))
        return false;
    ++read_address_;
    return true;
}

// Offsets have four digits, so no record reaches the address used here. The walk ends at the
// end-of-file record or the first bad line and loses the read position.
bool IntelHexFileManager::Check() {
    // no record holds this address: the search reads to the end
    SetReadAddress(0xFFFFFFFFu);
    // fgets answers null for a read error as well as at the end, and ferror tells them apart.
    return file_ && !corrupt_ && !std::ferror(file_);
}

}  // namespace qv::zel::utils::intel_hex
