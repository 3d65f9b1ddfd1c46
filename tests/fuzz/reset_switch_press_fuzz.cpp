// The hold a person writes into the simulated board's reset-switch file,
// on any bytes: a taken hold lies within its bounds, and its own text
// (whole seconds and six decimals) is taken again as the same hold.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "lum/platform/reset_switch_model.h"

namespace model = lum::platform::reset_switch_model;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::uint64_t us = 0;
    if (!model::parse_press(std::string_view(reinterpret_cast<char const*>(data), size), us))
        return 0;
    if (us == 0 || us > model::longest_press_us)
        std::abort();
    char text[32];
    int const n = std::snprintf(text, sizeof text, "%llu.%06llu",
                                static_cast<unsigned long long>(us / 1000000),
                                static_cast<unsigned long long>(us % 1000000));
    std::uint64_t again = 0;
    if (!model::parse_press(std::string_view(text, static_cast<std::size_t>(n)), again) ||
        again != us)
        std::abort();
    return 0;
}
