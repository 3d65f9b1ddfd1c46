// Reading the fields of a short-message PDU (3GPP TS 23.040): the
// hexadecimal text to bytes, then a cursor that refuses every field that
// would run past its end.  Shared by the message and status-report parsers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::zel::SMS::pdu {

// The bytes of a hexadecimal text, two digits a byte (either case); false
// for an odd length or a pair that is not two hexadecimal digits.
bool hex_to_bytes(std::string const& text, std::vector<std::uint8_t>& bytes);

// How a time stamp shows its semi-octets.
enum class time_digits {
    decimal,       // each semi-octet plus '0', as the message listing shows it
    hexadecimal,   // each semi-octet as a hexadecimal digit
};

class reader {
public:
    // Reads from bytes, but never at or past `limit` (or their end).
    reader(std::vector<std::uint8_t> const& bytes, std::size_t limit);
    explicit reader(std::vector<std::uint8_t> const& bytes);

    bool take(std::uint8_t& byte);
    bool skip(std::size_t count);
    // An address field: length in semi-octets, type of address, digits;
    // alphanumeric addresses are GSM 7-bit text, international ones start
    // with '+'.
    bool take_address(std::string& address, std::uint8_t& type);
    // Seven semi-octet pairs as "yy/mm/dd,hh:mm:ss+zz", low semi-octet
    // first in each byte; the sign bit of the zone is left as it is.
    bool take_time_stamp(std::string& stamp, time_digits digits);
    // `count` packed septets as UTF-8 text.
    bool take_septets(std::size_t count, std::string& text);
    // The bytes left, as they are.
    std::string rest();

private:
    std::size_t left() const { return end_ - position_; }

    std::vector<std::uint8_t> const& bytes_;
    std::size_t position_ = 0;   // next byte to read
    std::size_t end_;            // first byte that may not be read
};

}  // namespace qv::zel::SMS::pdu
