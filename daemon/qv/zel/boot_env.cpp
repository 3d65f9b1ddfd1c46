/*
 * Finds one variable by reading a block of the flash device into a stack buffer and scanning its
 * zero-terminated name=value entries. The scan is split from the reading, so it also runs over a
 * block that is already in memory. Both functions answer 0 for found and 1 for everything else,
 * device errors included.
 */
#include "qv/zel/boot_env.h"

#include <fcntl.h>

#include <cstring>

#include "lum/platform/hardware.h"

namespace qv::zel {

namespace hw = lum::platform::hardware;

int boot_env_find(char const* block, unsigned size, char const* name, char* out, unsigned len) {
    if (!block || !name || !out || len == 0)
        return 1;
    std::size_t const wanted = std::strlen(name);
    unsigned at = 0;
    while (at < size) {
        char const* start = block + at;
        unsigned const left = size - at;
        auto const* equals = static_cast<char const*>(std::memchr(start, '=', left));
        if (!equals)
            return 1;
        unsigned const name_size = static_cast<unsigned>(equals - start);
        char const* value = equals + 1;
        unsigned const value_room = left - name_size - 1;
        auto const* end = static_cast<char const*>(std::memchr(value, '\0', value_room));
        // Without a terminator the value runs to the end of the block: "ab=12" with size 5 leaves
        // a value_room of 2 and gives "12".
        unsigned const value_size = end ? static_cast<unsigned>(end - value) : value_room;
        if (name_size == wanted && std::memcmp(start, name, wanted) == 0) {
            unsigned const n = value_size < len - 1 ? value_size : len - 1;
            std::memcpy(out, value, n);
            out[n] = '\0';
            return 0;
        }
        if (!end)
            return 1;
        at = static_cast<unsigned>(end - block) + 1;
    }
    return 1;
}

int uboot_env_lookup(char const* name, char* out, unsigned len) {
    int const fd = hw::open(boot_env_device, O_RDONLY);
    if (fd < 0)
        return 1;
    char block[boot_env_size];
    ssize_t got = -1;
    if (hw::seek(fd, boot_env_offset) == boot_env_offset) {
        got = 0;
        // One read may return less than asked, so the loop goes on until the block is full. An end
        // or error after some bytes still lets those be searched.
        while (got < static_cast<ssize_t>(sizeof block)) {
            ssize_t const n = hw::read(fd, block + got, sizeof block - static_cast<std::size_t>(got));
            if (n <= 0)
                break;
            got += n;
        }
    }
    hw::close(fd);
    if (got <= 0)
        return 1;
    return boot_env_find(block, static_cast<unsigned>(got), name, out, len);
}

}  // namespace qv::zel
