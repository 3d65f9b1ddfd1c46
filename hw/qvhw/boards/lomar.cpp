/*
 * Switches the cellular module's lines in a timed order: A falls first and rises last. Switching
 * on runs the off sequence first, so a module that is already on gets restarted.
 */
#include "qvhw/boards/lomar.h"

#include "lum/platform/hardware.h"

namespace qvhw::Boards::Lomar {

namespace {

void wait_ms(unsigned long ms) { lum::platform::hardware::delay(ms * 1000); }

}  // namespace

bool Rev1::Init() {
    if (!InitBoard({&line_b_, &line_a_}))
        return false;
    parts_.window.WANPowerControl(false);
    return true;
}

bool Rev3::Init() {
    if (!InitBoard({&line_b_, &line_a_, &line_c_}))
        return false;
    parts_.window.WANPowerControl(false);
    return true;
}

void Rev1::ModulePower(bool on) {
    line_a_.State(false);
    wait_ms(2000);
    line_b_.State(false);
    wait_ms(500);
    if (!on)
        return;
    // The off part has taken 2.5 s by now; 0.5 s here, 0.5 s after B and 1.5 s after A bring it to
    // 5 s.
    wait_ms(500);
    line_b_.State(true);
    wait_ms(500);
    line_a_.State(true);
    wait_ms(1500);
}

void Rev3::ModulePower(bool on) {
    line_a_.State(false);
    wait_ms(2000);
    line_b_.State(false);
    wait_ms(500);
    line_c_.State(false);
    if (!on)
        return;
    line_c_.State(true);
    wait_ms(500);
    line_b_.State(true);
    wait_ms(500);
    line_a_.State(true);
    wait_ms(1500);
}

}  // namespace qvhw::Boards::Lomar
