// The daemon's side of a firmware upgrade: checks an uploaded image (its
// 128-byte header, the product code, the size against the firmware
// partition, the release rule of units with module 10, the MD5 digest),
// keeps what it learned for the upgrade page, and on the user's
// confirmation starts the upgrader program on it.
//
// Image: header, then the raw image of the firmware partition.
//   0   6  signature 55 AC DC AC DC 55
//   6   2  not examined
//   8  32  image name, zero-ended
//  40  16  release, zero-ended
//  56   8  build date DDMMYYYY
//  64   4  upgrade product code, big-endian
//  68  44  not examined
//  112 16  MD5 of bytes 0-111 and the payload
// The digest is no signature: images are not authenticated.  Only a user
// with write and execute rights reaches the check, and only the explicit
// confirmation installs an image.
#pragma once

#include <cstdint>
#include <string>

#include "lum/os/mutex.h"
#include "qv/zel/branding.h"
#include "qv/zel/factory_config.h"
#include "qv/zel/process.h"

namespace qv::zel::upgrader {

// A fixed type: a value beyond the names is still a value ("INVALID").
enum UpgradeState : int { Idle = 0, InvalidFile = 1, ValidFile = 2, Upgrading = 3 };
char const* UpgradeStateString(UpgradeState state);

struct upgrade_file_info {
    std::string name;          // the header's image name
    std::string file;          // path of the checked file
    std::string release;
    std::string date;          // "DD/MM/YYYY"
    std::string fail_reason;   // empty after a successful check
    UpgradeState state = Idle;
};

inline constexpr std::size_t header_size = 128;
inline constexpr char const* firmware_device = "/dev/mtd1";
inline constexpr char const* upgrader_program = "/bin/upgrader";

// Whether a release may be installed on a unit with module 10.
bool release_allowed_on_module_10(std::string const& release);

class service {
public:
    service(FactoryConfig::Parser const& factory, branding::manager const& branding);
    virtual ~service();
    service(service const&) = delete;
    service& operator=(service const&) = delete;

    // True when the file is a valid image for this unit (state ValidFile),
    // false otherwise (InvalidFile, with the reason).
    bool process_upgrade_file(char const* path);
    // Cancel: deletes the file of a valid image; Idle in every state.
    void clear();
    // Starts the upgrader on the valid image; false in any other state.
    bool upgrade_zel();
    upgrade_file_info info() const;

    // The firmware partition's size in bytes; 0 when it cannot be asked.
    static std::uint64_t firmware_partition_size();

private:
    // Sets the failure and prints its line; false.
    bool refuse(std::string const& line, char const* reason);

    FactoryConfig::Parser const& factory_;
    branding::manager const& branding_;
    upgrade_file_info info_;
    process launcher_;
    mutable lum::os::mutex lock_;
};

}  // namespace qv::zel::upgrader
