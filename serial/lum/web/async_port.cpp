/*
 * Reads and writes the settings of one serial port by item name, for requests whose first word
 * names the item and whose further words qualify it or carry values. Tables tie most names to
 * members of port_data, so a plain item needs only a table row, while items with their own rules
 * are handled by hand. Writes check the name, the number of words and then the value before they
 * store anything, and a line parameter that differs raises the changed flag.
 */
#include "lum/web/async_port.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "lum/serial/message.h"
#include "lum/serserver/bauds.h"
#include "lum/web/baud_selector.h"
#include "lum/web/item_words.h"

namespace lum::web {
namespace {

using lum::serial::async::port_data;
namespace async = lum::serial::async;

bool is(char const* word, char const* name) { return std::strcmp(word, name) == 0; }

// Refusals are numeric results too, so the return value is true either way and callers can return
// it directly.
bool answer(request& r, int value) {
    r.set_result(value);
    return true;
}

// The items that read one stored field as a number.
struct number_item {
    char const* name;
    int port_data::*field;
};
constexpr number_item number_items[] = {
    {"enabled", &port_data::enabled},        {"baud", &port_data::baud_rate},
    {"bits", &port_data::data_bits},         {"stop", &port_data::stop_bits},
    {"parity", &port_data::parity},          {"flow", &port_data::flow_control},
    {"rts-default", &port_data::rts_idle},   {"dtr-default", &port_data::dtr_idle},
};

// Kept apart from number_item because the counters are atomic and need another member pointer
// type.
struct counter_item {
    char const* name;
    std::atomic<unsigned long> port_data::*counter;
};
// "parity" here counts errors and is reached as "counter parity"; the plain item "parity" reads
// the setting.
constexpr counter_item counter_items[] = {
    {"rx-bytes", &port_data::bytes_received}, {"tx-bytes", &port_data::bytes_sent},
    {"framing", &port_data::frame_errors},     {"overrun", &port_data::overruns},
    {"parity", &port_data::parity_errors},     {"breaks", &port_data::breaks},
};

struct signal_item {
    char const* name;
    unsigned long bit;
};
constexpr signal_item signal_items[] = {
    {"rts", lum::serial::sig_rts},         {"cts", lum::serial::sig_cts},
    {"dtr", lum::serial::sig_dtr},         {"dsr", lum::serial::sig_dsr},
    {"dcd-in", lum::serial::sig_dcd_in},   {"dcd-out", lum::serial::sig_dcd_out},
    {"ri-in", lum::serial::sig_ri_in},     {"ri-out", lum::serial::sig_ri_out},
};

// The line parameters a write takes when the value is in range.
struct ranged_item {
    char const* name;
    int port_data::*field;
    // Both ends are allowed values.
    unsigned long lowest, highest;
};
// The parity and flow rows rely on their constants being numbered without gaps from the first to
// the last named here. "baud" is absent because its values come from a lookup, not a range.
constexpr ranged_item ranged_items[] = {
    {"enabled", &port_data::enabled, 0, 1},
    {"bits", &port_data::data_bits, 5, 8},
    {"stop", &port_data::stop_bits, 1, 2},
    {"parity", &port_data::parity, async::parity_none, async::parity_even},
    {"flow", &port_data::flow_control, async::flow_none, async::flow_both},
};

char parity_letter(int parity) {
    switch (parity) {
    case async::parity_even: return 'E';
    case async::parity_odd: return 'O';
    default: return 'N';
    }
}

// Gives for example "9600 8N1 HW"; with both kinds of flow control the text ends in " HW SW".
// Three numbers of full int width still fit the buffer.
std::string summary(port_data const& d) {
    char text[64];
    std::snprintf(text, sizeof text, "%d %d%c%d", d.baud_rate, d.data_bits,
                  parity_letter(d.parity), d.stop_bits);
    std::string s = text;
    if (d.flow_control == async::flow_rtscts || d.flow_control == async::flow_both)
        s += " HW";
    if (d.flow_control == async::flow_xonxoff || d.flow_control == async::flow_both)
        s += " SW";
    return s;
}

// Writing the value already stored leaves changed as it was, so repeated writes do not count as a
// new setting.
void store(port_data& d, int port_data::*field, int value) {
    if (d.*field != value) {
        d.*field = value;
        d.changed = true;
    }
}

}  // namespace

bool async_port_get(request& r, int argc, char const** argv, lum::serial::async::port& port) {
    return async_port_get(r, argc, argv, port.settings());
}

bool async_port_set(request& r, int argc, char const** argv, lum::serial::async::port& port) {
    return async_port_set(r, argc, argv, port.settings());
}

// Items that need no second word are answered first; what remains is either one of three items
// that take a word or unknown.
bool async_port_get(request& r, int argc, char const** argv, port_data& d) {
    if (argc < 1)
        return answer(r, answer_too_few);
    char const* item = argv[0];
    if (is(item, "name")) {
        r.set_result(d.name, true);
        return true;
    }
    if (is(item, "summary")) {
        r.set_result(summary(d), true);
        return true;
    }
    if (is(item, "running"))
        return answer(r, d.running ? 1 : 0);
    for (auto const& n : number_items)
        if (is(item, n.name))
            return answer(r, d.*n.field);
    if (is(item, "baud-selector"))
        return make_baud_selector(r, argc, argv, d.baud_rate);
    // Tested before the word count, so an unknown item is refused as such even when it comes
    // alone.
    bool const takes_a_word = is(item, "backoff") || is(item, "counter") || is(item, "line-state");
    if (!takes_a_word)
        return answer(r, answer_refused);
    if (argc < 2)
        return answer(r, answer_too_few);
    char const* which = argv[1];
    if (is(item, "backoff")) {
        // Any word other than "rts" reads the DTR line.
        int const line = is(which, "rts") ? async::backoff_rts : async::backoff_dtr;
        return answer(r, (d.backoff_lines & line) ? 1 : 0);
    }
    if (is(item, "counter")) {
        for (auto const& c : counter_items)
            if (is(which, c.name)) {
                r.set_result((d.*c.counter).load());
                return true;
            }
        return answer(r, answer_unknown_counter);
    }
    // The signals are one word of bits, and the chosen bit is reduced to 0 or 1. An unknown signal
    // name reads as 0, whereas an unknown counter has an answer of its own.
    for (auto const& s : signal_items)
        if (is(which, s.name))
            return answer(r, (d.signals.load() & s.bit) ? 1 : 0);
    return answer(r, 0);
}

bool async_port_set(request& r, int argc, char const** argv, port_data& d) {
    if (argc < 1)
        return answer(r, answer_too_few);
    char const* item = argv[0];
    bool const known = is(item, "baud") || is(item, "rts-default") || is(item, "dtr-default") ||
                       is(item, "backoff") ||
                       std::any_of(std::begin(ranged_items), std::end(ranged_items),
                                   [&](ranged_item const& i) { return is(item, i.name); });
    // The name is judged before the word count, so an unknown item gets this answer even without a
    // value.
    if (!known)
        return answer(r, answer_unknown_write_item);
    // backoff takes the RTS value first and the DTR value second, and one write replaces both:
    // "backoff 1 0" leaves only RTS set.
    int const values = is(item, "backoff") ? 2 : 1;
    if (argc < 1 + values)
        return answer(r, answer_too_few);
    unsigned long const value = word_number(argv[1]);
    if (is(item, "backoff")) {
        // not a line parameter: the port reads it when it backs off
        d.backoff_lines = (value != 0 ? async::backoff_rts : 0) |
                          (word_number(argv[2]) != 0 ? async::backoff_dtr : 0);
        return answer(r, answer_done);
    }
    if (is(item, "rts-default") || is(item, "dtr-default")) {
        int port_data::*field = is(item, "rts-default") ? &port_data::rts_idle : &port_data::dtr_idle;
        // the stored level is 0 or 1; any other number asks for 1
        if (value != static_cast<unsigned long>(d.*field)) {
            d.*field = value != 0 ? 1 : 0;
            d.changed = true;
        }
        return answer(r, answer_done);
    }
    if (is(item, "baud")) {
        // The bound comes before the cast, which could turn a larger number negative: 3000000000
        // gets code 0 here and is refused without a lookup.
        int const code = value <= static_cast<unsigned long>(INT32_MAX)
                             ? lum::serserver::get_baud(static_cast<int>(value))
                             : 0;
        if (code == 0)
            return answer(r, answer_refused);
        // The speed code and the rate describe the same speed and have to change together; the
        // code goes to the terminal and the rate is what reads report.
        if (d.baud_rate != static_cast<int>(value)) {
            d.speed_code = code;
            store(d, &port_data::baud_rate, static_cast<int>(value));
        }
        return answer(r, answer_done);
    }
    for (auto const& i : ranged_items)
        if (is(item, i.name)) {
            // "bits 9" is refused and the stored value stays; "bits 8" passes, as the upper end is
            // included.
            if (value < i.lowest || value > i.highest)
                return answer(r, answer_refused);
            store(d, i.field, static_cast<int>(value));
            break;
        }
    return answer(r, answer_done);
}

}  // namespace lum::web
