// The web pages' input parsers over outside text: the boot environment's
// block, an Origin or Referer header, and the page groups' filters and
// address and port parsers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lum/web/forgery.h"
#include "qv/zel/boot_env.h"
#include "qv/zel/web/page_input.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    auto const* text = reinterpret_cast<char const*>(data);
    // the boot environment: every name it might hold, cut to small buffers
    char out[32];
    for (char const* name : {"nvshow", "bootdelay", "last", ""}) {
        for (unsigned len : {1u, 5u, 32u}) {
            std::memset(out, 0x5A, sizeof out);
            if (qv::zel::boot_env_find(text, static_cast<unsigned>(size), name, out, len) == 0 &&
                std::strlen(out) >= len)
                __builtin_trap();
        }
    }
    std::string_view const whole(text, size);
    std::string_view const authority = lum::web::url_authority(whole);
    if (authority.size() > size || authority.find_first_of("/?#@") != std::string_view::npos)
        __builtin_trap();
    qv::zel::web::valid_record_value(whole, qv::zel::web::record_key::inner);

    // the C-string parsers get the text up to its first NUL
    std::string const line(text, strnlen(text, size));
    for (int kind = 0; kind < 4; ++kind) {
        std::vector<char> copy(line.begin(), line.end());
        copy.push_back('\0');
        int const max = static_cast<int>(size % 97);
        char* result = qv::zel::web::trim_and_filter(
            copy.data(), max, static_cast<qv::zel::web::filter_types>(kind));
        if (std::strlen(result) > static_cast<std::size_t>(max) &&
            kind != qv::zel::web::filter_none)
            __builtin_trap();
    }
    {
        std::vector<char> copy(line.begin(), line.end());
        copy.push_back('\0');
        lum::tcpip::address a;
        int bits = 0;
        qv::zel::web::parse_ip_mask(copy.data(), a, bits);
        if (bits == 0 || bits > 32 || std::string(copy.data()) != line)
            __builtin_trap();
    }
    {
        std::vector<char> copy(line.begin(), line.end());
        copy.push_back('\0');
        int first = 0, last = 0;
        qv::zel::web::parse_port_range(copy.data(), first, last);
        char buffer[32];
        qv::zel::web::format_port_range(buffer, sizeof buffer, first, last);
    }
    return 0;
}
