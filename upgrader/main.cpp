// upgrader: writes a firmware image to the firmware partition and
// restarts the unit.  usage: upgrader <image file>
#include <cstdlib>
#include <iostream>

#include "lum/platform/platform.h"
#include "lum/upgrader/program.h"

namespace {

lum::upgrader::program* running = nullptr;

void at_exit() {
    if (running)
        running->on_exit();
}

lum::upgrader::options settings() {
    lum::upgrader::options o;
#ifndef LUM_DEVICE_BUILD
    // The simulated device may shorten every wait.
    if (char const* ms = std::getenv("LUM_SIM_UPGRADER_PAUSE_MS")) {
        unsigned long const us = std::strtoul(ms, nullptr, 10) * 1000;
        o.waits = {us, us, us, us, us, us};
    }
#endif
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    static lum::upgrader::program upgrade(std::cout, settings());
    running = &upgrade;
    std::atexit(at_exit);
    // The restart ends this process; the device (or sim/device --boot)
    // starts again.
    lum::platform::set_restart_exits(true);
    return upgrade.run(argc, argv);
}
