// What the page groups' items answer with, and how they read a value: a
// number, a text (escaped for the page), a number a page sends as an int,
// a text through the Part's filter and cut.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

#include "lum/web/request.h"
#include "qv/zel/web/page_input.h"
#include "qv/zel/web/page_number.h"

namespace qv::zel::web {

// Each sets the call's result and answers the ASP call's boolean (true).
inline bool answer(lum::web::request& r, int value) {
    r.set_result(value);
    return true;
}

inline bool text_answer(lum::web::request& r, std::string const& text) {
    r.set_result(text, true);
    return true;
}

// Unsigned decimal as page_number reads it, kept within an int.
inline int page_int(char const* text) {
    return static_cast<int>(std::min<std::uint32_t>(page_number(text), INT_MAX));
}

// A copy of the text through trim_and_filter.
inline std::string filtered(char const* text, int max, filter_types filter) {
    std::string copy(text);
    return trim_and_filter(copy.data(), max, filter);
}

}  // namespace qv::zel::web
