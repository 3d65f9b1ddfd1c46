// The firmware image as the upgrader reads it: a 128-byte header, then
// the payload, the raw image of the firmware partition.  Of the header it
// uses the signature (bytes 0-5) and the MD5 digest (bytes 112-127) over
// header bytes 0-111 followed by the whole payload; the product code,
// release and size are the daemon's checks.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace lum::upgrader {

inline constexpr std::size_t header_size = 128;
inline constexpr std::array<unsigned char, 6> signature{0x55, 0xAC, 0xDC, 0xAC, 0xDC, 0x55};
inline constexpr std::size_t digest_offset = 112;
inline constexpr std::size_t digest_size = 16;

// How the program reads the image file: the system's calls, or a test's
// stand-in.  Each answers as the system call does (-1 with errno).
class image_files {
public:
    virtual ~image_files() = default;
    virtual int open(char const* path);
    // Retries when interrupted.
    virtual ssize_t read(int fd, void* buffer, std::size_t size);
    // The file's size in bytes; false when it cannot be had.
    virtual bool size(int fd, std::uint64_t& bytes);
    // Back to the first byte.
    virtual bool rewind(int fd);
    virtual void close(int fd);
};

// Reads until `size` bytes, the end of the file or an error: the bytes
// read, or -1 when an error came first.
ssize_t read_whole(image_files& files, int fd, unsigned char* buffer, std::size_t size);

}  // namespace lum::upgrader
