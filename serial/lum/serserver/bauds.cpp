/*
 * Searches the rate table in either direction; 0 means no match, or the entry for rate 0 itself.
 */
#include "lum/serserver/bauds.h"

namespace lum::serserver {

int get_baud(int rate) {
    for (baud_pair const& b : bauds)
        if (b.rate == rate)
            return static_cast<int>(b.code);
    return 0;
}

int get_intbaud(int code) {
    for (baud_pair const& b : bauds)
        if (static_cast<int>(b.code) == code)
            return b.rate;
    return 0;
}

}  // namespace lum::serserver
