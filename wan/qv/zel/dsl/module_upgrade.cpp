// A module firmware image: checked (signature, MD5 digest), its payload
// unpacked for the module to fetch by TFTP.
//
//   offset 0    6 bytes   55 de ad be ef aa
//   offset 112  16 bytes  MD5 over bytes 0-111 and the whole payload
//   offset 128            the payload
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "lum/md5/md5.h"
#include "lum/os/write_all.h"
#include "qv/zel/dsl/file_io.h"
#include "qv/zel/dsl/manager.h"

namespace qv::zel::dsl {

namespace {

constexpr char const* image_path = "/tmp/dsl-upgrade.img";
constexpr mode_t private_mode = 0700;
constexpr std::size_t header_size = 128;
constexpr std::size_t digest_offset = 112;
constexpr std::size_t digest_size = 16;
constexpr std::size_t block = 2048;
constexpr unsigned char signature[] = {0x55, 0xDE, 0xAD, 0xBE, 0xEF, 0xAA};

// Fills the buffer unless the file ends first; the bytes read.
std::size_t read_full(int fd, unsigned char* buffer, std::size_t size) {
    std::size_t have = 0;
    while (have < size) {
        ssize_t const n = read_some(fd, buffer + have, size - have);
        if (n <= 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    return have;
}

// False, with its line, when the image is not one for the module.
bool verified(int fd) {
    unsigned char header[header_size];
    if (read_full(fd, header, sizeof header) < sizeof header) {
        std::cout << "DSL: can't process upgrade file." << std::endl;
        return false;
    }
    if (std::memcmp(header, signature, sizeof signature) != 0) {
        std::cout << "DSL: file verification failed" << std::endl;
        return false;
    }
    lum::md5::sum sum;
    // The stored digest cannot cover itself, so hashing stops at byte 112 and resumes at 128,
    // where the header read left the offset. A 5000-byte image contributes 112 and then 4872
    // bytes.
    sum.append(header, static_cast<int>(digest_offset));
    unsigned char buffer[block];
    for (;;) {
        ssize_t const n = read_some(fd, buffer, sizeof buffer);
        if (n < 0) {
            std::cout << "DSL: file verification failed" << std::endl;
            return false;
        }
        if (n == 0)
            break;
        sum.append(buffer, static_cast<int>(n));
    }
    unsigned char digest[digest_size];
    sum.finish(digest, sizeof digest);
    if (std::memcmp(digest, header + digest_offset, digest_size) != 0) {
        std::cout << "DSL: file verification failed" << std::endl;
        return false;
    }
    return true;
}

bool unpacked(int fd) {
    if (::lseek(fd, static_cast<off_t>(header_size), SEEK_SET) != static_cast<off_t>(header_size)) {
        std::cout << "DSL: file skip failed" << std::endl;
        return false;
    }
    int const out = ::open(image_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, private_mode);
    if (out < 0) {
        std::cout << "DSL: create update image failed." << std::endl;
        return false;
    }
    ::fchmod(out, private_mode);
    unsigned char buffer[block];
    bool done = true;
    for (ssize_t n; (n = read_some(fd, buffer, sizeof buffer)) != 0;) {
        // An error also enters the loop, as only 0 ends it; testing n first keeps a negative count
        // from being cast to a size.
        if (n < 0 || !lum::os::write_all(out, buffer, static_cast<std::size_t>(n))) {
            done = false;
            break;
        }
    }
    // A delayed write error may show up only at close, so its result counts too.
    if (::close(out) != 0)
        done = false;
    if (!done)
        std::cout << "DSL: create update image failed." << std::endl;
    return done;
}

}  // namespace

// The uploaded file is removed only after its payload has been unpacked; when a step fails it
// stays in place.
bool manager::perform_upgrade(char const* path) {
    int const fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::cout << "DSL: can't open upgrade file." << std::endl;
        return false;
    }
    // The order matters: nothing is written to the image path until the digest has matched.
    bool const ok = verified(fd) && unpacked(fd);
    ::close(fd);
    if (!ok)
        return false;
    std::remove(path);
    {
        // The image path is set under the loop's guard and before wake_up, so the woken parser
        // finds it already in place.
        lum::async::core::guard g(loop_);
        pending_image_ = image_path;
        std::cout << "DSL: upgrade image validated." << std::endl;
        parser_.wake_up();
    }
    return true;
}

}  // namespace qv::zel::dsl
