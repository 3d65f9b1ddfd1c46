// Host build only: the model of the firmware partition "/dev/mtd1", an MTD
// character device on NOR flash, behind lum/platform/hardware.h (open,
// ioctl, write, close).
//
// The partition is a file: LUM_SIM_MTD1 names it (scripts/run: build/mtd1)
// and LUM_SIM_MTD1_SIZE gives its size in bytes (default_size; whole
// blocks, a rest is not part of it); a test names its own with use_file().  With no file named there is no such
// device (ENOENT).  A missing or short file is filled up with erased bytes
// (0xFF) when the device is opened; what the file holds beyond the size is
// not part of the partition.
//
// As the chip behaves, with erase blocks of erase_size bytes, all of them
// locked at power-on:
// - MEMGETINFO (struct mtd_info_user) answers NOR flash, the size and the
//   erase size;
// - MEMUNLOCK and MEMERASE (struct erase_info_user: start, length) are
//   refused off block boundaries and outside the partition (EINVAL); an
//   erase that touches a locked block is refused (EIO), otherwise its
//   blocks read 0xFF afterwards;
// - write() lands at the descriptor's position as on NOR, where bits are
//   only ever cleared: the bytes are ANDed into the ones there.  A write
//   that touches a locked block is refused (EIO); one that reaches the end
//   is cut there (ENOSPC at the end itself).
// Every unlock, erase and write, done or refused, is recorded with the
// board clock where it started.  The chip's time moves the board clock
// on: erase_time_us per block erased, write_time_us per write_buffer
// bytes written.  Also logged in board.log.
//
// Opening and MEMGETINFO fail as the board's other devices do, through
// lum::platform::hardware::sim::fail_open and fail_request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lum::platform::mtd_model {

inline constexpr char const* device = "/dev/mtd1";
inline constexpr std::uint32_t erase_size = 65536;
// The firmware partition of a 16 MiB flash after the boot loader and its
// environment.
inline constexpr std::uint64_t default_size = 14 * 1024 * 1024;
// The chip's typical times (a 64 KiB block erase; a 32-byte buffered
// program).
inline constexpr std::uint64_t erase_time_us = 1000000;
inline constexpr std::uint64_t write_time_us = 218;
inline constexpr std::uint32_t write_buffer = 32;

// The partition is `path`, of `size` bytes, from now on; as at power-on:
// every block locked, nothing recorded, no failure set.
void use_file(std::string const& path, std::uint64_t size);
// The same with the environment's file and size (LUM_SIM_MTD1,
// LUM_SIM_MTD1_SIZE).
void reset();

enum class operation { unlock, erase, write };

struct record {
    operation what;
    std::uint64_t offset;     // into the partition
    std::uint64_t length;     // bytes asked for (write: bytes stored when done)
    std::uint64_t time;       // board clock when it started, microseconds
    std::uint64_t sequence;   // place among all records of the simulated hardware
    int error;                // 0 when done, else the errno it was refused with
};
std::vector<record> records();

// The erase of the block at `offset` fails with `error`, as a chip that
// reports an erase failure.
void fail_erase_at(std::uint64_t offset, int error);
// A write starting at `offset` stores only its first `count` bytes and
// answers that count.
void short_write_at(std::uint64_t offset, std::size_t count);

}  // namespace lum::platform::mtd_model
