/*
 * Drives two output pins as one LED; Init refuses pins that are not ready and darkens both, and
 * Set then leaves at most one high.
 */
#include "qvhw/leds.h"

#include "qv/reporters.h"

namespace qvhw::Leds {

bool TwoToneLED::Init() {
    if (!first_.Mode() || !second_.Mode()) {
        qv::__qv_assert_failed("../hw-leds", 27, "Init");
        return false;
    }
    first_.State(false);
    second_.State(false);
    return true;
}

void TwoToneLED::Set(unsigned char mode) {
    switch (mode) {
    case 0:
        first_.State(false);
        second_.State(false);
        break;
    case 2:
        first_.State(false);
        second_.State(true);
        break;
    case 3:
        first_.State(true);
        second_.State(false);
        break;
    // Mode 6, which LocalTTLEDController accepts, ends here and leaves the pins as they were.
    default: break;
    }
}

bool TwoToneLED::Close() {
    Set(0);
    return true;
}

}  // namespace qvhw::Leds
