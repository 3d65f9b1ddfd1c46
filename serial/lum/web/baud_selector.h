// The HTML select control of the serial pages' baud rates.
#pragma once

#include "lum/web/request.h"

namespace lum::web {

// The rates offered, in the order shown.
inline constexpr int selector_rates[] = {300,   600,   1200,  2400,  4800,  9600,
                                         19200, 38400, 57600, 115200, 230400};

// argv: the control's name, the smallest and the largest rate offered
// and, optionally, an enabled flag (enabled when absent); `current` is
// shown selected.  The result is the markup, unescaped; "-3" with fewer
// than three words.  Always true.
bool make_baud_selector(request& r, int argc, char const** argv, int current);

}  // namespace lum::web
