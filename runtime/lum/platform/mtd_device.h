// Internal to the host build: the firmware partition's model as
// lum/platform/hardware.h reaches it (host_mtd.cpp).  Its descriptors are
// its own, apart from the board's handles.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace lum::platform::mtd_model::descriptors {

bool owns(std::string const& path);
bool owns(int fd);
int open(int flags);
int close(int fd);
int ioctl(int fd, unsigned long request, void* argument);
ssize_t write(int fd, void const* buffer, std::size_t size);

}  // namespace lum::platform::mtd_model::descriptors
