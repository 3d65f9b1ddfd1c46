// The GSM 7-bit default alphabet of short messages (3GPP TS 23.038) with
// its single-shift extension table, to and from UTF-8.  Codes are one per
// byte, not packed.
#pragma once

#include <string>
#include <vector>

namespace qv::zel::GSM7 {

// The escape to the extension table.
constexpr unsigned char escape_code = 0x1B;
// What stands for a character that has no code, in both directions.
constexpr unsigned char unknown_code = '?';

// Decodes GSM codes one at a time into UTF-8 text.
class GSM7ToUTF8Builder {
public:
    GSM7ToUTF8Builder() = default;
    ~GSM7ToUTF8Builder() = default;

    // Appends the character of one code; the escape code only arms the
    // extension table for the next code.  Codes above 0x7F are reported
    // and read as their low seven bits.
    void MapCharacter(unsigned char code);
    // Sets text to what was built (a pending escape ends as '?') and
    // empties the builder for the next text.
    void GetUTF8(std::string& text);

private:
    std::string text_;            // UTF-8 built so far
    bool escape_pending_ = false; // the last code was the escape
};

// Appends the code of one code point, or the escape and its extension
// code; appends '?' and answers false when it has none.
bool MapUTF32ToGSM7(unsigned code_point, std::vector<unsigned char>& codes);

// Replaces codes with the codes of a UTF-8 text, up to its end or a code
// point 0.  Invalid sequences become '?' (answer unaffected); a character
// without a code becomes '?' and makes the answer false.  A text cut off
// inside its last character prints "<who>: unable to build SMS" and
// answers false.
bool MapUTF8ToGSM7(std::string const& who, char const* text, unsigned length,
                   std::vector<unsigned char>& codes);
bool MapUTF8ToGSM7(std::string const& who, std::string const& text,
                   std::vector<unsigned char>& codes);

}  // namespace qv::zel::GSM7
