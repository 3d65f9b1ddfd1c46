#include "qv/zel/reboot_handler.h"

#include <atomic>
#include <cstdlib>
#include <iostream>

#include "lum/os/delay.h"
#include "lum/os/process.h"
#include "lum/platform/platform.h"

namespace qv::zel {

namespace {

constexpr unsigned long flash_settle_pause = 10000000;   // microseconds

std::atomic<unsigned long> pause_now{flash_settle_pause};

}  // namespace

void restart_device(unsigned long pause_us) {
    std::cout << std::flush;
    // Not system(): under the daemon's no-zombie child policy its wait
    // loses the status; the process keeper keeps it.
    lum::os::process flash(false);
    bool const ran = flash.start("/bin/flatfsd -b", false);
    int const status = flash.get_retval();
    if (!ran || status != 0) {
        // The restart still goes ahead, as confirmed; the report says what
        // may be lost.
        std::cout << "SYS: writing the flash file system back failed ("
                  << (!ran ? "not run" : status < 0 ? "killed" : "status " + std::to_string(status))
                  << "); changes since the last save may be lost." << std::endl;
    }
    lum::os::delay(pause_us);
    lum::platform::restart();
}

void reboot_handler() { restart_device(pause_now); }

void set_reboot_pause(unsigned long pause_us) { pause_now = pause_us; }

}  // namespace qv::zel
