/*
 * Answers page requests about the digital inputs and outputs from two tables whose rows pair an
 * item's name and argument count with a function on the I/O service. The two handlers at the end
 * first deal with a unit that has no such service, then pass the request and the matching table to
 * answer_item. A function for one point starts with point_of, which resolves the list and index
 * and answers the request itself when there is no such point. Points' flags and triggers are
 * atomics, read and stored without a lock here, while the shared notification settings go through
 * with_texts.
 */
#include "qv/zel/web/gpio_page.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lum/os/mutex.h"
#include "qv/zel/arena.h"
#include "qv/zel/gpio/service.h"
#include "qv/zel/texts.h"
#include "qv/zel/web/item_table.h"
#include "qv/zel/web/page_answer.h"
#include "qv/zel/web/page_input.h"
#include "qv/zel/web/page_number.h"

namespace qv::zel::web {

namespace {

using gpio::point;
using gpio::service;
using lum::web::request;

// argv[0] is the group and argv[1] the item, so an item's own arguments start at index 2.
constexpr int setting_arg = 2;   // a notification text's value
constexpr int list_arg = 2;
constexpr int index_arg = 3;
constexpr int value_arg = 4;     // a point's value, or a trigger's on-closing flag
constexpr int opening_arg = 5;   // a trigger's on-opening flag
// A row's argument count is one more than the highest index its function reads: a trigger's set
// reads argv[5], so with_trigger is 6. The functions index argv without checking argc, so the two
// must change together.
constexpr int with_setting = setting_arg + 1;
constexpr int with_point = index_arg + 1;
constexpr int with_value = value_arg + 1;
constexpr int with_trigger = opening_arg + 1;

constexpr unsigned long tenths_per_second = 10;
constexpr int duration_text_size = 48;

// Any nonzero number turns a flag on, so "2" counts as on just as "1" does.
bool flag_of(char const* text) { return page_number(text) != 0; }

// The point the list and index name, or none (answered "-100").
point* point_of(service& io, request& r, char const** argv) {
    int const list = is(argv[list_arg], "out") ? gpio::output : gpio::input;
    long const n = std::strtol(argv[index_arg], nullptr, 10);
    // A number beyond int becomes -1 instead of being cast. Where long has 64 bits, 4294967296
    // would otherwise wrap to 0 and name a point the page never meant.
    point* p = io.get_point(list, n < INT_MIN || n > INT_MAX ? -1 : static_cast<int>(n));
    // The answer is set here, so a caller that gets null returns true at once and sets no other
    // result, which would replace the code.
    if (!p)
        r.set_result(gpio_no_point);
    return p;
}

// ---------------------------------------------------------------- notification texts

// The texts' settings are the loop's too (the e-mail reads them): under
// its text lock.
template <typename F>
bool with_texts(service& io, F f) {
    // The guard lasts until f has returned. The getters call set_result inside f, so a text cannot
    // be changed by another holder of the lock while it is being read.
    lum::os::mutex_guard g(io.text_mutex());
    f(io.settings());
    return true;
}

bool sms_content_get(service& io, request& r, int, char const**) {
    return with_texts(io, [&](gpio::data& d) { r.set_result(static_cast<unsigned long>(d.sms_content)); });
}

bool sms_content_set(service& io, request& r, int, char const** argv) {
    // Parsed before the lock is taken, so the loop waits no longer than the assignment takes.
    unsigned const n = page_number(argv[setting_arg]);
    with_texts(io, [n](gpio::data& d) { d.sms_content = n; });
    return answer(r, 0);
}

// The field is a template argument, so each flag gets a plain function of the type the tables
// hold, with nothing to pass at run time.
template <bool gpio::data::*Field>
bool setting_flag_get(service& io, request& r, int, char const**) {
    return with_texts(io, [&](gpio::data& d) { r.set_result(d.*Field ? 1 : 0); });
}

template <bool gpio::data::*Field>
bool setting_flag_set(service& io, request& r, int, char const** argv) {
    bool const on = flag_of(argv[setting_arg]);
    with_texts(io, [on](gpio::data& d) { d.*Field = on; });
    return answer(r, 0);
}

bool sms_string_get(service& io, request& r, int, char const**) {
    return with_texts(io, [&](gpio::data& d) { r.set_result(d.sms_string, true); });
}

bool sms_string_set(service& io, request& r, int, char const** argv) {
    // trim_and_filter edits its buffer in place and argv's text is const, hence the copy. The
    // filtering is done before the lock, and just the finished string is assigned under it.
    std::string text(argv[setting_arg]);
    std::string const kept = trim_and_filter(text.data(), gpio_sms_text_limit, filter_text);
    with_texts(io, [&kept](gpio::data& d) { d.sms_string = kept; });
    return answer(r, 0);
}

bool email_string_get(service& io, request& r, int, char const**) {
    return with_texts(io, [&](gpio::data& d) { r.set_result(d.email_string.text_, true); });
}

// Kept whole: the long text spreads over records of its own.
bool email_string_set(service& io, request& r, int, char const** argv) {
    io.set_email_string(argv[setting_arg]);
    return answer(r, 0);
}

// ---------------------------------------------------------------- points

bool count_get(service& io, request& r, int, char const** argv) {
    return answer(r, io.get_count(is(argv[list_arg], "out") ? gpio::output : gpio::input));
}

bool label_get(service& io, request& r, int, char const** argv) {
    point* p = point_of(io, r, argv);
    return p ? text_answer(r, io.label_of(*p)) : true;
}

bool label_set(service& io, request& r, int, char const** argv) {
    point* p = point_of(io, r, argv);
    if (!p)
        return true;
    std::string text(argv[value_arg]);
    // the filter leaves nothing set_label refuses
    io.set_label(*p, trim_and_filter(text.data(), gpio_label_limit, filter_text));
    return answer(r, 0);
}

// The row names the atomic member to read, so one body serves "enabled", "closed" and
// "default-state".
template <std::atomic<bool> point::*Field>
bool point_flag_get(service& io, request& r, int, char const** argv) {
    point* p = point_of(io, r, argv);
    return p ? answer(r, (p->*Field).load() ? 1 : 0) : true;
}

template <std::atomic<bool> point::*Field>
bool point_flag_set(service& io, request& r, int, char const** argv) {
    point* p = point_of(io, r, argv);
    if (!p)
        return true;
    // A single atomic store: the loop sees either the old flag or the new one, without a lock.
    p->*Field = flag_of(argv[value_arg]);
    return answer(r, 0);
}

// An output's state is the one to drive, which the loop carries out; an
// input's is what the driver last read, and a page's value there would
// pass for a change the contact never made.
bool closed_set(service& io, request& r, int argc, char const** argv) {
    point* p = point_of(io, r, argv);
    if (!p)
        return true;
    // Tested after the lookup, so a missing point answers -100 and an existing input -10.
    if (p->type != gpio::output)
        return answer(r, gpio_unknown_item);
    // Looks the same point up again from the unchanged arguments, then stores the flag as for any
    // other item.
    return point_flag_set<&point::state>(io, r, argc, argv);
}

bool toggles_get(service& io, request& r, int, char const** argv) {
    point* p = point_of(io, r, argv);
    if (p)
        r.set_result(static_cast<unsigned long>(p->toggles.load()));
    return true;
}

// The counter is in tenths of a second; a closing shorter than a second
// still shows.
bool closed_time_get(service& io, request& r, int, char const** argv) {
    point* p = point_of(io, r, argv);
    if (!p)
        return true;
    // Read once into a local, so the division and the zero test below work on the same count even
    // if the counter moves on meanwhile.
    unsigned long const tenths = p->closed_time;
    unsigned long seconds = tenths / tenths_per_second;
    // 125 tenths give 12 seconds and 7 tenths give 0, which is raised to 1. A counter of 0 stays
    // 0, so a contact that never closed is still told apart.
    if (tenths != 0 && seconds == 0)
        seconds = 1;
    char text[duration_text_size];
    convert_time_to_str(seconds, text, sizeof text);
    return text_answer(r, text);
}

// One stored number holds both edges of a trigger, and gpio::fires picks out the one asked for, so
// a page needs two gets to learn the whole setting.
template <std::atomic<std::uint32_t> point::*Field>
bool trigger_get(service& io, request& r, int, char const** argv) {
    point* p = point_of(io, r, argv);
    if (!p)
        return true;
    bool const closing = is(argv[value_arg], "close");
    return answer(r, gpio::fires((p->*Field).load(), closing) ? 1 : 0);
}

template <std::atomic<std::uint32_t> point::*Field>
bool trigger_set(service& io, request& r, int, char const** argv) {
    point* p = point_of(io, r, argv);
    if (!p)
        return true;
    // Both flags are combined and replace the trigger as a whole. To change one edge, a page must
    // send the other's present value along with it.
    p->*Field = static_cast<std::uint32_t>(make_gpio_state(argv[value_arg], argv[opening_arg]));
    return answer(r, 0);
}

// Having a service object is not enough for a "1": the service itself is asked as well.
bool has_get(service& io, request& r, int, char const**) { return answer(r, io.has_gpio() ? 1 : 0); }

using gpio::data;

// The trigger items need one argument more than the other point items, since the word choosing the
// edge stands at argv[4].
item_row<service> const get_items[] = {
    {"has", group_and_item, has_get},
    {"sms-content", group_and_item, sms_content_get},
    {"sms-include-hostname", group_and_item, setting_flag_get<&data::sms_host_name>},
    {"sms-include-string", group_and_item, setting_flag_get<&data::sms_include_string>},
    {"sms-predefined-string", group_and_item, sms_string_get},
    {"email-include-string", group_and_item, setting_flag_get<&data::email_include_string>},
    {"email-predefined-string", group_and_item, email_string_get},
    {"count", list_arg + 1, count_get},
    {"label", with_point, label_get},
    {"enabled", with_point, point_flag_get<&point::enabled>},
    {"closed", with_point, point_flag_get<&point::state>},
    {"default-state", with_point, point_flag_get<&point::default_state>},
    {"toggles", with_point, toggles_get},
    {"closed-time", with_point, closed_time_get},
    {"snmp", with_value, trigger_get<&point::snmp_trigger>},
    {"sms", with_value, trigger_get<&point::sms_trigger>},
    {"dnp3", with_value, trigger_get<&point::dnp3_trigger>},
    {"email", with_value, trigger_get<&point::email_trigger>},
};

// "has", "count", "toggles" and "closed-time" have no row here, as pages can read them but not set
// them. A trigger's row takes two flags where its get takes one word.
item_row<service> const set_items[] = {
    {"sms-content", with_setting, sms_content_set},
    {"sms-include-hostname", with_setting, setting_flag_set<&data::sms_host_name>},
    {"sms-include-string", with_setting, setting_flag_set<&data::sms_include_string>},
    {"sms-predefined-string", with_setting, sms_string_set},
    {"email-include-string", with_setting, setting_flag_set<&data::email_include_string>},
    {"email-predefined-string", with_setting, email_string_set},
    {"label", with_value, label_set},
    {"enabled", with_value, point_flag_set<&point::enabled>},
    {"closed", with_value, closed_set},
    {"default-state", with_value, point_flag_set<&point::default_state>},
    {"snmp", with_trigger, trigger_set<&point::snmp_trigger>},
    {"sms", with_trigger, trigger_set<&point::sms_trigger>},
    {"dnp3", with_trigger, trigger_set<&point::dnp3_trigger>},
    {"email", with_trigger, trigger_set<&point::email_trigger>},
};

}  // namespace

bool gpio_get_handler(arena& a, request& r, int argc, char const** argv) {
    // Tested before the dereference below, since the rows' functions take the service by reference
    // and cannot be called without one.
    if (!a.gpio)
        return answer(r, 0);
    return answer_item(r, argc, argv, "gpio", get_items, *a.gpio, gpio_unknown_item);
}

bool gpio_set_handler(arena& a, request& r, int argc, char const** argv) {
    if (!a.gpio)
        return answer(r, gpio_unknown_item);
    return answer_item(r, argc, argv, "gpio", set_items, *a.gpio, gpio_unknown_item);
}

}  // namespace qv::zel::web
