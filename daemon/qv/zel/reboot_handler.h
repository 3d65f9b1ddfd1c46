// The reboot function the application core gives the `reboot` command:
// writes the flash file system back, waits, restarts the device.
#pragma once

namespace qv::zel {

// "/bin/flatfsd -b", a 10-second pause, then the restart.  Returns only
// when the restart did not happen.
void reboot_handler();

// The same with the pause given in microseconds.  A failed write-back is
// reported ("SYS: ") before the restart goes ahead.
void restart_device(unsigned long pause_us);

}  // namespace qv::zel
