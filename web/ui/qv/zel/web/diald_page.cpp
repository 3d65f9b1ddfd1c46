/*
 * Serves the dial-on-demand items by reading or writing the manager's settings in memory and by
 * calling its reset, start and stop. The two handlers go through answer_diald, which puts the
 * group's word back in front of the arguments and looks the item up in the table for reading or
 * for changing. Plain numbers share one pair of templates that also convert units. No lock is
 * taken here, so the functions rely on the caller to keep the manager's loop still.
 */
#include "qv/zel/web/diald_page.h"

#include <string>
#include <vector>

#include "qv/zel/diald/manager.h"
#include "qv/zel/diald/types.h"
#include "qv/zel/web/item_table.h"
#include "qv/zel/web/page_answer.h"
#include "qv/zel/web/page_input.h"
#include "qv/zel/web/page_number.h"

namespace qv::zel::web {

namespace {

using lum::web::request;
using diald::manager;

constexpr int seconds_per_minute = 60;
// Counted with the word that answer_diald adds: argv[0] is "diald", argv[1] the item and argv[2]
// the value.
constexpr int value_arg = 2;   // of the list with "diald" in front
constexpr int with_value = value_arg + 1;

// A setting the page reads and writes as a number, in the unit shown
// (Scale seconds each).
template <int diald::data::*Field, int Scale = 1>
bool number_get(manager& m, request& r, int, char const**) {
    // The division drops the remainder: 90 seconds held with a scale of 60 show as 1 minute, and
    // saving that 1 again stores 60.
    return answer(r, m.settings.*Field / Scale);
}

template <int diald::data::*Field, int Scale = 1>
bool number_set(manager& m, request& r, int, char const** argv) {
    // The product is formed in a wider type because it can pass the range of int: 40000000 minutes
    // make 2400000000 seconds, which are then stored as 2147483647.
    long long const value = static_cast<long long>(page_int(argv[value_arg])) * Scale;
    m.settings.*Field = value > 0x7fffffff ? 0x7fffffff : static_cast<int>(value);
    return answer(r, 0);
}

bool nums_get(manager& m, request& r, int, char const**) {
    r.set_result(m.settings.nums.peek(), true);
    return true;
}

// The whole record is the list; a line break would end it in the files
// that carry the store.
bool nums_set(manager& m, request& r, int, char const** argv) {
    char const* value = argv[value_arg];
    // Checked before anything is stored, so a refused list leaves the old one in place.
    if (!valid_record_value(value, record_key::last))
        return answer(r, diald_refused_value);
    // The filter needs a text it may write to, hence the copy; diald_nums_limit is its length
    // limit.
    std::string text(value);
    m.settings.nums.set(trim_and_filter(text.data(), diald_nums_limit, filter_none));
    return answer(r, 0);
}

bool debug_get(manager& m, request& r, int, char const**) {
    return answer(r, m.settings.debug ? 1 : 0);
}

bool debug_set(manager& m, request& r, int, char const** argv) {
    // A number other than 0 turns the flag on.
    m.settings.debug = page_number(argv[value_arg]) != 0;
    return answer(r, 0);
}

// diald's own state counts only while it runs.
diald::diald_state shown_state(manager const& m) {
    // Both "state" and "state-desc" ask here, so the number and its text follow the same rule. In
    // a phase other than running the answer is DOWN, whatever state() still holds.
    return m.phase() == manager::running ? m.state() : diald::DOWN;
}

bool state_get(manager& m, request& r, int, char const**) {
    return answer(r, static_cast<int>(shown_state(m)));
}

bool state_desc_get(manager& m, request& r, int, char const**) {
    r.set_result(diald::diald_state_description(shown_state(m)), true);
    return true;
}

bool last_result_get(manager& m, request& r, int, char const**) {
    r.set_result(m.last_result, true);
    return true;
}

bool can_start_get(manager& m, request& r, int, char const**) {
    return answer(r, m.can_start() ? 1 : 0);
}

bool can_stop_get(manager& m, request& r, int, char const**) {
    return answer(r, m.can_stop() ? 1 : 0);
}

bool reset_set(manager& m, request& r, int, char const**) {
    m.reset(false);
    return answer(r, 0);
}

bool start_set(manager& m, request& r, int, char const**) {
    // The 0 says that the call was made, not that the link came up; the page has to read "state"
    // to learn that. The same goes for reset and stop.
    m.start();
    return answer(r, 0);
}

bool stop_set(manager& m, request& r, int, char const**) {
    m.stop(false);
    return answer(r, 0);
}

using diald::data;

// The two redial times carry the scale of 60 and the other numbers are shown as held. A scale
// given here must match the one in set_items, or a value would change each time the page saves
// what it has read.
item_row<manager> const get_items[] = {
    {"mode", group_and_item, number_get<&data::mode>},
    {"idle-minute", group_and_item, number_get<&data::idle_minutes>},
    {"max-attempts", group_and_item, number_get<&data::max_attempts>},
    {"min-good-connect-time-minute", group_and_item, number_get<&data::min_good_connect_minutes>},
    {"dialing-timeout-second", group_and_item, number_get<&data::dialing_timeout>},
    {"time-redials-minute", group_and_item, number_get<&data::redial_time, seconds_per_minute>},
    {"backoff-time-redials-minute", group_and_item,
     number_get<&data::backoff_redial_time, seconds_per_minute>},
    {"nums", group_and_item, nums_get},
    {"debug", group_and_item, debug_get},
    {"state", group_and_item, state_get},
    {"state-desc", group_and_item, state_desc_get},
    {"last-result", group_and_item, last_result_get},
    {"can-start", group_and_item, can_start_get},
    {"can-stop", group_and_item, can_stop_get},
};

// The setters read argv[value_arg] without checking that it is there, so their rows must ask for
// with_value, which is 3 words. The commands at the end read no value and ask for the group and
// item alone.
item_row<manager> const set_items[] = {
    {"mode", with_value, number_set<&data::mode>},
    {"idle-minute", with_value, number_set<&data::idle_minutes>},
    {"max-attempts", with_value, number_set<&data::max_attempts>},
    {"min-good-connect-time-minute", with_value, number_set<&data::min_good_connect_minutes>},
    {"dialing-timeout-second", with_value, number_set<&data::dialing_timeout>},
    {"time-redials-minute", with_value, number_set<&data::redial_time, seconds_per_minute>},
    {"backoff-time-redials-minute", with_value,
     number_set<&data::backoff_redial_time, seconds_per_minute>},
    {"nums", with_value, nums_set},
    {"debug", with_value, debug_set},
    {"reset", group_and_item, reset_set},
    {"start", group_and_item, start_set},
    {"stop", group_and_item, stop_set},
};

// The tables count "diald" in front of the item, as the group's list has it.
template <std::size_t N>
bool answer_diald(manager& m, request& r, int argc, char const** argv,
                  item_row<manager> const (&table)[N]) {
    // An item and value, "mode" and "1", become "diald", "mode", "1": 3 words, just what
    // with_value asks for. The vector holds the caller's pointers rather than copies of the texts,
    // so those must last until answer_item returns.
    std::vector<char const*> words{"diald"};
    words.insert(words.end(), argv, argv + argc);
    return answer_item(r, static_cast<int>(words.size()), words.data(), "serial diald", table, m,
                       diald_unknown_item);
}

}  // namespace

bool diald_get_handler(manager& m, request& r, int argc, char const** argv) {
    return answer_diald(m, r, argc, argv, get_items);
}

bool diald_set_handler(manager& m, request& r, int argc, char const** argv) {
    return answer_diald(m, r, argc, argv, set_items);
}

}  // namespace qv::zel::web
