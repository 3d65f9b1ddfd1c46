#include "qv/zel/web/power_page.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "qv/zel/arena.h"
#include "qv/zel/power_control.h"
#include "qv/zel/texts.h"
#include "qv/zel/web/page_input.h"
#include "qv/zel/web/page_number.h"

namespace qv::zel::web {

namespace {

constexpr int minutes_per_hour = 60;
constexpr int default_off_to_on_error = 5;
constexpr int last_hour = 23;
constexpr int last_minute = 55;
constexpr int minute_step = 5;
constexpr int text_size = 64;

bool is(char const* a, char const* b) { return std::strcmp(a, b) == 0; }

// "v:v," for each value, all in one text.
std::string selector(int last, int step) {
    std::string text;
    for (int v = 0; v <= last; v += step)
        text += std::to_string(v) + ":" + std::to_string(v) + ",";
    return text;
}

// Hours and minutes of the call (arguments 2 and 3) as minutes.
int hours_and_minutes(char const** argv) {
    std::uint64_t const minutes =
        std::uint64_t{page_number(argv[2])} * minutes_per_hour + page_number(argv[3]);
    return static_cast<int>(std::min<std::uint64_t>(minutes, std::numeric_limits<int>::max()));
}

bool offered(std::uint32_t cycle) {
    return std::any_of(std::begin(power::offered_cycles), std::end(power::offered_cycles),
                       [cycle](int c) { return static_cast<std::uint32_t>(c) == cycle; });
}

// Numbers first, then texts; -10 for an unknown item.
void answer_get(arena& a, power::control& pc, lum::web::request& r, char const* item) {
    power::data const d = pc.get_data();
    if (is(item, "support")) {
        bool const support = (a.factory.flags & FactoryConfig::flag_power_controller) &&
                             !a.branding.is_brevo_family();
        r.set_result(support ? 1 : 0);
    } else if (is(item, "enabled")) {
        r.set_result(d.enabled ? 1 : 0);
    } else if (is(item, "cycle-mins")) {
        r.set_result(d.cycle);
    } else if (is(item, "on-time-hours")) {
        r.set_result(d.on_time / minutes_per_hour);
    } else if (is(item, "on-time-mins")) {
        r.set_result(d.on_time % minutes_per_hour);
    } else if (is(item, "off-to-on-error")) {
        r.set_result(d.off_to_on_error);
    } else if (is(item, "default-off-to-on-error")) {
        r.set_result(default_off_to_on_error);
    } else if (is(item, "start-time-hours")) {
        r.set_result(d.start / minutes_per_hour);
    } else if (is(item, "start-time-mins")) {
        r.set_result(d.start % minutes_per_hour);
    } else if (is(item, "hours-selector")) {
        r.set_result(selector(last_hour, 1), false);
    } else if (is(item, "mins-selector")) {
        r.set_result(selector(last_minute, minute_step), false);
    } else if (is(item, "shutdown-now")) {
        r.set_result(pc.pending() ? 1 : 0);
    } else if (is(item, "shutdown-next-tod")) {
        char text[text_size];
        format_tod(d.next_shutdown, text, sizeof text);
        r.set_result(text, true);
    } else if (is(item, "shutdown-next-elapsed")) {
        char text[text_size] = "";
        std::time_t const now = pc.now();
        unsigned long const ahead =
            d.next_shutdown > now ? static_cast<unsigned long>(d.next_shutdown - now) : 0;
        convert_time_to_str(ahead, text, sizeof text);
        r.set_result(text, true);
    } else if (is(item, "shutdown-warn")) {
        r.set_result(shutdown_warning(d.enabled, pc.pending(), d.next_shutdown, pc.now()));
    } else {
        r.set_result(power_unknown_item);
    }
}

}  // namespace

int shutdown_warning(bool enabled, bool shutting_down, std::time_t next, std::time_t now) {
    if (!enabled)
        return 0;
    if (shutting_down)
        return 2;
    // unsigned: a shutdown already past is far ahead
    unsigned long long const ahead =
        static_cast<unsigned long long>(next) - static_cast<unsigned long long>(now);
    return ahead < shutdown_warning_seconds ? 1 : 0;
}

bool power_get_handler(arena& a, lum::web::request& r, int argc, char const** argv) {
    if (!check_argc_min(r, argc, argv, "power_get_handler", 2))
        return true;
    if (!a.power) {
        r.set_result(0);
        return true;
    }
    answer_get(a, *a.power, r, argv[1]);
    return true;
}

bool power_set_handler(arena& a, lum::web::request& r, int argc, char const** argv) {
    if (!check_argc_min(r, argc, argv, "power_set_handler", 2))
        return true;
    power::control* pc = a.power.get();
    if (!pc) {
        r.set_result(result_unknown_group);
        return true;
    }
    char const* item = argv[1];
    bool const two_values = is(item, "on-time") || is(item, "start-time");
    bool const one_value = is(item, "enabled") || is(item, "cycle-mins") || is(item, "off-to-on-error");
    if (!two_values && !one_value) {
        r.set_result(power_unknown_item);
        return true;
    }
    if (!check_argc_min(r, argc, argv, "power_set_handler", two_values ? 4 : 3))
        return true;
    if (is(item, "enabled")) {
        bool const on = page_number(argv[2]) != 0;
        pc->change([on](power::data& d) { d.enabled = on; });
    } else if (is(item, "cycle-mins")) {
        // the schedule divides by the cycle: only the offered ones
        std::uint32_t const cycle = page_number(argv[2]);
        if (!offered(cycle)) {
            r.set_result(power_unknown_item);
            return true;
        }
        pc->change([cycle](power::data& d) { d.cycle = static_cast<int>(cycle); });
    } else if (is(item, "on-time")) {
        int const minutes = hours_and_minutes(argv);
        pc->change([minutes](power::data& d) { d.on_time = minutes; });
    } else if (is(item, "start-time")) {
        int const minutes = hours_and_minutes(argv);
        pc->change([minutes](power::data& d) { d.start = minutes; });
    } else {
        long const error = std::strtol(argv[2], nullptr, 10);
        int const stored = error < 0 ? default_off_to_on_error
                                     : static_cast<int>(std::min<long>(error, 0x7fffffff));
        pc->change([stored](power::data& d) { d.off_to_on_error = stored; });
    }
    r.set_result(0);
    return true;
}

}  // namespace qv::zel::web
