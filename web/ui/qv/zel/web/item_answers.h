// Small pieces of the items' functions: their answers (each returns the
// ASP call's boolean, true) and the values they read.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "lum/web/request.h"
#include "qv/zel/web/page_input.h"
#include "qv/zel/web/page_number.h"

namespace qv::zel::web {

inline bool is(char const* a, char const* b) { return std::strcmp(a, b) == 0; }

inline bool answer(lum::web::request& r, int value) {
    r.set_result(value);
    return true;
}

// Escaped for the page.
inline bool text_answer(lum::web::request& r, std::string const& text) {
    r.set_result(text, true);
    return true;
}

inline bool flag_answer(lum::web::request& r, bool on) { return answer(r, on ? 1 : 0); }

// True when the number is not 0.
inline bool page_flag(char const* text) { return page_number(text) != 0; }

// An unsigned number for an int setting.
inline int page_int(char const* text) {
    return static_cast<int>(std::min<std::uint32_t>(page_number(text), INT_MAX));
}

// A copy of the text cut and filtered (trim_and_filter).
inline std::string filtered(char const* text, int max, filter_types filter) {
    std::string copy(text);
    return trim_and_filter(copy.data(), max, filter);
}

}  // namespace qv::zel::web
