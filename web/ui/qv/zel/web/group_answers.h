// How the WAN and VPN page groups read a value beyond page_answer.h: a
// number a page sends as an int, a text through its filter and cut.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

#include "qv/zel/web/page_answer.h"
#include "qv/zel/web/page_input.h"
#include "qv/zel/web/page_number.h"

namespace qv::zel::web {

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
