/*
 * Answers gets and sets of the power schedule from two tables of items. A get works on a
 * power_reading, which pairs the controller with one copy of its data, so the functions of the get
 * table read the schedule from that copy. A set hands the controller a small function that changes
 * one field. Both handlers check the argument count first and then that the unit has a controller,
 * since the tables' functions use it without asking. The start and on times are held in minutes
 * and split into hours and minutes for the page.
 */
#include "qv/zel/web/power_page.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>

#include "qv/zel/arena.h"
#include "qv/zel/power_control.h"
#include "qv/zel/texts.h"
#include "qv/zel/web/item_table.h"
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

// "v:v," for each value, all in one text.
std::string selector(int last, int step) {
    std::string text;
    // The last value is included when the steps land on it: selector(55, 5) runs from "0:0,5:5,"
    // to "55:55,". The final entry keeps its comma too.
    for (int v = 0; v <= last; v += step)
        text += std::to_string(v) + ":" + std::to_string(v) + ",";
    return text;
}

// Hours and minutes of the call (arguments 2 and 3) as minutes.
int hours_and_minutes(char const** argv) {
    // Worked out in 64 bits, since a large number of hours times 60 would wrap in 32. Hours "1"
    // and minutes "30" give 90.
    std::uint64_t const minutes =
        std::uint64_t{page_number(argv[2])} * minutes_per_hour + page_number(argv[3]);
    // Cut to the largest int, so that the cast cannot make a huge entry negative.
    return static_cast<int>(std::min<std::uint64_t>(minutes, std::numeric_limits<int>::max()));
}

bool offered(std::uint32_t cycle) {
    // Compared unsigned, so that the page's number need not fit an int before it is looked for.
    return std::any_of(std::begin(power::offered_cycles), std::end(power::offered_cycles),
                       [cycle](int c) { return static_cast<std::uint32_t>(c) == cycle; });
}

// What the get items read: one reading of the schedule (which also runs
// the controller's check), taken before the item is looked up.
struct power_reading {
    arena& a;
    power::control& pc;
    // A copy, so one answer rests on one state of the schedule; pc beside it is for what is asked
    // at the moment, such as pending() and now().
    power::data const d;
};

bool support_get(power_reading& p, lum::web::request& r, int, char const**) {
    // Both must hold: the factory flag for a power controller and a branding outside the family
    // named here.
    bool const support = (p.a.factory.flags & FactoryConfig::flag_power_controller) &&
                         !p.a.branding.is_brevo_family();
    r.set_result(support ? 1 : 0);
    return true;
}

bool enabled_get(power_reading& p, lum::web::request& r, int, char const**) {
    r.set_result(p.d.enabled ? 1 : 0);
    return true;
}

bool cycle_get(power_reading& p, lum::web::request& r, int, char const**) {
    r.set_result(p.d.cycle);
    return true;
}

bool on_time_hours_get(power_reading& p, lum::web::request& r, int, char const**) {
    // An on time of 90 minutes answers 1 here and 30 as the minutes item.
    r.set_result(p.d.on_time / minutes_per_hour);
    return true;
}

bool on_time_minutes_get(power_reading& p, lum::web::request& r, int, char const**) {
    r.set_result(p.d.on_time % minutes_per_hour);
    return true;
}

bool off_to_on_error_get(power_reading& p, lum::web::request& r, int, char const**) {
    r.set_result(p.d.off_to_on_error);
    return true;
}

bool default_off_to_on_error_get(power_reading&, lum::web::request& r, int, char const**) {
    r.set_result(default_off_to_on_error);
    return true;
}

bool start_hours_get(power_reading& p, lum::web::request& r, int, char const**) {
    r.set_result(p.d.start / minutes_per_hour);
    return true;
}

bool start_minutes_get(power_reading& p, lum::web::request& r, int, char const**) {
    r.set_result(p.d.start % minutes_per_hour);
    return true;
}

bool hours_selector_get(power_reading&, lum::web::request& r, int, char const**) {
    r.set_result(selector(last_hour, 1), false);
    return true;
}

bool minutes_selector_get(power_reading&, lum::web::request& r, int, char const**) {
    r.set_result(selector(last_minute, minute_step), false);
    return true;
}

bool shutdown_now_get(power_reading& p, lum::web::request& r, int, char const**) {
    // Asked of the controller itself, not of the copied schedule.
    r.set_result(p.pc.pending() ? 1 : 0);
    return true;
}

bool next_shutdown_get(power_reading& p, lum::web::request& r, int, char const**) {
    char text[text_size];
    format_tod(p.d.next_shutdown, text, sizeof text);
    r.set_result(text, true);
    return true;
}

bool next_shutdown_ahead_get(power_reading& p, lum::web::request& r, int, char const**) {
    char text[text_size] = "";
    std::time_t const now = p.pc.now();
    // Compared before subtracting: a time already reached answers 0, where the cast of a negative
    // difference would give a huge number of seconds.
    unsigned long const ahead =
        p.d.next_shutdown > now ? static_cast<unsigned long>(p.d.next_shutdown - now) : 0;
    convert_time_to_str(ahead, text, sizeof text);
    r.set_result(text, true);
    return true;
}

