/*
 * Checks an uploaded firmware image and hands an accepted one to the upgrader program.
 * process_upgrade_file tests header, product, release and partition size before it runs the digest
 * over the whole file, and the first failure goes through refuse, which records InvalidFile. Only
 * ValidFile lets upgrade_zel start the program, and clear returns the state to Idle. The state and
 * header fields live in info_, guarded by one lock; a check holds it from start to end, so info()
 * waits meanwhile.
 */
#include "qv/zel/upgrader/service.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "lum/md5/md5.h"
#include "lum/os/shell_quote.h"
#include "lum/platform/hardware.h"
#include "qv/zel/log.h"

namespace qv::zel::upgrader {
namespace {

namespace hw = lum::platform::hardware;

constexpr unsigned char signature[] = {0x55, 0xAC, 0xDC, 0xAC, 0xDC, 0x55};
constexpr std::size_t name_at = 8, name_size = 32;
constexpr std::size_t release_at = 40, release_size = 16;
constexpr std::size_t date_at = 56;
constexpr std::size_t code_at = 64;
constexpr std::size_t digest_at = 112, digest_size = 16;
// The same buffer takes the 128-byte header first and then the payload in pieces, so this must not
// fall below header_size.
constexpr std::size_t read_size = 1024;
constexpr std::uint32_t release_rule_module = 10;
constexpr int smallest_new_b_release = 322;

constexpr char const* io_error = "I/O error";
constexpr char const* file_invalid = "File invalid";
constexpr char const* not_for_product = "Upgrade not for this product";
constexpr char const* not_for_product_line = "UPGRADE: upgrade file not for this product.";
constexpr char const* rom_failure = "IO failure on ROM";

// A zero-ended text of at most size bytes.
std::string field_text(unsigned char const* at, std::size_t size) {
    // A field filled to its last byte has no closing zero, so strnlen bounds the length.
    auto const* text = reinterpret_cast<char const*>(at);
    return std::string(text, strnlen(text, size));
}

// Reads until size bytes or the end of the file.
ssize_t read_full(int fd, unsigned char* buffer, std::size_t size) {
    // A short count means the file ended early; an interrupted read is retried and not reported.
    std::size_t got = 0;
    while (got < size) {
        ssize_t const n = ::read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

bool all_digits(std::string const& text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

// Closes a descriptor when the check ends, whichever way.
struct closer {
    int fd = -1;
    // The flash descriptors replace this with hw::close, to match the hw::open they come from.
    int (*close)(int) = ::close;
    ~closer() {
        if (fd >= 0)
            close(fd);
    }
};

}  // namespace

char const* UpgradeStateString(UpgradeState state) {
    switch (state) {
    case Idle: return "Idle";
    case InvalidFile: return "InvalidFile";
    case ValidFile: return "ValidFile";
    case Upgrading: return "Upgrading";
    }
    return "INVALID";
}

bool release_allowed_on_module_10(std::string const& r) {
    if (r.empty())
        return true;
    char const first = r[0];
    if (first == 'B') {
        // Nine digits at most keep std::stol within a 32-bit long. "B322" passes; "B321" and a
        // bare "B" do not.
        constexpr std::size_t most_digits = 9;
        if (r.size() < 2 || r.size() > 1 + most_digits || !all_digits(r, 1))
            return false;
        return std::stol(r.substr(1)) >= smallest_new_b_release;
    }
    if (first == 'M')
        return true;
    if (!std::isdigit(static_cast<unsigned char>(first)))
        return false;
    // Only releases beginning with 1 are examined further: "2.0" passes here, and "1" or "10.2" at
    // the next test.
    if (first != '1')
        return true;
    if (r.size() < 3 || std::isdigit(static_cast<unsigned char>(r[1])))
        return true;
    if (r[1] != '.' || !std::isdigit(static_cast<unsigned char>(r[2])))
        return false;
    return r[2] >= '5' || (r[2] == '4' && r.size() >= 4 && r[3] == '9');
}

service::service(FactoryConfig::Parser const& factory, branding::manager const& branding)
    : factory_(factory), branding_(branding) {}

service::~service() = default;

upgrade_file_info service::info() const {
    lum::os::mutex_guard g(lock_);
    return info_;
}

// The caller must hold lock_. Returning false lets a failed test record its reason and end the
// check in one statement; header fields read so far stay in info_.
bool service::refuse(std::string const& line, char const* reason) {
    std::cout << line << std::endl;
    info_.fail_reason = reason;
    info_.state = InvalidFile;
    return false;
}

std::uint64_t service::firmware_partition_size() {
    closer flash{hw::open(firmware_device, O_RDONLY), hw::close};
    mtd_info_user geometry{};
    if (flash.fd < 0 || hw::ioctl(flash.fd, MEMGETINFO, &geometry) != 0)
        return 0;
    return geometry.size;
}

bool service::process_upgrade_file(char const* path) {
    lum::os::mutex_guard g(lock_);
    closer file{::open(path, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0)
        return refuse(std::string("UPGRADE: couldn't open file ") + path +
                          ": error: " + std::strerror(errno),
                      io_error);
    info_.file = path;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0)
        return refuse(std::string("UPGRADE: input file read error: ") + std::strerror(errno),
                      io_error);
    unsigned char buffer[read_size];
    // Both a read error (-1) and a short header end here. The cast keeps the comparison signed, as
    // -1 would otherwise become a huge size.
    if (read_full(file.fd, buffer, header_size) < static_cast<ssize_t>(header_size))
        return refuse("UPGRADE: invalid header", file_invalid);
    if (std::memcmp(buffer, signature, sizeof signature) != 0)
        return refuse("UPGRADE: header ident failed.", file_invalid);

    info_.name = field_text(buffer + name_at, name_size);
    info_.release = field_text(buffer + release_at, release_size);
    auto const* date = reinterpret_cast<char const*>(buffer + date_at);
    // The bytes "13012014" become "13/01/2014"; they are copied without a test for digits.
    info_.date = std::string(date, 2) + "/" + std::string(date + 2, 2) + "/" +
                 std::string(date + 4, 4);
    // The upper bytes are widened before their shifts, since shifting a promoted int by 24 could
    // reach the sign bit. Bytes 00 00 01 02 give 258.
    std::uint32_t const code = std::uint32_t(buffer[code_at]) << 24 |
                               std::uint32_t(buffer[code_at + 1]) << 16 |
                               std::uint32_t(buffer[code_at + 2]) << 8 | buffer[code_at + 3];
    if (code != branding_.get_upgrade_product_code())
        return refuse(not_for_product_line, not_for_product);
    if (factory_.module_id == release_rule_module && !release_allowed_on_module_10(info_.release))
        return refuse(not_for_product_line, not_for_product);

    // For a regular file this cannot go below zero, as 128 bytes were already read from it. A file
    // of 1128 bytes has a payload of 1000, and a payload exactly as large as the partition still
    // fits.
    std::uint64_t const payload = static_cast<std::uint64_t>(st.st_size) - header_size;
    closer flash{hw::open(firmware_device, O_RDWR), hw::close};
    mtd_info_user geometry{};
    if (flash.fd < 0 || hw::ioctl(flash.fd, MEMGETINFO, &geometry) != 0)
        return refuse("UPGRADE: IO failure on ROM", rom_failure);
    if (geometry.size < payload)
        return refuse("UPGRADE: file too large for ROM", "File too large for ROM");

    unsigned char stored[digest_size];
    // Saved now because the payload reads below overwrite the buffer.
    std::memcpy(stored, buffer + digest_at, digest_size);
    lum::md5::sum digest;
    // Bytes 0 to 111 go in first and the stored digest, 112 to 127, is left out. read_full took
    // exactly the header, so the loop goes on at byte 128.
    digest.append(buffer, static_cast<int>(digest_at));
    for (;;) {
        ssize_t const n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return refuse(std::string("UPGRADE: input file read error: ") + std::strerror(errno),
                          io_error);
        if (n == 0)
            break;
        digest.append(buffer, static_cast<int>(n));
    }
    unsigned char computed[digest_size];
    digest.finish(computed, sizeof computed);
    if (std::memcmp(computed, stored, digest_size) != 0)
        return refuse("UPGRADE: checksum failed.", "Image checksum failed");
    info_.fail_reason.clear();
    info_.state = ValidFile;
    return true;
}

void service::clear() {
    lum::os::mutex_guard g(lock_);
    // Only a checked file whose upgrade has not started is deleted; in Upgrading the launched
    // program has been given that path.
    if (info_.state == ValidFile)
        ::unlink(info_.file.c_str());
    info_.state = Idle;
}

bool service::upgrade_zel() {
    lum::os::mutex_guard g(lock_);
    if (info_.state != ValidFile)
        return false;
    // Set under the lock before the launch, so a second confirmation finds Upgrading and returns
    // false.
    info_.state = Upgrading;
    if (log::enabled(log::SYS))
        log::writer << "SYS: starting upgrade to version " << info_.release << std::endl;
    // The path is quoted so that blanks or shell characters in it stay part of one argument; the &
    // puts the upgrader in the background.
    std::string const command =
        std::string(upgrader_program) + " " + lum::os::shell_quote(info_.file) + " &";
    launcher_.start(command.c_str());
    return true;
}

}  // namespace qv::zel::upgrader
