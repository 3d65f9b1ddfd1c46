/*
 * Switches the DSL module on and off through the WAN port's power and lines A and B. Switching on
 * pulls B low, then raises A and B in turn, with 0.25 s after each step.
 */
#include "qvhw/boards/brevo.h"

#include "lum/platform/hardware.h"

namespace qvhw::Boards::Brevo {

namespace {

constexpr unsigned long step = 250000;   // microseconds between the lines

}  // namespace

bool BrevoBoard::Init() {
    if (!InitBoard({&line_a_, &line_b_}))
        return false;
    parts_.window.WANForce100FD();
    parts_.window.WANPowerControl(true);
    return true;
}

void BrevoBoard::ModulePower(bool on) {
    if (on)
        parts_.window.WANPowerControl(true);
    // An earlier switch-on may have left B floating as an input.
    line_b_.Mode(true);
    line_b_.State(false);
    if (!on) {
        line_a_.Mode(true);
        line_a_.State(false);
        parts_.window.WANPowerControl(false);
        return;
    }
    lum::platform::hardware::delay(step);
    line_a_.Mode(true);
    line_a_.State(true);
    lum::platform::hardware::delay(step);
    line_b_.State(true);
    lum::platform::hardware::delay(step);
    line_a_.SetFloating();
    if (float_b_)
        line_b_.SetFloating();
}

}  // namespace qvhw::Boards::Brevo
