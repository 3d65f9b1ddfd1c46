// The network handlers' items: raw pipe, modem network side with the
// phone book, DNP3 gateway, Modbus gateway, telnet server.
#include <cstring>
#include <string>

#include "lum/web/serial/field_table.h"
#include "lum/web/serial/items.h"
#include "qv/zel/web/page_input.h"

namespace lum::web::serial {
namespace {

namespace raw = lum::serial::raw;
namespace modem = lum::serial::modem;
namespace dnp3 = lum::serial::dnp3;
namespace modbus = lum::serial::modbus;
namespace telnet = lum::serial::telnet;
using k = field_kind;

// Exact, case-sensitive match: "PB" is not "pb".
bool is(char const* word, char const* name) { return std::strcmp(word, name) == 0; }

// Returns true for a refusal as well as a success, so the caller learns the outcome from the
// number in the result and not from the return value.
bool answer(request& r, int value) {
    r.set_result(value);
    return true;
}

// Each row ties a page's word to a member, and reading and writing share the table, so a new item
// needs one row. Two rows may name the same member: "listen-addr" and "listen-port" both point at
// listen, and the field_kind tells which half of the address is meant.
field<raw::net_data> const raw_fields[] = {
    {"use-loopback", &raw::net_data::use_loopback},
    {"listen-addr", &raw::net_data::listen, k::listen_any},
    {"listen-port", &raw::net_data::listen, k::listen_port},
    {"reply-to-last-source", &raw::net_data::reply_to_last},
    {"connect-addr", &raw::net_data::connect, k::host},
    {"connect-port", &raw::net_data::connect, k::host_port},
    {"net-type", &raw::net_data::net_type},
    {"net-dir", &raw::net_data::net_direction},
    {"conn-retry", &raw::net_data::connect_retry_s},
    {"conn-fails", &raw::net_data::connect_failures},
    {"accept-new", &raw::net_data::accept_new},
    {"keepalive", &raw::net_data::keepalive_min},
    {"tcp-nodelay", &raw::net_data::nodelay},
};

// The words match the raw pipe's, but the listening address has the kind listen_zero here and
// listen_any there, so rows cannot be copied between the tables unchanged.
field<telnet::telnet_data> const telnet_fields[] = {
    {"listen-addr", &telnet::telnet_data::listen, k::listen_zero},
    {"listen-port", &telnet::telnet_data::listen, k::listen_port},
    {"accept-new", &telnet::telnet_data::accept_new},
    {"keepalive", &telnet::telnet_data::keepalive},
    {"tcp-nodelay", &telnet::telnet_data::nodelay},
};

// "keepalive" is kept in idle_s here, unlike the telnet server, which has a member of that name.
field<modbus::data> const modbus_fields[] = {
    {"listen-addr", &modbus::data::listen, k::listen_zero},
    {"listen-port", &modbus::data::listen, k::listen_port},
    {"accept-new", &modbus::data::accept_new},
    {"keepalive", &modbus::data::idle_s},
    {"tcp-nodelay", &modbus::data::nodelay},
};

// The words are this table's own: accept_new is "tcp-accept-new" here and "accept-new" in the
// others, and the retry settings are "tcp-conn-timeout" and "tcp-conn-fails" instead of
// "conn-retry" and "conn-fails".
field<dnp3::data> const dnp3_fields[] = {
    {"use-loopback", &dnp3::data::use_loopback},
    {"listen-addr", &dnp3::data::listen, k::listen_zero},
    {"listen-port", &dnp3::data::listen, k::listen_port},
    {"master-addr", &dnp3::data::master, k::host},
    {"master-port", &dnp3::data::master, k::host_port},
    {"station-type", &dnp3::data::station_type},
    {"keepalive", &dnp3::data::idle_s},
    {"tcp-nodelay", &dnp3::data::nodelay},
    {"tcp-accept-new", &dnp3::data::accept_new},
    {"tcp-conn-timeout", &dnp3::data::retry_s},
    {"tcp-conn-fails", &dnp3::data::failures},
    {"address", &dnp3::data::address},
    {"udp-dest", &dnp3::data::udp_destination},
    {"master-only", &dnp3::data::master_only},
};

// The phone book and the separator have no row: modem_emul_net_get and modem_emul_net_set pick
// them out before they turn to this table.
field<modem::net_data> const modem_fields[] = {
    {"use-loopback", &modem::net_data::use_loopback},
    {"listen-addr", &modem::net_data::listen, k::listen_any},
    {"listen-port", &modem::net_data::listen, k::listen_port},
    {"connect-addr", &modem::net_data::connect, k::host},
    {"connect-port", &modem::net_data::connect, k::host_port},
    {"dial-mode", &modem::net_data::dial_mode},
    {"can-listen", &modem::net_data::can_listen},
    {"sig-on-ans", &modem::net_data::signal_on_answer},
    {"keepalive", &modem::net_data::keepalive},
    {"tcp-nodelay", &modem::net_data::nodelay},
};

// Kept out of modem_fields because the page sees a character while the data holds its number, with
// 0 for none.
constexpr char const* separator_item = "alternate-dial-string-port-separator";

// ---- the phone book: "pb" and what follows it

// The entry at the word's position, or none.
modem::phone_book_entry* entry_at(modem::phone_book& book, char const* word) {
    // Compared at full width before the cast to int, so a huge number is refused and cannot shrink
    // to a valid position. In a book of 20 entries 19 is the last one accepted.
    unsigned long const position = word_number(word);
    if (position >= static_cast<unsigned long>(book.size()))
        return nullptr;
    return book.get_entry(static_cast<int>(position));
}

// Searches from 0, so the lowest free position is given: with 0 and 1 in use and 2 deleted, the
// answer is 2.
int first_free(modem::phone_book& book) {
    for (int i = 0; i < book.size(); ++i)
        if (!book.get_entry(i)->valid)
            return i;
    // A full book, and one of size 0, give the same code as a position that does not exist.
    return answer_unknown_item;
}

// argv[0] is "pb".
bool book_get(request& r, int argc, char const** argv, modem::phone_book* book) {
    // The book is held by pointer and may be absent; this is tested first, so the answer is then
    // the same whatever words follow.
    if (!book)
        return answer(r, answer_no_phone_book);
    if (argc < 2)
        return answer(r, answer_too_few);
    char const* item = argv[1];
    // The size counts free entries too; it is the bound that entry_at checks positions against.
    if (is(item, "count"))
        return answer(r, book->size());
    if (is(item, "next-free"))
        return answer(r, first_free(*book));
    if (is(item, "entries"))
        return answer(r, book->valid_entries());
    // The item is checked before the position is asked for, so an unknown item gets its own code
    // even when no position follows. Below this point it can only be one of these four.
    if (!is(item, "valid") && !is(item, "str") && !is(item, "connect-addr") &&
        !is(item, "connect-port"))
        return answer(r, answer_unknown_entry_item);
    if (argc < 3)
        return answer(r, answer_too_few);
    // Finding an entry does not mean it is in use: the number, host and port of a free one can be
    // read as well, and "valid" tells them apart.
    modem::phone_book_entry* e = entry_at(*book, argv[2]);
    if (!e)
        return answer(r, answer_unknown_item);
    if (is(item, "valid"))
        return answer(r, e->valid ? 1 : 0);
    if (is(item, "connect-port"))
        return answer(r, e->destination.GetPort());
    // Only "str" and "connect-addr" are left here. They are text, so they bypass answer(), which
    // takes a number.
    r.set_result(is(item, "str") ? e->number : e->destination.GetHost(), true);
    return true;
}

// Tests everything before it writes: book, item, position, value, then the text itself. A refused
// request therefore leaves the entry as it was.
bool book_set(request& r, int argc, char const** argv, modem::phone_book* book) {
    if (!book)
        return answer(r, answer_no_phone_book);
    if (argc < 2)
        return answer(r, answer_too_few);
    char const* item = argv[1];
    // "delete" and "validate" need only a position, the other three a value after it.
    bool const takes_value = is(item, "str") || is(item, "connect-addr") || is(item, "connect-port");
    if (!takes_value && !is(item, "delete") && !is(item, "validate"))
        return answer(r, answer_unknown_entry_item);
    if (argc < 3)
        return answer(r, answer_too_few);
    modem::phone_book_entry* e = entry_at(*book, argv[2]);
    if (!e)
        return answer(r, answer_unknown_item);
    // Comes after the lookup, so "pb str 99" without a value, in a book of 20, answers unknown
    // item and not too few words.
    if (takes_value && argc < 4)
        return answer(r, answer_too_few);
    bool const text = is(item, "str") || is(item, "connect-addr");
    // Only the two texts are checked, since the port is stored as a number. They are checked as
    // inner values, whereas the modem's init string is checked as a last one.
    if (text && !qv::zel::web::valid_record_value(argv[3], qv::zel::web::record_key::inner))
        return answer(r, answer_refused_text);
    // Each request writes one thing, so filling an entry takes several of them. A port keeps its
    // low 16 bits: 65537 is stored as 1. "delete" clears only the flag, and the number and
    // destination stay in the entry.
    if (is(item, "str"))
        e->number = argv[3];
    else if (is(item, "connect-addr"))
        e->destination.SetHost(argv[3]);
    else if (is(item, "connect-port"))
        e->destination.SetPort(static_cast<unsigned short>(word_number(argv[3]) & 0xffff));
    else if (is(item, "delete"))
        e->valid = false;
    else
        e->validate();
    return answer(r, answer_done);
}

}  // namespace

// This pair and the three after it differ only in their table and data type; the last argument is
// the answer for an unknown item. Checking the words is left to the table functions.
bool raw_serial_get(request& r, int argc, char const** argv, raw::net_data& d) {
    return get_from_table(r, argc, argv, d, raw_fields, answer_unknown_item);
}
bool raw_serial_set(request& r, int argc, char const** argv, raw::net_data& d) {
    return set_from_table(r, argc, argv, d, raw_fields, answer_unknown_item);
}

bool telnet_server_get(request& r, int argc, char const** argv, telnet::telnet_data& d) {
    return get_from_table(r, argc, argv, d, telnet_fields, answer_unknown_item);
}
bool telnet_server_set(request& r, int argc, char const** argv, telnet::telnet_data& d) {
    return set_from_table(r, argc, argv, d, telnet_fields, answer_unknown_item);
}

bool modbus_gateway_get(request& r, int argc, char const** argv, modbus::data& d) {
    return get_from_table(r, argc, argv, d, modbus_fields, answer_unknown_item);
}
bool modbus_gateway_set(request& r, int argc, char const** argv, modbus::data& d) {
    return set_from_table(r, argc, argv, d, modbus_fields, answer_unknown_item);
}

bool dnp3_gateway_get(request& r, int argc, char const** argv, dnp3::data& d) {
    return get_from_table(r, argc, argv, d, dnp3_fields, answer_unknown_item);
}
bool dnp3_gateway_set(request& r, int argc, char const** argv, dnp3::data& d) {
    return set_from_table(r, argc, argv, d, dnp3_fields, answer_unknown_item);
}

bool modem_emul_net_get(request& r, int argc, char const** argv, modem::net_data& d) {
    // The count is tested before argv[0] is read. The phone book gets all the words, so its own
    // item is argv[1] and the position argv[2].
    if (argc >= 1 && is(argv[0], "pb"))
        return book_get(r, argc, argv, d.book);
    if (argc >= 1 && is(argv[0], separator_item)) {
        // Code 58 is shown as ":". Code 0 must become an empty text, because a string made from it
        // would hold one NUL character.
        std::string const text =
            d.alternate_separator != 0 ? std::string(1, static_cast<char>(d.alternate_separator)) : "";
        r.set_result(text, true);
        return true;
    }
    return get_from_table(r, argc, argv, d, modem_fields, answer_unknown_item);
}

bool modem_emul_net_set(request& r, int argc, char const** argv, modem::net_data& d) {
    if (argc >= 1 && is(argv[0], "pb"))
        return book_set(r, argc, argv, d.book);
    if (argc >= 1 && is(argv[0], separator_item)) {
        if (argc < 2)
            return answer(r, answer_too_few);
        // Only the first character counts. An empty value has its terminator there, so it stores
        // 0, which the reading side shows as no separator. Going through unsigned char keeps high
        // bytes positive: 0xE9 becomes 233, not -23.
        d.alternate_separator = static_cast<unsigned char>(argv[1][0]);
        return answer(r, answer_done);
    }
    return set_from_table(r, argc, argv, d, modem_fields, answer_unknown_item);
}

}  // namespace lum::web::serial
