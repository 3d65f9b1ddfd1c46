// Small pieces of the items' functions beside page_answer.h: a switch's
// answer and the values they read.
#pragma once

#include <string>

#include "lum/web/request.h"
#include "qv/zel/web/page_answer.h"
#include "qv/zel/web/page_input.h"
#include "qv/zel/web/page_number.h"

namespace qv::zel::web {

inline bool flag_answer(lum::web::request& r, bool on) { return answer(r, on ? 1 : 0); }

// True when the number is not 0.
inline bool page_flag(char const* text) { return page_number(text) != 0; }

// A copy of the text cut and filtered (trim_and_filter).
inline std::string filtered(char const* text, int max, filter_types filter) {
    std::string copy(text);
    return trim_and_filter(copy.data(), max, filter);
}

}  // namespace qv::zel::web
