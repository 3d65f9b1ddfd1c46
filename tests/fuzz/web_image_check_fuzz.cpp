// The daemon's check of an uploaded firmware image: the bytes as the
// uploaded file, on a unit with module 10 (the release rule) when the
// first byte is odd, else on one without.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>

#include "lum/platform/mtd_model.h"
#include "qv/zel/branding.h"
#include "qv/zel/factory_config.h"
#include "qv/zel/upgrader/service.h"

namespace {

constexpr char const* image_path = "/tmp/fuzz-web-image";
constexpr std::uint64_t partition = 4 * 65536;

struct unit {
    unit() { lum::platform::mtd_model::use_file("/tmp/fuzz-web-mtd1", partition); }
    qv::zel::FactoryConfig::Parser factory;
    qv::zel::branding::manager brand{factory};
    qv::zel::upgrader::service upgrades{factory, brand};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static std::ostringstream quiet;
    static auto* old = std::cout.rdbuf(quiet.rdbuf());
    (void)old;
    static unit u;
    quiet.str("");
    u.factory.module_id = size > 0 && (data[0] & 1) ? 10 : 0;
    int fd = ::open(image_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return 0;
    for (std::size_t at = 0; at < size;) {
        ssize_t n = ::write(fd, data + at, size - at);
        if (n <= 0)
            break;
        at += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bool const valid = u.upgrades.process_upgrade_file(image_path);
    auto const info = u.upgrades.info();
    if (valid != (info.state == qv::zel::upgrader::ValidFile) || (valid && !info.fail_reason.empty()))
        __builtin_trap();
    if (valid && size < qv::zel::upgrader::header_size)
        __builtin_trap();
    return 0;
}
