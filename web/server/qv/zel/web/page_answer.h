// How a page group's item answers: a number or an escaped text as the
// call's result, and the ASP call's boolean with it.
#pragma once

#include <cstring>
#include <string>

#include "lum/web/request.h"

namespace qv::zel::web {

inline bool is(char const* a, char const* b) { return std::strcmp(a, b) == 0; }

inline bool answer(lum::web::request& r, int value) {
    r.set_result(value);
    return true;
}

// '<', '>' and the quotes escaped.
inline bool text_answer(lum::web::request& r, std::string const& text) {
    r.set_result(text, true);
    return true;
}

}  // namespace qv::zel::web
