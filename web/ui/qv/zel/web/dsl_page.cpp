/*
 * Answers the "dsl" items of the web pages by table lookup. A request enters through one of the
 * two handlers; dsl_answer settles what needs no manager, packs manager and clock into a dsl_call
 * and hands it to answer_item with the get or the set table. Line items then read or change
 * dsl::data through with_line, while "conn" finds one connection under the same mutex and passes
 * its data to a second pair of tables keyed by item name. Pointers got from the manager are used
 * only while its mutex is held; config_change, update_state, add_connection and remove_connection
 * are called without it.
 */
#include "qv/zel/web/dsl_page.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "lum/os/mutex.h"
#include "lum/os/delay.h"
#include "qv/zel/dsl/connection.h"
#include "qv/zel/dsl/data.h"
#include "qv/zel/dsl/manager.h"
#include "qv/zel/dsl/text_fields.h"
#include "qv/zel/interface/types.h"
#include "qv/zel/texts.h"
#include "qv/zel/web/event_page.h"
#include "qv/zel/web/item_answers.h"
#include "qv/zel/web/item_table.h"
#include "qv/zel/web/page_input.h"
#include "qv/zel/web/page_number.h"

namespace qv::zel::web {

namespace {

using dsl::connection_data;
using lum::web::request;

// Both the answer to "events" "count" and the bound for the index into data::generators, so the
// valid numbers are 0 and 1.
constexpr int generator_count = 2;
// Width of modulation_mask as mod_get and mod_set use it; a bit number has to be below this before
// it may be used as a shift count.
constexpr int mask_bits = 32;
constexpr int count_text_size = 32;   // the byte, packet and time texts
constexpr int stats_columns = 2;

// Argument positions of the whole list.
constexpr int value_arg = 2;          // an item's first value
constexpr int conn_what_arg = 2;      // "conn": "count", "max", "add", "del" or a number
// With the list "dsl" "conn" "0" "vpi" "8" the connection number is argument 2, the item argument
// 3 and the new value argument 4.
constexpr int conn_item_arg = 3;
constexpr int conn_value_arg = 4;
constexpr int stats_table_arg = 2, stats_row_arg = 3, stats_column_arg = 4;

// A signed decimal and nothing else; false for any other text.
bool strict_number(char const* text, int& out) {
    // An empty text has to be refused here: strtol would convert nothing, leave end on the closing
    // zero and so pass the test below as the number 0.
    if (!text || !*text)
        return false;
    // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE from an
    // earlier call would refuse a good number.
    errno = 0;
    char* end = nullptr;
    long const n = std::strtol(text, &end, 10);
    // "12x" fails because end stops at the x. The INT_MIN and INT_MAX tests matter where long is
    // wider than int; where both have the same width, ERANGE does that work.
    if (*end != '\0' || errno == ERANGE || n < INT_MIN || n > INT_MAX)
        return false;
    // Written only on success. Callers rely on this: they preset -1 and go on with it when the
    // text was no number.
    out = static_cast<int>(n);
    return true;
}

// ---------------------------------------------------------------- one connection

std::string number_text(int n) { return std::to_string(n); }
std::string flag_text(bool on) { return on ? "1" : "0"; }

std::string bytes_text(std::uint64_t n) {
    char text[count_text_size];
    format_byte_count(n, text, sizeof text);
    return text;
}

std::string packets_text(std::uint64_t n) {
    char text[count_text_size];
    format_packet_count(n, text, sizeof text);
    return text;
}

std::string duration_text(unsigned long seconds) {
    char text[count_text_size];
    convert_time_to_str(seconds, text, sizeof text);
    return text;
}

// The one test for "up" in this page; "connected" and both uptime items go through it, so they
// agree with each other.
bool is_connected(connection_data const& c) { return c.state == dsl::conn_connected; }

// Seconds in the current connect; 0 when down.
unsigned long current_seconds(connection_data const& c, unsigned long now) {
    // The times are unsigned, so a connect time ahead of now must not be subtracted: now 100 and
    // connect_time 130 give 0 here, not a huge wrapped value. With now 160 the result is 30.
    return is_connected(c) && now > c.connect_time ? now - c.connect_time : 0;
}

// One readable item of a connection. The lambdas capture nothing, which is what lets them convert
// to the plain function pointer; whatever an answer needs has to come in through c and now.
struct connection_getter {
    char const* name;
    std::string (*answer)(connection_data const& c, unsigned long now);
};

// Searched from top to bottom by connection_item, where the first equal name wins. Each answer is
// built as a new string, so it stays valid after the data lock is released.
connection_getter const connection_getters[] = {
    {"label", [](connection_data const& c, unsigned long) { return c.label; }},
    {"enabled", [](connection_data const& c, unsigned long) { return flag_text(c.enabled); }},
    {"if-idx",
     [](connection_data const& c, unsigned long) {
         // The slot counts from the first DSL interface number, so slot 2 answers DSL_FIRST + 2.
         return number_text(interface::DSL_FIRST + c.slot);
     }},
    {"vpi", [](connection_data const& c, unsigned long) { return number_text(c.vpi); }},
    {"vci", [](connection_data const& c, unsigned long) { return number_text(c.vci); }},
    {"serv-cat", [](connection_data const& c, unsigned long) { return number_text(c.category); }},
    {"pcr", [](connection_data const& c, unsigned long) { return number_text(c.pcr); }},
    {"scr", [](connection_data const& c, unsigned long) { return number_text(c.scr); }},
    {"mbs", [](connection_data const& c, unsigned long) { return number_text(c.mbs); }},
    {"qos", [](connection_data const& c, unsigned long) { return flag_text(c.qos); }},
    {"conn-type", [](connection_data const& c, unsigned long) { return number_text(c.type); }},
    {"encap",
     [](connection_data const& c, unsigned long) { return number_text(c.encapsulation); }},
    {"ppp-user",
     [](connection_data const& c, unsigned long) { return std::string(c.ppp_user.peek()); }},
    // the stored password is never sent
    {"ppp-pass", [](connection_data const&, unsigned long) { return std::string(); }},
    {"ppp-service",
     [](connection_data const& c, unsigned long) { return std::string(c.ppp_service.peek()); }},
    {"ppp-auth",
     [](connection_data const& c, unsigned long) { return number_text(c.authentication); }},
    {"mer-mode", [](connection_data const& c, unsigned long) { return number_text(c.mer_mode); }},
    {"mer-ip", [](connection_data const& c, unsigned long) { return tidy_ip(c.mer_address); }},
    {"mer-nm", [](connection_data const& c, unsigned long) { return tidy_ip(c.mer_netmask); }},
    {"mer-gw", [](connection_data const& c, unsigned long) { return tidy_ip(c.mer_gateway); }},
    {"use-dns", [](connection_data const& c, unsigned long) { return flag_text(c.use_dns); }},
    {"timeout",
     [](connection_data const& c, unsigned long) { return std::to_string(c.monitor.Timeout()); }},
    {"connected",
     [](connection_data const& c, unsigned long) { return flag_text(is_connected(c)); }},
    {"bytes-rx", [](connection_data const& c, unsigned long) { return bytes_text(c.rx_bytes.total); }},
    {"bytes-tx", [](connection_data const& c, unsigned long) { return bytes_text(c.tx_bytes.total); }},
    {"packets-rx",
     [](connection_data const& c, unsigned long) { return packets_text(c.rx_packets.total); }},
    {"packets-tx",
     [](connection_data const& c, unsigned long) { return packets_text(c.tx_packets.total); }},
    {"curr-uptime",
     [](connection_data const& c, unsigned long now) {
         // A connection that is down answers an empty text, which the page can tell from a connect
         // that has just begun and has 0 seconds.
         return is_connected(c) ? duration_text(current_seconds(c, now)) : std::string();
     }},
    {"total-uptime",
     [](connection_data const& c, unsigned long now) {
         // total_uptime does not yet hold the running connect, so its seconds are added for the
         // answer only. With total_uptime 500, connect_time 1000 and now 1060 the text stands for
         // 560 seconds; when down it stands for 500.
         return duration_text(c.total_uptime + current_seconds(c, now));
     }},
};

// A PPP text is the whole value of its record.
bool ppp_text_fits(char const* value) {
    // The limit counts bytes without the closing zero: 196 are accepted, 197 are refused.
    return valid_record_value(value, record_key::last) &&
           std::strlen(value) <= static_cast<std::size_t>(dsl_ppp_text_limit);
}

// Checks before it writes, so a refused text leaves the stored one as it was.
int set_ppp_text(lum::configs::element& record, char const* value) {
    if (!ppp_text_fits(value))
        return dsl_refused_value;
    record.set(value);
    return 0;
}

int set_address(lum::tcpip::address& address, char const* value) {
    // Invalidated before the new text is read, so that the old address is gone first. The answer
    // is 0 for every text; the result of reading it is not passed on to the page.
    address.invalidate();
    dsl::read_dotted_quad(value, address);
    return 0;
}

// One writable item of a connection. apply returns the number that goes to the page: 0 when the
// value was taken, or dsl_refused_value.
struct connection_setter {
    char const* name;
    int (*apply)(connection_data& c, char const* value);
};

// The short rows use the comma operator: they assign and then yield 0. Only "label" and the PPP
// texts can refuse a value. Items that the getters have and this table lacks, such as "connected"
// or the counters, are read-only and answer dsl_missing on a set.
connection_setter const connection_setters[] = {
    {"label",
     [](connection_data& c, char const* v) {
         // The record check stands first, so set_label is not called at all with a text that fails
         // it.
         bool const whole = valid_record_value(v, record_key::inner) && c.set_label(v);
         return whole ? 0 : dsl_refused_value;
     }},
    {"enabled", [](connection_data& c, char const* v) { return c.enabled = page_flag(v), 0; }},
    {"vpi", [](connection_data& c, char const* v) { return c.vpi = page_int(v), 0; }},
    {"vci", [](connection_data& c, char const* v) { return c.vci = page_int(v), 0; }},
    {"serv-cat", [](connection_data& c, char const* v) { return c.category = page_int(v), 0; }},
    {"pcr", [](connection_data& c, char const* v) { return c.pcr = page_int(v), 0; }},
    {"scr", [](connection_data& c, char const* v) { return c.scr = page_int(v), 0; }},
    {"mbs", [](connection_data& c, char const* v) { return c.mbs = page_int(v), 0; }},
    {"qos", [](connection_data& c, char const* v) { return c.qos = page_flag(v), 0; }},
    {"conn-type", [](connection_data& c, char const* v) { return c.type = page_int(v), 0; }},
    {"encap", [](connection_data& c, char const* v) { return c.encapsulation = page_int(v), 0; }},
    {"ppp-user", [](connection_data& c, char const* v) { return set_ppp_text(c.ppp_user, v); }},
    {"ppp-pass",
     [](connection_data& c, char const* v) {
         // an empty password keeps the stored one
         return *v ? set_ppp_text(c.ppp_password, v) : 0;
     }},
    {"ppp-service",
     [](connection_data& c, char const* v) { return set_ppp_text(c.ppp_service, v); }},
    {"ppp-auth", [](connection_data& c, char const* v) { return c.authentication = page_int(v), 0; }},
    {"mer-mode", [](connection_data& c, char const* v) { return c.mer_mode = page_int(v), 0; }},
    {"mer-ip", [](connection_data& c, char const* v) { return set_address(c.mer_address, v); }},
    {"mer-nm", [](connection_data& c, char const* v) { return set_address(c.mer_netmask, v); }},
    {"mer-gw", [](connection_data& c, char const* v) { return set_address(c.mer_gateway, v); }},
    {"use-dns", [](connection_data& c, char const* v) { return c.use_dns = page_flag(v), 0; }},
    {"timeout",
     [](connection_data& c, char const* v) { return c.monitor.Timeout(page_number(v)), 0; }},
};

// ---------------------------------------------------------------- the items

struct dsl_call {
    // Both members are references, so a dsl_call must not outlive the request: the handlers'
    // callers own the manager and the clock.
    dsl::manager& m;
    uptime_clock const& clock;
    // An empty clock falls back to the system's uptime. A clock that is passed in has to count on
    // the same scale as connect_time, because the two are subtracted.
    unsigned long now() const { return clock ? clock() : lum::os::uptime(); }
};

// Runs f on the line data under the data lock.
template <typename F>
bool with_line(dsl_call& c, F f) {
    // The guard lives until f has returned, so f can read or change several fields as one step and
    // write its answer from them. Nothing in f may keep a pointer into the data for later use.
    lum::os::mutex_guard g(c.m.get_mutex());
    return f(c.m.get_data());
}

bool conn_get(dsl_call& c, request& r, int argc, char const** argv) {
    // The table row asks for three arguments only, enough for "count" and "max". A connection
    // number needs the item as well, hence the second count check further down.
    char const* what = argv[conn_what_arg];
    if (is(what, "count"))
        return answer(r, c.m.count_connections());
    if (is(what, "max"))
        return answer(r, dsl::manager::max_connections);
    if (!check_argc_min(r, argc, argv, "dsl conn", conn_item_arg + 1))
        return true;
    // A text that is no number leaves n at -1, and the lookup is made with that.
    int n = -1;
    strict_number(what, n);
    // Held to the end of the function, because conn points into the manager's list and its data is
    // read after the lookup.
    lum::os::mutex_guard g(c.m.get_mutex());
    dsl::connection* conn = c.m.get_connection(n);
    std::string text;
    // A missing connection and an unknown item give the same answer, so the page cannot tell them
    // apart by the number.
    if (!conn || !connection_item(conn->get_data(), argv[conn_item_arg], c.now(), text))
        return answer(r, dsl_missing);
    return text_answer(r, text);
}

bool mod_get(dsl_call& c, request& r, int, char const** argv) {
    std::uint32_t const bit = page_number(argv[value_arg]);
    return with_line(c, [&](dsl::data& d) {
        // The range test comes first because shifting a 32-bit value by 32 or more is undefined.
        // With mask 0x0a, bit 3 gives 1 and bit 2 gives 0; bit 40 answers 0 without a shift.
        return answer(r, bit < mask_bits && ((d.modulation_mask >> bit) & 1u) ? 1 : 0);
    });
}

// The field is a template argument, so each table row gets a function of its own with the plain
// handler signature. The number and text versions below work the same way.
template <bool dsl::data::*field>
bool line_flag_get(dsl_call& c, request& r, int, char const**) {
    return with_line(c, [&](dsl::data& d) { return answer(r, d.*field ? 1 : 0); });
}

template <int dsl::data::*field>
bool line_number_get(dsl_call& c, request& r, int, char const**) {
    return with_line(c, [&](dsl::data& d) { return answer(r, d.*field); });
}

template <std::string dsl::data::*field>
bool line_text_get(dsl_call& c, request& r, int, char const**) {
    return with_line(c, [&](dsl::data& d) { return text_answer(r, d.*field); });
}

// The generator that argument 2 names; none for another text.
events::generator* generator(dsl::data& d, char const* text) {
    int n = -1;
    // The range has to be settled before n is used as an index. The result may also be null for a
    // number in range, if that place holds no generator; callers test for both at once.
    if (!strict_number(text, n) || n < 0 || n >= generator_count)
        return nullptr;
    return d.generators[n].get();
}

bool events_get(dsl_call& c, request& r, int argc, char const** argv) {
    if (is(argv[value_arg], "count"))
        return answer(r, generator_count);
    return with_line(c, [&](dsl::data& d) {
        events::generator* g = generator(d, argv[value_arg]);
        if (!g)
            return answer(r, dsl_no_generator);
        // The event handler gets the list without "dsl", "events" and the number, so its own first
        // argument is at index 0: a list of 5 arrives there as 2. It runs while the data lock is
        // held, since g belongs to the line data.
        return event_get_handler(r, argc - (value_arg + 1), argv + value_arg + 1, *g);
    });
}

bool errored_get(dsl_call& c, request& r, int, char const**) {
    return answer(r, c.m.error_state());
}

bool conn_errored_get(dsl_call& c, request& r, int, char const**) {
    return answer(r, c.m.connection_error_state());
}

// The rows of the table that the name chooses (any other name the
// extended table).
std::size_t table_rows(dsl::data const& d, char const* table) {
    // These names have to agree with those that data::cell takes, because the row limit found here
    // guards the cell that is read there.
    if (is(table, "basic"))
        return d.basic.size();
    if (is(table, "g-dmt"))
        return d.gdmt.size();
    if (is(table, "adsl-2"))
        return d.adsl2.size();
    return d.extended.size();
}

bool stats_get(dsl_call& c, request& r, int, char const** argv) {
    int row = -1, column = -1;
    // The column limit is fixed, so it is tested before the lock is taken. If column and row are
    // both bad, the page gets dsl_bad_column.
    if (!strict_number(argv[stats_column_arg], column) || column < 0 || column >= stats_columns)
        return answer(r, dsl_bad_column);
    return with_line(c, [&](dsl::data& d) {
        char const* table = argv[stats_table_arg];
        // The row is tested under the same lock as the read of the cell; otherwise the table could
        // shrink between the two.
        if (!strict_number(argv[stats_row_arg], row) || row < 0 ||
            static_cast<std::size_t>(row) >= table_rows(d, table))
            return answer(r, dsl_bad_row);
        return text_answer(r, d.cell(table, row, column));
    });
}

// The second column is the least argument count, with group and item included, so 2 means an item
// without arguments. Handlers read argv up to that count without testing again; those that need
// more for some cases check it themselves.
item_row<dsl_call> const dsl_get_items[] = {
    {"conn", conn_what_arg + 1, conn_get},
    {"mod", value_arg + 1, mod_get},
    {"bitswap", 2, line_flag_get<&dsl::data::bitswap>},
    {"sra", 2, line_flag_get<&dsl::data::sra>},
    {"enabled", 2, line_flag_get<&dsl::data::enabled>},
    {"events", value_arg + 1, events_get},
    {"ppp-mtu", 2, line_number_get<&dsl::data::ppp_mtu>},
    {"wan-mtu", 2, line_number_get<&dsl::data::wan_mtu>},
    {"ppp-debug", 2, line_flag_get<&dsl::data::ppp_debug>},
    {"errored", 2, errored_get},
    {"conn-errored", 2, conn_errored_get},
    {"module-state", 2, line_number_get<&dsl::data::module_state>},
    {"status", 2, line_text_get<&dsl::data::status>},
    {"mode", 2, line_text_get<&dsl::data::mode>},
    {"channel", 2, line_text_get<&dsl::data::channel>},
    {"trellis", 2, line_text_get<&dsl::data::trellis>},
    {"line-status", 2, line_text_get<&dsl::data::line_status>},
    {"power-state", 2, line_text_get<&dsl::data::power_state>},
    {"fw-ver", 2, line_text_get<&dsl::data::firmware_version>},
    {"stats", stats_column_arg + 1, stats_get},
};

bool conn_set(dsl_call& c, request& r, int argc, char const** argv) {
    char const* what = argv[conn_what_arg];
    // Done before the mutex is taken; the answer is whatever add_connection returns.
    if (is(what, "add"))
        return answer(r, c.m.add_connection());
    if (is(what, "del")) {
        if (!check_argc_min(r, argc, argv, "dsl conn del", conn_item_arg + 1))
            return true;
        int n = -1;
        // Only a real number reaches remove_connection; for any other text nothing is removed, and
        // the answer is still 0.
        if (strict_number(argv[conn_item_arg], n))
            c.m.remove_connection(n);
        return answer(r, 0);
    }
    if (!check_argc_min(r, argc, argv, "dsl conn", conn_value_arg + 1))
        return true;
    int n = -1;
    strict_number(what, n);
    // Lookup and change share one lock, so the connection cannot be removed by another holder of
    // it in between.
    lum::os::mutex_guard g(c.m.get_mutex());
    dsl::connection* conn = c.m.get_connection(n);
    if (!conn)
        return answer(r, dsl_missing);
    return answer(r, set_connection_item(conn->get_data(), argv[conn_item_arg],
                                         argv[conn_value_arg]));
}

bool config_change_set(dsl_call& c, request& r, int, char const**) {
    c.m.config_change();
    return answer(r, 0);
}

bool snap_set(dsl_call& c, request& r, int, char const**) {
    c.m.update_state();
    return answer(r, 0);
}

bool mod_set(dsl_call& c, request& r, int, char const** argv) {
    std::uint32_t const bit = page_number(argv[value_arg]);
    bool const on = page_flag(argv[value_arg + 1]);
    // A bit number of 32 or more changes nothing and is answered with 0 like a valid one.
    if (bit < mask_bits)
        with_line(c, [&](dsl::data& d) {
            // With mask 0x0a, setting bit 0 gives 0x0b and clearing bit 1 gives 0x08. Unlike
            // capability_set, this does not call config_change; the page sends "config-change" for
            // that.
            d.modulation_mask = on ? d.modulation_mask | (1u << bit) : d.modulation_mask & ~(1u << bit);
            return true;
        });
    return answer(r, 0);
}

// Only a change of bit swap or SRA is sent to the module.
bool capability_set(dsl_call& c, request& r, int, char const** argv) {
    bool const bitswap = page_flag(argv[value_arg + 1]);
    bool const sra = page_flag(argv[value_arg + 2]);
    bool const changed = with_line(c, [&](dsl::data& d) {
        // The arguments are enabled, bit swap, SRA in this order. enabled is stored in any case,
        // even when the lambda then reports no change.
        d.enabled = page_flag(argv[value_arg]);
        if (d.bitswap == bitswap && d.sra == sra)
            return false;
        d.bitswap = bitswap;
        d.sra = sra;
        return true;
    });
    // The flag is carried out of the lambda so that config_change runs after the lock has been
    // released.
    if (changed)
        c.m.config_change();
    return answer(r, 0);
}

template <int dsl::data::*field>
bool line_number_set(dsl_call& c, request& r, int, char const** argv) {
    // The comma and true are there because with_line returns a bool; the value itself has no use
    // here.
    with_line(c, [&](dsl::data& d) { return d.*field = page_int(argv[value_arg]), true; });
    return answer(r, 0);
}

bool ppp_debug_set(dsl_call& c, request& r, int, char const** argv) {
    with_line(c, [&](dsl::data& d) { return d.ppp_debug = page_flag(argv[value_arg]), true; });
    return answer(r, 0);
}

bool events_set(dsl_call& c, request& r, int argc, char const** argv) {
    return with_line(c, [&](dsl::data& d) {
        events::generator* g = generator(d, argv[value_arg]);
        if (!g)
            return answer(r, dsl_no_generator);
        return event_set_handler(r, argc - (value_arg + 1), argv + value_arg + 1, *g);
    });
}

// Only "conn", "capability", "config-change" and "snap" can lead to a call that wakes the module's
// parser; the other rows change data or a generator and leave it at that.
item_row<dsl_call> const dsl_set_items[] = {
    {"conn", conn_what_arg + 1, conn_set},
    {"config-change", 2, config_change_set},
    {"snap", 2, snap_set},
    {"mod", value_arg + 2, mod_set},
    {"capability", value_arg + 3, capability_set},
    {"ppp-mtu", value_arg + 1, line_number_set<&dsl::data::ppp_mtu>},
    {"wan-mtu", value_arg + 1, line_number_set<&dsl::data::wan_mtu>},
    {"ppp-debug", value_arg + 1, ppp_debug_set},
    {"events", value_arg + 1, events_set},
};

// "support" answers everywhere; the rest needs the manager.
bool dsl_answer(dsl::manager* m, request& r, int argc, char const** argv,
                uptime_clock const& clock, bool get) {
    // Comes before anything else because the item name in argv[1] is read next.
    if (!check_argc_min(r, argc, argv, "dsl", group_and_item))
        return true;
    if (get && is(argv[1], "support"))
        return answer(r, m ? 1 : 0);
    if (!m)
        return answer(r, dsl_missing);
    // Built after the null test, since it binds a reference to *m.
    dsl_call c{*m, clock};
    return get ? answer_item(r, argc, argv, "dsl", dsl_get_items, c, dsl_unknown_item)
               : answer_item(r, argc, argv, "dsl", dsl_set_items, c, dsl_unknown_item);
}

}  // namespace

bool connection_item(connection_data const& c, char const* item, unsigned long now,
                     std::string& answer) {
    // Takes no lock itself: the caller has to hold the manager's mutex if c belongs to a live
    // connection, as conn_get does. When no name matches, the answer string is left untouched.
    for (auto const& g : connection_getters)
        if (is(g.name, item)) {
            answer = g.answer(c, now);
            return true;
        }
    return false;
}

// Like connection_item this works on bare data without locking. One call changes one item, so a
// refused value does not undo items set by earlier calls.
int set_connection_item(connection_data& c, char const* item, char const* value) {
    for (auto const& s : connection_setters)
        if (is(s.name, item))
            return s.apply(c, value);
    return dsl_missing;
}

bool dsl_get_handler(dsl::manager* m, request& r, int argc, char const** argv,
                     uptime_clock const& clock) {
    return dsl_answer(m, r, argc, argv, clock, true);
}

bool dsl_set_handler(dsl::manager* m, request& r, int argc, char const** argv) {
    // The empty clock is enough, because no set item reads the time. The temporary lives until
    // dsl_answer has returned, so the reference kept in dsl_call stays valid.
    return dsl_answer(m, r, argc, argv, uptime_clock(), false);
}

}  // namespace qv::zel::web
