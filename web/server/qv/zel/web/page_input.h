// What every page group shares: argument checks with their result codes,
// input filters, address and port parsing, and time texts.
#pragma once

#include <ctime>
#include <list>
#include <string>
#include <string_view>

#include "lum/tcpip/address.h"
#include "lum/web/request.h"

namespace qv::zel::web {

// Result codes of the argument convention.
inline constexpr int result_unknown_group = -1;
inline constexpr int result_too_few = -122;
inline constexpr int result_wrong_count = -123;
inline constexpr int result_unknown_parameter = -124;

void print_argc_argv(int argc, char const** argv);
// "-124" and a line naming where.
bool print_unknown_argv_argc(lum::web::request& r, int argc, char const** argv,
                             char const* where);
// False (with "-123" and a line) unless argc == n.
bool check_argc_equal(lum::web::request& r, int argc, char const** argv, char const* where,
                      int n);
// False (with "-122" and a line) unless argc >= n.
bool check_argc_min(lum::web::request& r, int argc, char const** argv, char const* where, int n);

enum filter_types {
    filter_name = 0,    // letters, digits, '_', '-', '.'
    filter_text = 1,    // letters, digits, blank, punctuation but ';'
    filter_none = 2,    // only cut
    filter_email = 3,   // letters, digits, the e-mail specials
};
extern int const email_specials[];   // ended by -1
bool valid_char(int c, filter_types filter);
// In place; returns text.
char* trim_and_filter(char* text, int max, filter_types filter);

// A value for a "letter=value;" record: no CR, LF or NUL anywhere, and no
// ';' unless it is the record's last key (read with the last-key
// argument of tokenise_element).
enum class record_key { inner, last };
bool valid_record_value(std::string_view value, record_key key);

// "a.b.c.d[/bits|/mask]": bits -1 when there is none or it is not 1..32;
// with bits the address is masked.  The text is unchanged on return.
void parse_ip_mask(char* text, lum::tcpip::address& address, int& bits);
// "first[:last]" or "first[-last]"; -1 for what is absent.  Cuts text at
// the separator.
void parse_port_range(char* text, int& first, int& last);
void format_port_range(char* buffer, std::size_t size, int first, int last);
// The dotted address when valid and not 0.0.0.0, else "".
std::string tidy_ip(lum::tcpip::address const& address);
int make_gpio_state(char const* a, char const* b);
bool has_aggregate(std::list<std::string> const& list, std::string const& entry);
// "HH:MM:SS DD/MM/YYYY" in local time.
void format_tod(std::time_t time, char* buffer, std::size_t size);
// ctime's text without its line end.
void format_time(std::time_t time, char* buffer, std::size_t size);
char const* chew_whitespace(char const* text);
// "name=value"; the caller deletes it (delete[]).
char* allocate_env(char const* name, char const* value);
long uptime(std::time_t start);

}  // namespace qv::zel::web