bool shutdown_warning_get(power_reading& p, lum::web::request& r, int, char const**) {
    r.set_result(shutdown_warning(p.d.enabled, p.pc.pending(), p.d.next_shutdown, p.pc.now()));
    return true;
}

// The number in each row is the least argument count, group and item included; none of these items
// takes a value.
item_row<power_reading> const power_get_items[] = {
    {"support", 2, support_get},
    {"enabled", 2, enabled_get},
    {"cycle-mins", 2, cycle_get},
    {"on-time-hours", 2, on_time_hours_get},
    {"on-time-mins", 2, on_time_minutes_get},
    {"off-to-on-error", 2, off_to_on_error_get},
    {"default-off-to-on-error", 2, default_off_to_on_error_get},
    {"start-time-hours", 2, start_hours_get},
    {"start-time-mins", 2, start_minutes_get},
    {"hours-selector", 2, hours_selector_get},
    {"mins-selector", 2, minutes_selector_get},
    {"shutdown-now", 2, shutdown_now_get},
    {"shutdown-next-tod", 2, next_shutdown_get},
    {"shutdown-next-elapsed", 2, next_shutdown_ahead_get},
    {"shutdown-warn", 2, shutdown_warning_get},
};

bool enabled_set(power::control& pc, lum::web::request& r, int, char const** argv) {
    bool const on = page_number(argv[2]) != 0;
    pc.change([on](power::data& d) { d.enabled = on; });
    r.set_result(0);
    return true;
}

// The schedule divides by the cycle: only the offered ones.
bool cycle_set(power::control& pc, lum::web::request& r, int, char const** argv) {
    // An unlisted cycle is refused before change() is called, so the stored one stays. This is
    // what keeps a 0, which is also what the schedule must not divide by, from the data unless it
    // is offered.
    std::uint32_t const cycle = page_number(argv[2]);
    if (!offered(cycle)) {
        r.set_result(power_unknown_item);
        return true;
    }
    pc.change([cycle](power::data& d) { d.cycle = static_cast<int>(cycle); });
    r.set_result(0);
    return true;
}

bool on_time_set(power::control& pc, lum::web::request& r, int, char const** argv) {
    // The row's count of 4 vouches for both argv[2] and argv[3].
    int const minutes = hours_and_minutes(argv);
    pc.change([minutes](power::data& d) { d.on_time = minutes; });
    r.set_result(0);
    return true;
}

bool start_set(power::control& pc, lum::web::request& r, int, char const** argv) {
    int const minutes = hours_and_minutes(argv);
    pc.change([minutes](power::data& d) { d.start = minutes; });
    r.set_result(0);
    return true;
}

// A negative value stores the default.
bool off_to_on_error_set(power::control& pc, lum::web::request& r, int, char const** argv) {
    // Read signed, unlike the other values, because the sign matters: "-1" stores 5. Text without
    // a number reads as 0 and is stored as 0, not as the default.
    long const error = std::strtol(argv[2], nullptr, 10);
    // Where long is wider than int, 3000000000 is stored as 2147483647.
    int const stored = error < 0 ? default_off_to_on_error
                                 : static_cast<int>(std::min<long>(error, 0x7fffffff));
    pc.change([stored](power::data& d) { d.off_to_on_error = stored; });
    r.set_result(0);
    return true;
}

// Hours and minutes take two values.
item_row<power::control> const power_set_items[] = {
    {"enabled", 3, enabled_set},
    {"cycle-mins", 3, cycle_set},
    {"on-time", 4, on_time_set},
    {"start-time", 4, start_set},
    {"off-to-on-error", 3, off_to_on_error_set},
};

}  // namespace

// Not enabled is tested first, so it answers 0 even while a shutdown is pending. With the schedule
// enabled and nothing pending, a shutdown 299 seconds ahead answers 1 and one 300 seconds ahead 0.
// One second past wraps to the largest unsigned value and answers 0 as well.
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
    if (!check_argc_min(r, argc, argv, "power", group_and_item))
        return true;
    // Must come before *a.power is used below. It follows the count check, so a call that is too
    // short gets the count's answer even on a unit without a controller.
    if (!a.power) {
        r.set_result(0);
        return true;
    }
    // Built before the table is searched, so even an unknown item takes a reading.
    power_reading reading{a, *a.power, a.power->get_data()};
    return answer_item(r, argc, argv, "power", power_get_items, reading, power_unknown_item);
}

bool power_set_handler(arena& a, lum::web::request& r, int argc, char const** argv) {
    if (!check_argc_min(r, argc, argv, "power", group_and_item))
        return true;
    if (!a.power) {
        r.set_result(result_unknown_group);
        return true;
    }
    // The set functions get the controller itself, not a copy, because their changes must reach
    // its data.
    return answer_item(r, argc, argv, "power", power_set_items, *a.power, power_unknown_item);
}

}  // namespace qv::zel::web
