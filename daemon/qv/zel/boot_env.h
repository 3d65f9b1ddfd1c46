// One variable of the boot loader's environment, read from its flash
// partition "/dev/mtd0": the variables ("name=value", each ended by a zero
// byte) begin after the block's four-byte checksum.
#pragma once

namespace qv::zel {

inline constexpr char const* boot_env_device = "/dev/mtd0";
inline constexpr long boot_env_offset = 0x20004;
inline constexpr unsigned boot_env_size = 2048;   // bytes read of the block

// Copies the value of `name` into out, cut to len - 1 bytes and always
// ended by a zero byte (len > 0); a value that the bytes read cut short is
// taken as far as it goes.  0 when found, 1 otherwise.
int uboot_env_lookup(char const* name, char* out, unsigned len);

// The same over a block already read (tests, fuzzing).
int boot_env_find(char const* block, unsigned size, char const* name, char* out, unsigned len);

}  // namespace qv::zel
