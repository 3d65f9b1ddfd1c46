/*
 * Reads decimal text as an int, held in range: 3000000000 gives 2147483647, text without digits 0.
 */
#include "lum/serial/record_values.h"

#include <climits>
#include <cstdlib>

namespace lum::serial {

int record_int(char const* text) {
    long const v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace lum::serial
