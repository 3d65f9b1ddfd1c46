#include "qv/zel/reboot_handler.h"

#include <sys/wait.h>

#include <cstdlib>
#include <iostream>

#include "lum/os/delay.h"
#include "lum/platform/platform.h"

namespace qv::zel {

namespace {

constexpr unsigned long flash_settle_pause = 10000000;   // microseconds

}  // namespace

void restart_device(unsigned long pause_us) {
    std::cout << std::flush;
    int const status = std::system("/bin/flatfsd -b");
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // The restart still goes ahead, as confirmed; the report says what
        // may be lost.
        std::cout << "SYS: writing the flash file system back failed ("
                  << (status == -1 ? "not run"
                      : WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                          : "signal " + std::to_string(WTERMSIG(status)))
                  << "); changes since the last save may be lost." << std::endl;
    }
    lum::os::delay(pause_us);
    lum::platform::restart();
}

void reboot_handler() { restart_device(flash_settle_pause); }

}  // namespace qv::zel
