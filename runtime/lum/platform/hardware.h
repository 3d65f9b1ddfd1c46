// The board's own hardware as the hardware layer reaches it: the SoC
// register window in physical memory, the co-processor drivers, the
// terminal drivers of the serial ports, the Ethernet driver's private
// request, and the waits of power sequences.  (The factory-data driver
// has its own request, board_request in lum/platform/platform.h.)
//
// The device build makes the real calls.  The host build answers every
// call from the simulated board (lum/platform/hardware_sim.h, and
// lum/platform/mtd_model.h for the flash): descriptors are handles of its
// models, register accesses land in its memory, waits
// move its clock instead of sleeping.
//
// Every call answers like the system call it stands for: -1 (or null)
// with errno set on failure.  None throws.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace lum::platform::hardware {

// Opens a device or a driver status file ("/dev/mem", "/dev/varnikmb",
// "/dev/varnik3g", "/dev/ttyS0", "/proc/tty/driver/serial", the firmware
// partition "/dev/mtd1", ...).  The host build's "/dev/mtd0", the
// partition that holds the boot loader's environment, is the file that
// LUM_SIM_MTD0 names (read only; no such device when none is named).
int open(char const* path, int flags);
int close(int fd);
ssize_t read(int fd, void* buffer, std::size_t size);
// Moves the position of a descriptor of the boot environment's partition
// "/dev/mtd0" (lseek with SEEK_SET).
off_t seek(int fd, off_t offset);
// Writes at the descriptor's position; only the firmware partition takes
// writes.
ssize_t write(int fd, void const* buffer, std::size_t size);
// A driver request on a descriptor from open().
int ioctl(int fd, unsigned long request, void* argument);

// Maps `length` bytes of physical memory from `physical` through a
// descriptor of "/dev/mem", shared, readable and writable.  Null on
// failure.  The mapping lasts until the process ends.
void* map_physical(int fd, std::uint64_t physical, std::size_t length);
// 32-bit register access inside a mapped window.
std::uint32_t read_register(void* window, std::size_t offset);
void write_register(void* window, std::size_t offset, std::uint32_t value);

// A raw IPv4 socket of the given protocol, for interface requests.
int raw_socket(int protocol);
// Sends a device-private interface request: an ifreq naming `interface`
// (at most 15 characters) whose data pointer refers to `data`.
int interface_request(int socket, char const* interface, unsigned long request, void* data,
                      std::size_t size);

// The data of the co-processor requests that stop its application
// (invalidate, reset): the drivers refuse those requests without it.
inline constexpr std::uint32_t coprocessor_guard = 0xA5C35A3Cu;

// The GPIO input of the register window that the board's reset switch
// pulls low while pressed, named by the hardware layer as it sets the
// board up.  The device build has nothing to do with it (the wiring is
// the board's); the host build's board lets a person press the switch
// (lum/platform/reset_switch_model.h).
void wire_reset_switch(unsigned pin);

// Blocks the calling thread for the given time (power sequences, the
// co-processor's restarts).
void delay(unsigned long microseconds);

}  // namespace lum::platform::hardware
