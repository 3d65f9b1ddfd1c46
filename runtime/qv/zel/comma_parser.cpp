/*
 * Splits comma-separated text into fields and converts them. parse_comma_delim_string finds one
 * field and the start of the next without copying; Parser keeps that position between calls, and
 * the free GetNext functions convert what it hands out. A field is used up even when its
 * conversion fails.
 */
#include "qv/zel/comma_parser.h"

#include <cctype>
#include <cstdlib>

namespace qv::zel {

// Moves pos to the field's first character and returns its length, or -1 when nothing but blanks
// is left. For "  ab,c" from 0, pos becomes 2, the result is 2 and next is 5.
int parse_comma_delim_string(std::string const& s, unsigned& pos, unsigned& next) {
    unsigned const length = static_cast<unsigned>(s.size());
    if (pos == CommaParser::Parser::end || pos >= length)
        return -1;
    while (pos < length && std::isspace(static_cast<unsigned char>(s[pos])))
        ++pos;
    if (pos >= length)
        return -1;
    if (s[pos] == '"') {
        // Commas between quotes belong to the field, and text from the closing quote to the next
        // comma is ignored. Without a closing quote the rest of the string is the field.
        ++pos;
        std::string::size_type const close = s.find('"', pos);
        if (close == std::string::npos) {
            next = length;
            return static_cast<int>(length - pos);
        }
        std::string::size_type const comma = s.find(',', close + 1);
        next = comma == std::string::npos ? length : static_cast<unsigned>(comma + 1);
        return static_cast<int>(close - pos);
    }
    std::string::size_type const comma = s.find(',', pos);
    if (comma == std::string::npos) {
        next = CommaParser::Parser::end;
        return static_cast<int>(length - pos);
    }
    next = static_cast<unsigned>(comma + 1);
    return static_cast<int>(comma - pos);
}

bool parse_comma_delim_integer(std::string const& s, unsigned& pos, unsigned& next, int& value) {
    int const n = parse_comma_delim_string(s, pos, next);
    if (n < 0)
        return false;
    std::string const field = s.substr(pos, static_cast<std::size_t>(n));
    // Text without digits gives 0 and still counts as success.
    value = static_cast<int>(std::strtoul(field.c_str(), nullptr, 10));
    return true;
}

namespace CommaParser {

Parser::Parser(char const* text, unsigned len)
    : own_(text ? std::string(text, len) : std::string()), source_(&own_), position_(0) {}

// Without copy the parser points at the caller's string, which must outlive it.
Parser::Parser(std::string const& s, unsigned start, bool copy)
    : own_(copy ? s : std::string()), source_(copy ? &own_ : &s), position_(start) {}

bool Parser::IsEOL() const { return position_ == end || position_ >= source_->size(); }

unsigned Parser::CharactersConsumed() const {
    return position_ == end ? static_cast<unsigned>(source_->size()) : position_;
}

bool Parser::GetNext(std::string& out) {
    if (IsEOL())
        return false;
    unsigned pos = position_, next = end;
    int const n = parse_comma_delim_string(*source_, pos, next);
    if (n < 0) {
        // Only blanks were left, so later calls should see the end at once.
        position_ = end;
        return false;
    }
    out = source_->substr(pos, static_cast<std::size_t>(n));
    position_ = next;
    return true;
}

bool GetNext(Parser& p, std::string& out) { return p.GetNext(out); }

bool GetNextOptional(Parser& p, std::string& out) {
    // With no field left, out keeps the caller's value.
    p.GetNext(out);
    return true;
}

namespace {

enum class number { none, empty, bad, ok };

// Reads one field as a decimal number.
number read_number(Parser& p, int& value) {
    std::string field;
    if (!p.GetNext(field))
        return number::none;
    if (field.empty())
        return number::empty;
    unsigned long const v = std::strtoul(field.c_str(), nullptr, 10);
    if (v != 0) {
        value = static_cast<int>(v);
        return number::ok;
    }
    // strtoul answers 0 both for a zero and for no number, so the first character after blanks and
    // a sign decides: "-0" is ok, "abc" is bad.
    std::string::size_type i = field.find_first_not_of(" \t\n\v\f\r");
    if (i != std::string::npos && (field[i] == '+' || field[i] == '-'))
        ++i;
    if (i < field.size() && field[i] == '0') {
        value = 0;
        return number::ok;
    }
    return number::bad;
}

}  // namespace

bool GetNext(Parser& p, int& value) { return read_number(p, value) == number::ok; }

bool GetNextOptional(Parser& p, int& value) {
    number const r = read_number(p, value);
    // A missing or empty field succeeds and leaves value as the caller set it.
    return r != number::bad;
}

bool GetNext(Parser& p, bool& value) {
    int v = 0;
    if (read_number(p, v) != number::ok)
        return false;
    value = v != 0;
    return true;
}

bool GetNextOptional(Parser& p, bool& value) {
    int v = 0;
    number const r = read_number(p, v);
    if (r == number::ok)
        value = v != 0;
    return r != number::bad;
}

bool GetNext(Parser& p, float& value) {
    std::string field;
    if (!p.GetNext(field))
        return false;
    char* stop = nullptr;
    float const v = std::strtof(field.c_str(), &stop);
    // Nothing was converted, as with an empty field; text after a valid number is ignored.
    if (stop == field.c_str())
        return false;
    value = v;
    return true;
}

bool SkipNext(Parser& p) {
    std::string field;
    return p.GetNext(field);
}

}  // namespace CommaParser

}  // namespace qv::zel
