// The daemon's one way to restart the unit (the shell's reboot command,
// a dead thread watch, the power control): writes the flash file system
// back, waits, restarts the device.
#pragma once

namespace qv::zel {

// "/bin/flatfsd -b", the pause (10 seconds), then the restart.  Returns
// only when the restart did not happen.  A failed write-back is reported
// ("SYS: ") before the restart goes ahead.
void reboot_handler();

// The pause between the write-back and the restart, in microseconds
// (tests and the simulated device shorten it).
void set_reboot_pause(unsigned long pause_us);

// The same as reboot_handler with the pause given.
void restart_device(unsigned long pause_us);

}  // namespace qv::zel
