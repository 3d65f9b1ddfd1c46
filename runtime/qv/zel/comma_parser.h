// A parser for comma-separated fields: blanks before a field are
// skipped, a field in double quotes may hold commas.
#pragma once

#include <string>

namespace qv::zel {

// Scans the field at pos: pos moves to the field's first character and
// next to where the following field starts (all bits set at the end).
// Answers the field's length, or -1 when there is none.
int parse_comma_delim_string(std::string const& s, unsigned& pos, unsigned& next);
// One field converted with strtoul in base 10; false when there is none.
bool parse_comma_delim_integer(std::string const& s, unsigned& pos, unsigned& next, int& value);

namespace CommaParser {

class Parser {
public:
    static constexpr unsigned end = ~0u;

    // Parses its own copy of len bytes of text.
    Parser(char const* text, unsigned len);
    // Parses s from start: its own copy, or s itself (which must then
    // outlive the parser).
    Parser(std::string const& s, unsigned start, bool copy);
    Parser(Parser const&) = delete;
    Parser& operator=(Parser const&) = delete;

    // The next field; false at the end (out untouched).
    bool GetNext(std::string& out);
    bool IsEOL() const;
    unsigned CharactersConsumed() const;

private:
    std::string own_;
    std::string const* source_;
    unsigned position_;
};

bool GetNext(Parser& p, std::string& out);
// Always true; out untouched when there is no field.
bool GetNextOptional(Parser& p, std::string& out);
// A decimal number; a field that is not one answers false.
bool GetNext(Parser& p, int& value);
// True with value untouched when there is no field or it is empty.
bool GetNextOptional(Parser& p, int& value);
// A number; any non-zero one is true.
bool GetNext(Parser& p, bool& value);
bool GetNextOptional(Parser& p, bool& value);
bool GetNext(Parser& p, float& value);
bool SkipNext(Parser& p);

}  // namespace CommaParser

}  // namespace qv::zel
