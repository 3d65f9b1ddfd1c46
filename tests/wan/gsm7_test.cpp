// The GSM 7-bit alphabet against its published table, the choices made
// where the table leaves room, and UTF-8 repair through utfcpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/zel/gsm7.h"
#include "support/checks.h"

using qv::zel::GSM7::GSM7ToUTF8Builder;
using qv::zel::GSM7::MapUTF32ToGSM7;
using qv::zel::GSM7::MapUTF8ToGSM7;
using codes = std::vector<unsigned char>;

namespace {

// 3GPP TS 23.038's default alphabet in code order, as UTF-8; the escape
// (0x1B) stands as a space here and is skipped.
char const default_alphabet[] =
    "@£$¥èéùìòç\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞ ÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?"
    "¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà";

// One entry of the extension alphabet: the code that follows the escape, and the character the
// pair stands for, as UTF-8.
struct extension_row {
    unsigned char code;
    char const* character;
};
// Read in both directions by the first test; the next one takes each code absent here as
// undefined, so a missing row fails there.
extension_row const extension_table[] = {
    {0x0A, "\f"}, {0x14, "^"}, {0x28, "{"}, {0x29, "}"}, {0x2F, "\\"},
    {0x3C, "["},  {0x3D, "~"}, {0x3E, "]"}, {0x40, "|"}, {0x65, "€"},
};

// The characters of a UTF-8 text, one string each.
std::vector<std::string> characters(std::string const& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char lead = text[i];
        // The lead byte alone gives the length, so the text must be valid UTF-8: "€" starts with
        // 0xE2, which is below 0xF0, and takes three bytes. The lead is unsigned because a signed
        // char would make bytes from 0x80 up negative and count them as one-byte characters.
        std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

// Each call uses a fresh builder, so an escape left pending by one input cannot change the next.
std::string decode(codes const& in) {
    GSM7ToUTF8Builder builder;
    for (unsigned char c : in)
        builder.MapCharacter(c);
    std::string text;
    builder.GetUTF8(text);
    return text;
}

// Expects exactly one valid UTF-8 character; an empty string would give 0.
unsigned code_point(std::string const& ch) {
    unsigned char lead = ch[0];
    if (ch.size() == 1)
        return lead;
    // The shift leaves the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. For "€" (E2 82 AC) the value goes 0x2, 0x82, 0x20AC.
    unsigned value = lead & (0x7F >> ch.size());
    for (std::size_t i = 1; i < ch.size(); ++i)
        value = value << 6 | (static_cast<unsigned char>(ch[i]) & 0x3F);
    return value;
}

}  // namespace

TEST(GSM7, EveryCodeDecodesToItsCharacterAndEncodesBack) {
    auto table = characters(default_alphabet);
    // Has to stop the test on failure, since the loop indexes the table by code.
    ASSERT_EQ(table.size(), 128u);
    for (unsigned code = 0; code < 128; ++code) {
        // Neither direction would match here: an escape with nothing after it decodes to "?", and
        // the space at this index encodes to 0x20.
        if (code == qv::zel::GSM7::escape_code)
            continue;
        auto c = static_cast<unsigned char>(code);
        EXPECT_EQ(decode({c}), table[code]) << "code " << code;
        // Fresh for each code, because MapUTF32ToGSM7 appends to what it is given.
        codes out;
        EXPECT_TRUE(MapUTF32ToGSM7(code_point(table[code]), out)) << "code " << code;
        EXPECT_EQ(out, codes{c}) << "code " << code;
    }
    for (auto const& row : extension_table) {
        EXPECT_EQ(decode({0x1B, row.code}), row.character) << "extension " << int(row.code);
        codes out;
        EXPECT_TRUE(MapUTF32ToGSM7(code_point(row.character), out));
        EXPECT_EQ(out, (codes{0x1B, row.code})) << "extension " << int(row.code);
    }
}

// Every code after the escape that the extension table does not define is
// '?', never the default character; a pending escape at the end too.
TEST(GSM7, UndefinedExtensionsDecodeToQuestionMarks) {
    for (unsigned code = 0; code < 128; ++code) {
        bool defined = false;
        for (auto const& row : extension_table)
            defined = defined || row.code == code;
        // The trailing 'A' shows that the undefined code uses up the escape: what follows is read
        // from the default alphabet again. The loop covers the escape code itself as well.
        if (!defined) {
            EXPECT_EQ(decode({0x1B, static_cast<unsigned char>(code), 'A'}), "?A") << code;
        }
    }
    struct row {
        int line;
        codes in;
        std::string text;
    } const rows[] = {
        {__LINE__, {0x1B, 0x65}, "€"},
        {__LINE__, {0x1B, 0x41}, "?"},
        {__LINE__, {'a', 0x1B}, "a?"},
        {__LINE__, {0x1B, 0x1B, 0x41}, "?A"},   // a second escape is not an escape
        {__LINE__, {0x1B, 0x0D}, "?"},
        {__LINE__, {0x09}, "ç"},
        {__LINE__, {0x60}, "¿"},
        {__LINE__, {}, ""},
    };
    for (auto const& r : rows)
        EXPECT_EQ(decode(r.in), r.text) << "row at line " << r.line;
}

// One character without a code makes the whole result false, yet the rest is still encoded. Each
// such character gives one '?', not one per byte: the six Cyrillic letters take twelve bytes and
// give six. A real "?" gives the same code but counts as mapped.
TEST(GSM7, EncodingIsTheExactInverse) {
    struct row {
        int line;
        std::string text;
        bool mapped;
        codes out;
    } const rows[] = {
        {__LINE__, "ç", true, {0x09}},
        {__LINE__, "Ç", false, {'?'}},
        {__LINE__, "`", false, {'?'}},
        {__LINE__, "\x7F", false, {'?'}},
        {__LINE__, "[x]", true, {0x1B, 0x3C, 0x78, 0x1B, 0x3E}},
        {__LINE__, "5€", true, {'5', 0x1B, 0x65}},
        {__LINE__, "@$_", true, {0x00, 0x02, 0x11}},
        {__LINE__, "ΔΦΓΛΩΠΨΣΘΞ", true, {0x10, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A}},
        {__LINE__, "\t", false, {'?'}},
        {__LINE__, "\f", true, {0x1B, 0x0A}},
        {__LINE__, "Привет", false, {'?', '?', '?', '?', '?', '?'}},
        {__LINE__, "a😀b", false, {'a', '?', 'b'}},
        {__LINE__, "?", true, {'?'}},
        {__LINE__, "", true, {}},
    };
    for (auto const& r : rows) {
        codes out = {0x55};   // replaced, not appended to
        EXPECT_EQ(MapUTF8ToGSM7("test", r.text, out), r.mapped) << "row at line " << r.line;
        EXPECT_EQ(out, r.out) << "row at line " << r.line;
    }
    // The single-character call keeps the 'x' already there, and adds '?' even when it answers
    // false.
    codes appended = {'x'};
    EXPECT_FALSE(MapUTF32ToGSM7(0xC7, appended));
    EXPECT_TRUE(MapUTF32ToGSM7(0x20AC, appended));
    EXPECT_EQ(appended, (codes{'x', '?', 0x1B, 0x65}));
}

TEST(GSM7, Utf8TextsAreRepairedOrRefused) {
    struct row {
        int line;
        // Rows holding a zero byte pass their length, as a plain literal would end at it. Some
        // literals are split before "b", which would otherwise be read as another hex digit of the
        // escape.
        std::string text;
        // Stays true for repaired bytes, since the '?' put in their place has a code; the "Ç" row
        // is false because that character is valid but has none.
        bool mapped;
        codes out;
        bool refused;   // printed "<who>: unable to build SMS"
    } const rows[] = {
        {__LINE__, "a\xFF" "b", true, {'a', '?', 'b'}, false},
        {__LINE__, "a\xC3(b", true, {'a', '?', '(', 'b'}, false},
        {__LINE__, "a\x80\x80" "b", true, {'a', '?', '?', 'b'}, false},
        {__LINE__, "\xC0\xAF", true, {'?'}, false},                // overlong
        {__LINE__, "\xED\xA0\x80" "a", true, {'?', 'a'}, false},   // surrogate
        {__LINE__, "a\xE2\x82", false, {}, true},                  // cut off at the end
        {__LINE__, "\xC3", false, {}, true},
        {__LINE__, "\xF0\x9F\x98", false, {}, true},
        {__LINE__, "a\xFF", true, {'a', '?'}, false},              // invalid, not cut off
        {__LINE__, std::string("ab\0cd", 5), true, {'a', 'b'}, false},
        {__LINE__, std::string("\0a", 2), true, {}, false},
        {__LINE__, std::string("Ç\0a", 4), false, {'?'}, false},
    };
    for (auto const& r : rows) {
        // Made anew for each row, so the text compared below is this row's output alone.
        lum::test::captured_output out;
        codes got;
        EXPECT_EQ(MapUTF8ToGSM7("sms-test", r.text, got), r.mapped) << "row at line " << r.line;
        EXPECT_EQ(got, r.out) << "row at line " << r.line;
        EXPECT_EQ(out.text(), r.refused ? "sms-test: unable to build SMS\n" : "")
            << "row at line " << r.line;
    }
    // the length given, not the string's end, bounds the text
    codes got;
    EXPECT_TRUE(MapUTF8ToGSM7("x", "abc", 2, got));
    EXPECT_EQ(got, (codes{'a', 'b'}));
}

TEST(GSM7, CodesAboveSevenBitsAreReportedOnceAndMasked) {
    GSM7ToUTF8Builder builder;
    lum::test::captured_output out;
    builder.MapCharacter(0xC1);   // 0x41 'A'
    // Taken before the later calls, so it holds the report of the first code only.
    std::string report = out.text();
    EXPECT_EQ(report.rfind("ASSERT FAILED: \t", 0), 0u) << report;
    EXPECT_NE(report.find(" MapCharacter(...)\n"), std::string::npos) << report;
    // The first line break is also the last character, so exactly one line was printed.
    EXPECT_EQ(report.find('\n'), report.size() - 1) << report;
    // 0x9B masked with 0x7F is 0x1B, so it must act as an escape and turn the 0x65 after it into
    // "€", not "e".
    builder.MapCharacter(0x9B);   // the escape
    builder.MapCharacter(0x65);
    std::string text;
    builder.GetUTF8(text);
    EXPECT_EQ(text, "A€");
}

TEST(GSM7, TakingTheTextEmptiesTheBuilder) {
    GSM7ToUTF8Builder builder;
    builder.MapCharacter('h');
    builder.MapCharacter(0x1B);
    std::string text = "old";
    // Replaces "old" and closes the pending escape as '?'.
    builder.GetUTF8(text);
    EXPECT_EQ(text, "h?");
    // Had the escape survived GetUTF8, this code would decode to "[".
    builder.MapCharacter(0x3C);   // no escape pending any more: '<'
    builder.GetUTF8(text);
    EXPECT_EQ(text, "<");
    builder.GetUTF8(text);
    EXPECT_EQ(text, "");
}
