/*
 * Turns hexadecimal text into bytes and walks a cursor over them, field by field. Each take or
 * skip first compares the bytes it needs with those left, then moves the cursor past them, so
 * fields must be asked for in the order they are stored. Addresses and message texts share one
 * septet unpacker, which either counts its septets or runs to a terminator. A failed call may
 * already have consumed part of a field, so callers give up at the first false.
 */
#include "qv/zel/sms/pdu_reader.h"

#include <algorithm>

#include "lum/hex_digit.h"
#include "qv/zel/gsm7.h"

namespace qv::zel::SMS::pdu {

namespace {

constexpr unsigned septet_bits = 7;
constexpr unsigned septet_mask = 0x7F;
constexpr std::size_t time_stamp_bytes = 7;

// type of address, bits 4 to 6
constexpr unsigned type_of_number_shift = 4;
constexpr unsigned type_of_number_mask = 0x07;
constexpr unsigned international_number = 1;
constexpr unsigned alphanumeric_address = 5;


// Unpacks septets from the least significant bit of each byte: after every
// seventh byte the carried bits are an eighth septet of their own.  With
// no count it stops at a septet 0 or the end of the bytes.
void unpack_septets(std::uint8_t const* data, std::size_t size, std::size_t const* count,
                    std::string& text) {
    GSM7::GSM7ToUTF8Builder builder;
    std::size_t produced = 0;
    unsigned carry = 0;        // bits carried from earlier bytes
    unsigned carried = 0;      // how many
    auto emit = [&](unsigned septet) {
        // With a count, a septet 0 is an ordinary character, and the count alone drops the padding
        // bits at the end.
        if (count ? produced == *count : septet == 0)
            return false;
        builder.MapCharacter(static_cast<unsigned char>(septet));
        ++produced;
        return true;
    };
    for (std::size_t i = 0; i < size; ++i) {
        // The carried bits are the low end of the septet and the new byte supplies the rest. For
        // E8 32, the first byte gives 0x68 ('h') and carries 1; then (0x32 << 1 | 1) & 0x7F is
        // 0x65 ('e').
        if (!emit(((data[i] << carried) | carry) & septet_mask))
            break;
        carry = data[i] >> (septet_bits - carried);
        if (++carried == septet_bits) {
            if (!emit(carry))
                break;
            carry = 0;
            carried = 0;
        }
    }
    builder.GetUTF8(text);
}

char semi_octet_digit(unsigned value, time_digits digits) {
    if (digits == time_digits::hexadecimal)
        return "0123456789abcdef"[value];
    // A decimal semi-octet above 9 is not refused: 10 comes out as ':', the character after '9'.
    return static_cast<char>('0' + value);
}

// The table ends at value 14, so the caller must filter out address_filler before calling.
char address_digit(unsigned value) { return "0123456789*#abc"[value]; }
constexpr unsigned address_filler = 0x0F;

}  // namespace

bool hex_to_bytes(std::string const& text, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    if (text.size() % 2 != 0)
        return false;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = lum::hex_digit_value(text[i]);
        int low = lum::hex_digit_value(text[i + 1]);
        // On failure bytes keeps the pairs converted so far, so a caller must not use it after
        // false.
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return true;
}

// Only a reference to bytes is kept, so the vector must outlive the reader and keep its size.
// Clamping the limit keeps end_ inside the vector even if the caller claims more.
reader::reader(std::vector<std::uint8_t> const& bytes, std::size_t limit)
    : bytes_(bytes), end_(std::min(limit, bytes.size())) {}

reader::reader(std::vector<std::uint8_t> const& bytes) : reader(bytes, bytes.size()) {}

bool reader::take(std::uint8_t& byte) {
    if (left() < 1)
        return false;
    byte = bytes_[position_++];
    return true;
}

bool reader::skip(std::size_t count) {
    // Comparing with what is left, rather than adding to position_ first, cannot overflow and
    // keeps position_ at or below end_, which left() needs for its unsigned subtraction.
    if (left() < count)
        return false;
    position_ += count;
    return true;
}

bool reader::take_address(std::string& address, std::uint8_t& type) {
    std::uint8_t digits, type_byte;
    if (!take(digits) || !take(type_byte))
        return false;
    // The length counts semi-octets, not bytes, so an odd one rounds up: 11 digits take 6 bytes.
    std::size_t size = (digits + 1u) / 2;
    if (left() < size)
        return false;
    std::uint8_t const* data = bytes_.data() + position_;
    unsigned number_type = (type_byte >> type_of_number_shift) & type_of_number_mask;
    address.clear();
    if (number_type == alphanumeric_address) {
        unpack_septets(data, size, nullptr, address);
    } else {
        if (number_type == international_number)
            address += '+';
        for (unsigned i = 0; i < digits; ++i) {
            // Even positions are the low half of a byte, odd ones the high half: 0x21 reads as
            // "12".
            unsigned value = i % 2 == 0 ? data[i / 2] & 0x0F : data[i / 2] >> 4;
            if (value != address_filler)
                address += address_digit(value);
        }
    }
    position_ += size;
    type = type_byte;
    return true;
}

bool reader::take_time_stamp(std::string& stamp, time_digits digits) {
    if (left() < time_stamp_bytes)
        return false;
    // One separator goes before each byte but the first, so six serve seven bytes. Bytes 42 10 13
    // start the stamp as "24/01/31".
    static constexpr char separators[] = "//,::+";
    std::string out;
    for (std::size_t i = 0; i < time_stamp_bytes; ++i) {
        std::uint8_t byte = bytes_[position_ + i];
        if (i > 0)
            out += separators[i - 1];
        out += semi_octet_digit(byte & 0x0F, digits);
        out += semi_octet_digit(byte >> 4, digits);
    }
    position_ += time_stamp_bytes;
    stamp = std::move(out);
    return true;
}

bool reader::take_septets(std::size_t count, std::string& text) {
    // Rounds the bits up to whole bytes: 10 septets are 70 bits, hence 9 bytes.
    std::size_t size = (count * septet_bits + 7) / 8;
    if (left() < size)
        return false;
    unpack_septets(bytes_.data() + position_, size, &count, text);
    position_ += size;
    return true;
}

std::string reader::rest() {
    std::string out(bytes_.begin() + position_, bytes_.begin() + end_);
    position_ = end_;
    return out;
}

}  // namespace qv::zel::SMS::pdu
