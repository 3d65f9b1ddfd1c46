/*
 * Turns a press length written as decimal seconds into whole microseconds, using integers only so
 * that no fraction is rounded, and leaves the output untouched unless the text is valid.
 */
#include "lum/platform/reset_switch_model.h"

namespace lum::platform::reset_switch_model {

namespace {

constexpr std::uint64_t us_per_second = 1000000;
constexpr std::size_t max_decimals = 6;

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool parse_press(std::string_view text, std::uint64_t& microseconds) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    std::size_t const point = text.find('.');
    std::string_view const whole = text.substr(0, point);
    std::string_view const decimals =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    // ".5" and "5." pass, but "" and "." do not; a seventh decimal would be below one microsecond.
    if ((whole.empty() && decimals.empty()) || decimals.size() > max_decimals)
        return false;
    std::uint64_t seconds = 0;
    for (char c : whole) {
        if (!digit(c))
            return false;
        seconds = seconds * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so an overlong number is refused as soon as it passes the
        // limit.
        if (seconds * us_per_second > longest_press_us)
            return false;
    }
    std::uint64_t total = seconds * us_per_second, scale = us_per_second;
    for (char c : decimals) {
        if (!digit(c))
            return false;
        // "1.25" adds 2 * 100000 and 5 * 10000 to 1000000, giving 1250000.
        scale /= 10;
        total += static_cast<std::uint64_t>(c - '0') * scale;
    }
    // The decimals can still carry the total past the limit.
    if (total == 0 || total > longest_press_us)
        return false;
    microseconds = total;
    return true;
}

}  // namespace lum::platform::reset_switch_model
