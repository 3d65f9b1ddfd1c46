// Files of the kernel drivers that the host lacks: the hardware watchdog
// "/dev/watchdog", the power controller's control file and the real-time
// clock's square-wave setting in sysfs, and the temperature sensor's
// input.  Managers open them only through here.
//
// The device build opens the files themselves.  The host build answers
// from models (lum/platform/watchdog_model.h, power_chip_model.h,
// sensor_model.h); any other path does not exist, so the host's /dev and
// /sys are never touched.
//
// Every call answers like the system call it stands for: -1 with errno
// set on failure.  None throws.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace lum::platform::driver_files {

int open(char const* path, int flags);
ssize_t read(int fd, void* buffer, std::size_t size);
ssize_t write(int fd, void const* buffer, std::size_t size);
int close(int fd);
// Whether the file is there (a sensor's input exists once its driver
// found the sensor).
bool exists(char const* path);

}  // namespace lum::platform::driver_files
