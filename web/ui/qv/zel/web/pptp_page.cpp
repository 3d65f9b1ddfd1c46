/*
 * Answers gets and sets of the tunnels and of the switch they share. A call needs a manager, then
 * a group and an item, and from there on runs under the manager's lock. The item is looked for
 * among those about all tunnels, and when it is not there argument 2 is read as a tunnel's index.
 * Gets of one tunnel work on a tunnel_call, which joins the record with its manager and index,
 * while sets work on the record alone. Setting a field does not run validate(), which is an item
 * of its own.
 */
#include "qv/zel/web/pptp_page.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "lum/os/mutex.h"
#include "qv/zel/pptp_l2tp/manager.h"
#include "qv/zel/pptp_l2tp/tunnel_config.h"
#include "qv/zel/texts.h"
#include "qv/zel/web/item_answers.h"
#include "qv/zel/web/item_table.h"
#include "qv/zel/web/page_input.h"
#include "qv/zel/web/page_number.h"

namespace qv::zel::web {

namespace {

using lum::web::request;
using pptp_l2tp::manager;
using pptp_l2tp::tunnel_config;

constexpr int index_arg = 2;
constexpr int value_arg = 3;
// Counts are one more than the highest index read: 3 for an item with a tunnel, 4 when a value
// follows.
constexpr int tunnel_item_args = index_arg + 1;
constexpr int tunnel_value_args = value_arg + 1;
constexpr int first_interface = 20;   // tunnel n is interface 20 + n
constexpr int duration_size = 32;
// What pppd's secrets file cannot hold in a quoted secret.
constexpr char const* secret_breakers = "\"\r\n";

template <typename Context, std::size_t N>
bool has_item(item_row<Context> const (&table)[N], char const* name) {
    // Only tells whether the table has the name, without answering, so that the caller can go on
    // to the tunnel items when it does not.
    return std::any_of(std::begin(table), std::end(table),
                       [name](auto const& row) { return std::strcmp(row.name, name) == 0; });
}

// ---------------------------------------------------------------- all tunnels

int count_if(manager& m, bool (*test)(tunnel_config const&)) {
    int n = 0;
    // Goes through every slot, in use or not. The caller's lock keeps the records from changing
    // between the first and the last.
    for (int i = 0; i < manager::tunnels; ++i)
        n += test(m.tunnel(i)) ? 1 : 0;
    return n;
}

bool loopback_get(manager& m, request& r, int, char const**) {
    return answer(r, m.use_loopback() ? 1 : 0);
}

bool count_get(manager&, request& r, int, char const**) { return answer(r, manager::tunnels); }

bool free_get(manager& m, request& r, int, char const**) {
    // The opposite of the valid-count test, so the two answers add up to the count.
    return answer(r, count_if(m, [](tunnel_config const& t) { return !t.valid; }));
}

bool valid_count_get(manager& m, request& r, int, char const**) {
    return answer(r, count_if(m, [](tunnel_config const& t) { return t.valid; }));
}

bool enabled_count_get(manager& m, request& r, int, char const**) {
    // Asks the record's active(), not the plain enabled flag that a single tunnel's "enabled" item
    // answers.
    return answer(r, count_if(m, [](tunnel_config const& t) { return t.active(); }));
}

bool next_free_get(manager& m, request& r, int, char const**) {
    // The lowest free slot wins: with tunnels 0 and 2 valid the answer is 1. With none free it is
    // -1.
    for (int i = 0; i < manager::tunnels; ++i)
        if (!m.tunnel(i).valid)
            return answer(r, i);
    return answer(r, -1);
}

bool errored_get(manager& m, request& r, int, char const**) { return answer(r, m.errored()); }

item_row<manager> const all_tunnel_get_items[] = {
    {"l2tp-use-loopback", 2, loopback_get},
    {"count", 2, count_get},
    {"free", 2, free_get},
    {"valid-count", 2, valid_count_get},
    {"enabled-count", 2, enabled_count_get},
    {"next-free", 2, next_free_get},
    {"errored", 2, errored_get},
};

bool loopback_set(manager& m, request& r, int, char const** argv) {
    // No tunnel is named here, so the value stands at argument 2, where the tunnel items have
    // their index.
    m.set_use_loopback(page_flag(argv[2]));
    return answer(r, 0);
}

item_row<manager> const all_tunnel_set_items[] = {
    {"l2tp-use-loopback", 3, loopback_set},
};

// ---------------------------------------------------------------- one tunnel

struct tunnel_call {
    // t must be the manager's tunnel n: the record serves most items, but the uptime and the
    // interface number are found by the index.
    manager& m;
    tunnel_config& t;
    int n;
};

bool uptime_get(tunnel_call& c, request& r, int, char const**) {
    // A tunnel that is down answers an empty text, not a duration of zero.
    if (!c.t.connected)
        return text_answer(r, "");
    char text[duration_size];
    convert_time_to_str(c.m.connected_seconds(c.n), text, sizeof text);
    return text_answer(r, text);
}

// The field is a template argument, so each table row names its field and needs no function of its
// own.
template <std::string tunnel_config::*field>
bool text_get(tunnel_call& c, request& r, int, char const**) {
    return text_answer(r, c.t.*field);
}

// The stored password is never sent.
bool password_get(tunnel_call&, request& r, int, char const**) { return text_answer(r, ""); }

template <bool tunnel_config::*field>
bool flag_get(tunnel_call& c, request& r, int, char const**) {
    return answer(r, c.t.*field ? 1 : 0);
}

template <int tunnel_config::*field>
bool number_get(tunnel_call& c, request& r, int, char const**) {
    return answer(r, c.t.*field);
}

bool if_key_get(tunnel_call& c, request& r, int, char const**) {
    return answer(r, first_interface + c.n);
}

item_row<tunnel_call> const tunnel_get_items[] = {
    {"uptime", tunnel_item_args, uptime_get},
    {"label", tunnel_item_args, text_get<&tunnel_config::name>},
    {"remote-host", tunnel_item_args, text_get<&tunnel_config::host>},
    {"domain", tunnel_item_args, text_get<&tunnel_config::domain>},
    {"username", tunnel_item_args, text_get<&tunnel_config::user>},
    {"password", tunnel_item_args, password_get},
    {"valid", tunnel_item_args, flag_get<&tunnel_config::valid>},
    {"enabled", tunnel_item_args, flag_get<&tunnel_config::enabled>},
    {"auth-windows-server", tunnel_item_args, flag_get<&tunnel_config::windows_server>},
    {"connected", tunnel_item_args, flag_get<&tunnel_config::connected>},
    {"type", tunnel_item_args, number_get<&tunnel_config::type>},
    {"mtu", tunnel_item_args, number_get<&tunnel_config::mtu>},
    {"if-key", tunnel_item_args, if_key_get},
};

bool delete_set(tunnel_config& t, request& r, int, char const**) {
    // Clears the flag and leaves the other fields as they are. From then on the slot counts as
    // free, and next-free may name it.
    t.valid = false;
    return answer(r, 0);
}

bool validate_set(tunnel_config& t, request& r, int, char const**) {
    // The page gets validate()'s own number as the answer.
    return answer(r, t.validate());
}

bool rollback_set(tunnel_config& t, request& r, int, char const**) {
    t.update();
    return answer(r, 0);
}

bool restart_set(tunnel_config& t, request& r, int, char const**) {
    // Leaves a request in the record; this function itself stops and starts nothing.
    t.restart_request = true;
    return answer(r, 0);
}

template <std::string tunnel_config::*field, int limit, filter_types filter>
bool text_set(tunnel_config& t, request& r, int, char const** argv) {
    // Text over the row's limit is cut, not refused: 10 for the label, 80 for the other texts.
    t.*field = filtered(argv[value_arg], limit, filter);
    return answer(r, 0);
}

template <bool tunnel_config::*field>
bool flag_set(tunnel_config& t, request& r, int, char const** argv) {
    t.*field = page_flag(argv[value_arg]);
    return answer(r, 0);
}

template <int tunnel_config::*field>
bool number_set(tunnel_config& t, request& r, int, char const** argv) {
    t.*field = page_int(argv[value_arg]);
    return answer(r, 0);
}

// The password goes into pppd's secrets as one quoted word.
bool password_set(tunnel_config& t, request& r, int, char const** argv) {
    char const* value = argv[value_arg];
    // Looks at the value as sent, before the cut, so a bad character past the limit is refused
    // too. A quote would end the quoted word early and a line break would end its line.
    if (std::strpbrk(value, secret_breakers))
        return answer(r, pptp_refused_value);
    // No filter here, because a password with characters taken out would be a different password.
    std::string const password = filtered(value, pptp_text_limit, filter_none);
    // The get answers an empty password, so a page sent back unchanged must not wipe the stored
    // one. Such a call still answers 0.
    if (!password.empty())
        t.password = password;
    return answer(r, 0);
}

// The first four items act on the tunnel and take no value. The others read argv[3], which their
// count of 4 vouches for.
item_row<tunnel_config> const tunnel_set_items[] = {
    {"delete", tunnel_item_args, delete_set},
    {"validate", tunnel_item_args, validate_set},
    {"rollback", tunnel_item_args, rollback_set},
    {"restart", tunnel_item_args, restart_set},
    {"label", tunnel_value_args, text_set<&tunnel_config::name, pptp_label_limit, filter_text>},
    {"enabled", tunnel_value_args, flag_set<&tunnel_config::enabled>},
    {"auth-windows-server", tunnel_value_args, flag_set<&tunnel_config::windows_server>},
    {"type", tunnel_value_args, number_set<&tunnel_config::type>},
    {"mtu", tunnel_value_args, number_set<&tunnel_config::mtu>},
    {"remote-host", tunnel_value_args,
     text_set<&tunnel_config::host, pptp_text_limit, filter_name>},
    {"domain", tunnel_value_args, text_set<&tunnel_config::domain, pptp_text_limit, filter_text>},
    {"username", tunnel_value_args, text_set<&tunnel_config::user, pptp_text_limit, filter_text>},
    {"password", tunnel_value_args, password_set},
};

// The tunnel that argument 2 names (a text that is no number reads as 0);
// -1 for none.
int tunnel_index(char const* text) {
    // Compared unsigned, so a number too large for int is refused and does not turn negative. With
    // three tunnels "2" gives 2 and "3" gives -1.
    std::uint32_t const n = page_number(text);
    return n < static_cast<std::uint32_t>(manager::tunnels) ? static_cast<int>(n) : -1;
}

// Under the manager's lock: an item about all tunnels from its table,
// else one of the tunnel that argument 2 names (tunnel(manager, index)).
template <std::size_t N, typename Tunnel>
bool pptp_answer(manager* m, request& r, int argc, char const** argv,
                 item_row<manager> const (&all_tunnels)[N], Tunnel tunnel) {
    // Comes before the count check and before the lock, which is the manager's own.
    if (!m)
        return answer(r, pptp_no_manager);
    if (!check_argc_min(r, argc, argv, "pptp", group_and_item))
        return true;
    // Held until the return, so finding the tunnel, changing it and answering are one step for
    // others who take this lock.
    lum::os::mutex_guard g(m->mutex());
    if (has_item(all_tunnels, argv[1]))
        return answer_item(r, argc, argv, "pptp", all_tunnels, *m, pptp_unknown_item);
    // Needed before argument 2 is read, as only group and item have been checked so far.
    if (!check_argc_min(r, argc, argv, "pptp tunnel", tunnel_item_args))
        return true;
    int const n = tunnel_index(argv[index_arg]);
    // The index is judged before the item's name: an unknown item answers -10 with tunnel 7 but
    // -100 with tunnel 0.
    return n < 0 ? answer(r, pptp_no_tunnel) : tunnel(*m, n);
}

}  // namespace

bool tunnel_set(tunnel_config& t, request& r, int argc, char const** argv) {
    // The list is passed on whole, so the value stays at argument 3; the index is passed over,
    // since t is already chosen.
    return answer_item(r, argc, argv, "pptp", tunnel_set_items, t, pptp_unknown_item);
}

bool pptp_get_handler(manager* m, request& r, int argc, char const** argv) {
    return pptp_answer(m, r, argc, argv, all_tunnel_get_items, [&](manager& pm, int n) {
        // Lives on the stack while the item is answered, all of it inside pptp_answer's lock. The
        // captured references hold because pptp_answer calls this before it returns.
        tunnel_call c{pm, pm.tunnel(n), n};
        return answer_item(r, argc, argv, "pptp", tunnel_get_items, c, pptp_unknown_item);
    });
}

bool pptp_set_handler(manager* m, request& r, int argc, char const** argv) {
    return pptp_answer(m, r, argc, argv, all_tunnel_set_items, [&](manager& pm, int n) {
        return tunnel_set(pm.tunnel(n), r, argc, argv);
    });
}

}  // namespace qv::zel::web
