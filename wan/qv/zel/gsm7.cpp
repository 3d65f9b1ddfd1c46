/*
 * Converts between UTF-8 and unpacked GSM 7-bit codes. Decoding takes one code at a time and
 * remembers an escape until the next code arrives. Encoding first rejects a text cut off in its
 * last character, then replaces invalid sequences, and looks each code point up in a sorted table
 * derived from the two decoding tables, so both directions stay in agreement.
 */
#include "qv/zel/gsm7.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iostream>
#include <iterator>
#include <utility>

#include <utf8.h>

#include "qv/reporters.h"

namespace qv::zel::GSM7 {

namespace {

constexpr unsigned code_mask = 0x7F;
constexpr unsigned no_code = 0;   // in the default table: the escape's place

// The default alphabet by code.  0x09 is the small c with cedilla; the
// capital has no code.
constexpr std::array<char32_t, 128> default_alphabet = {
    U'@',    U'\u00A3', U'$',      U'\u00A5', U'\u00E8', U'\u00E9', U'\u00F9', U'\u00EC',
    U'\u00F2', U'\u00E7', U'\n',   U'\u00D8', U'\u00F8', U'\r',     U'\u00C5', U'\u00E5',
    U'\u0394', U'_',    U'\u03A6', U'\u0393', U'\u039B', U'\u03A9', U'\u03A0', U'\u03A8',
    U'\u03A3', U'\u0398', U'\u039E', no_code,  U'\u00C6', U'\u00E6', U'\u00DF', U'\u00C9',
    U' ',    U'!',      U'"',      U'#',      U'\u00A4', U'%',      U'&',      U'\'',
    U'(',    U')',      U'*',      U'+',      U',',      U'-',      U'.',      U'/',
    U'0',    U'1',      U'2',      U'3',      U'4',      U'5',      U'6',      U'7',
    U'8',    U'9',      U':',      U';',      U'<',      U'=',      U'>',      U'?',
    U'\u00A1', U'A',    U'B',      U'C',      U'D',      U'E',      U'F',      U'G',
    U'H',    U'I',      U'J',      U'K',      U'L',      U'M',      U'N',      U'O',
    U'P',    U'Q',      U'R',      U'S',      U'T',      U'U',      U'V',      U'W',
    U'X',    U'Y',      U'Z',      U'\u00C4', U'\u00D6', U'\u00D1', U'\u00DC', U'\u00A7',
    U'\u00BF', U'a',    U'b',      U'c',      U'd',      U'e',      U'f',      U'g',
    U'h',    U'i',      U'j',      U'k',      U'l',      U'm',      U'n',      U'o',
    U'p',    U'q',      U'r',      U's',      U't',      U'u',      U'v',      U'w',
    U'x',    U'y',      U'z',      U'\u00E4', U'\u00F6', U'\u00F1', U'\u00FC', U'\u00E0',
};

struct extension {
    unsigned char code;
    char32_t character;
};

// The single-shift table: every other code after the escape is unknown.
constexpr std::array<extension, 10> extension_table = {{
    {0x0A, U'\f'}, {0x14, U'^'}, {0x28, U'{'}, {0x29, U'}'}, {0x2F, U'\\'},
    {0x3C, U'['},  {0x3D, U'~'}, {0x3E, U']'}, {0x40, U'|'}, {0x65, U'\u20AC'},
}};

// A linear search is enough for ten entries; a code not listed gives '?'.
char32_t extension_character(unsigned char code) {
    for (auto const& e : extension_table)
        if (e.code == code)
            return e.character;
    return unknown_code;
}

// The encoder: the exact inverse of both tables, sorted by code point.
struct encoding {
    char32_t character;
    bool escaped;
    unsigned char code;
    bool operator<(encoding const& other) const { return character < other.character; }
};

// The escape's place is skipped, as its 0 is only a filler and would otherwise make code point 0
// encodable. That leaves 127 default entries plus 10 escaped ones.
std::vector<encoding> build_encodings() {
    std::vector<encoding> all;
    for (unsigned code = 0; code < default_alphabet.size(); ++code)
        if (code != escape_code)
            all.push_back({default_alphabet[code], false, static_cast<unsigned char>(code)});
    for (auto const& e : extension_table)
        all.push_back({e.character, true, e.code});
    // MapUTF32ToGSM7 does a binary search, which needs this order.
    std::sort(all.begin(), all.end());
    return all;
}

std::vector<encoding> const& encodings() {
    // Built on first use and then shared; the language guarantees that a local static is
    // initialised once, even with several threads.
    static std::vector<encoding> const table = build_encodings();
    return table;
}

bool is_trail(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// utfcpp repairs a text that ends inside a character; here that end is an
// error, as a modem text cut short must not be sent as if it were whole.
// Raises utfcpp's not_enough_room when the last sequence is cut off.
void check_last_character(char const* text, char const* end) {
    constexpr int longest_sequence = 4;
    char const* lead = end;
    // Steps back over trail bytes to the lead byte of the last sequence. For "a" followed by E2 82
    // it passes 82 and stops at E2, and decoding from there finds the third byte missing.
    for (int i = 0; i < longest_sequence && lead != text; ++i) {
        --lead;
        if (!is_trail(*lead))
            break;
    }
    // An empty text, or one ending in trail bytes without a lead, is not a cut-off character;
    // replace_invalid deals with the latter.
    if (lead == end || is_trail(*lead))
        return;
    try {
        // Only the exception matters, not the decoded value: not_enough_room passes through to
        // MapUTF8ToGSM7.
        utf8::next(lead, end);
    } catch (utf8::invalid_utf8 const&) {
        // an invalid last sequence is only replaced
    }
}

}  // namespace

void GSM7ToUTF8Builder::MapCharacter(unsigned char code) {
    if (code > code_mask) {
        ::qv::__qv_assert_failed(__FILE__, __LINE__, "MapCharacter");
        // Keeps the index within the 128 entries; 0x9B, for example, is then handled as 0x1B, the
        // escape.
        code &= code_mask;
    }
    char32_t character;
    if (escape_pending_) {
        // Cleared before the lookup, so an escape covers exactly one code: 0x1B 0x65 gives the
        // euro sign, and a second 0x1B straight after the first gives '?' rather than arming
        // again.
        escape_pending_ = false;
        character = extension_character(code);
    } else if (code == escape_code) {
        escape_pending_ = true;
        return;
    } else {
        character = default_alphabet[code];
    }
    utf8::append(character, std::back_inserter(text_));
}

void GSM7ToUTF8Builder::GetUTF8(std::string& text) {
    if (escape_pending_) {
        escape_pending_ = false;
        text_ += static_cast<char>(unknown_code);
    }
    text = std::move(text_);
    // A moved-from string has unspecified contents, so it is cleared explicitly for the next text.
    text_.clear();
}

bool MapUTF32ToGSM7(unsigned code_point, std::vector<unsigned char>& codes) {
    auto const& table = encodings();
    // Only the character takes part in the ordering; the other two members of the key are fillers.
    encoding const key{static_cast<char32_t>(code_point), false, 0};
    auto found = std::lower_bound(table.begin(), table.end(), key);
    if (found == table.end() || found->character != key.character) {
        codes.push_back(unknown_code);
        return false;
    }
    // An extension character takes two codes: '{' becomes 0x1B 0x28.
    if (found->escaped)
        codes.push_back(escape_code);
    codes.push_back(found->code);
    return true;
}

bool MapUTF8ToGSM7(std::string const& who, char const* text, unsigned length,
                   std::vector<unsigned char>& codes) {
    codes.clear();
    // Only a first estimate: '{' is one byte of text but two codes, so the vector may still grow.
    codes.reserve(length);
    try {
        char const* end = text + length;
        // Must see the original text, because the repair below would hide a cut-off end. It runs
        // before any code is appended, so codes is empty when it raises.
        check_last_character(text, end);
        std::string repaired;
        repaired.reserve(length);
        utf8::replace_invalid(text, end, std::back_inserter(repaired),
                              static_cast<std::uint32_t>(unknown_code));
        bool all_mapped = true;
        auto it = repaired.begin();
        while (it != repaired.end()) {
            std::uint32_t code_point = utf8::next(it, repaired.end());
            if (code_point == 0)
                break;
            // The call stands before the && so that it still runs after an earlier failure; the
            // other way round, characters after the first unmapped one would be dropped.
            all_mapped = MapUTF32ToGSM7(code_point, codes) && all_mapped;
        }
        return all_mapped;
    } catch (utf8::exception const&) {
        std::cout << who << ": unable to build SMS" << std::endl;
        return false;
    }
}

bool MapUTF8ToGSM7(std::string const& who, std::string const& text,
                   std::vector<unsigned char>& codes) {
    return MapUTF8ToGSM7(who, text.data(), static_cast<unsigned>(text.size()), codes);
}

}  // namespace qv::zel::GSM7
