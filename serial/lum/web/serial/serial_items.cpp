// The serial side's items: the modem emulator's stored values, the basic
// framer and the Modbus framer.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lum/web/serial/field_table.h"
#include "lum/web/serial/items.h"
#include "qv/zel/web/page_input.h"

namespace lum::web::serial {
namespace {

namespace modem = lum::serial::modem;
using lum::serial::filter::basic_framer_data;
namespace modbus_filter = lum::serial::filter::modbus;
using k = field_kind;

bool is(char const* word, char const* name) { return std::strcmp(word, name) == 0; }

// Gives true with every code, so callers can end with it on success and refusal alike.
bool answer(request& r, int value) {
    r.set_result(value);
    return true;
}

// The init string has no row because its text must be checked before it is stored.
field<modem::data> const emulator_fields[] = {
    {"rings", &modem::data::stored_rings},
    {"carrier-mode", &modem::data::stored_carrier_mode},
    {"carrier-val", &modem::data::stored_carrier_value},
    {"dtr", &modem::data::stored_dtr_mode},
};
constexpr char const* init_string_item = "init-string";

// Some words and members differ: "threshold-size" is send_size and "match-wait" is trailer. The
// end characters are absent because they need an index as well as a value.
field<basic_framer_data> const framer_fields[] = {
    {"max-pkt-size", &basic_framer_data::max_packet},
    {"threshold-size", &basic_framer_data::send_size},
    {"timeout", &basic_framer_data::timeout_ms},
    {"match-type", &basic_framer_data::match_mode},
    {"match-wait", &basic_framer_data::trailer},
    {"debug", &basic_framer_data::debug, k::flag},
};
constexpr char const* match_char_item = "match-char";
constexpr char const* max_match_chars_item = "max-match-chars";
// Must agree with end_character(), which knows the indexes 0 and 1: pages learn from this number
// how many they may ask for.
constexpr int end_character_count = 2;

field<modbus_filter::data> const modbus_framer_fields[] = {
    {"framing", &modbus_filter::data::framing},
    {"resp-timeout", &modbus_filter::data::response_ms},
    {"framing-timeout", &modbus_filter::data::framing_ms},
    {"retries", &modbus_filter::data::retries},
};

// End character 0 or 1 of the word's index; none for another index.
int* end_character(basic_framer_data& d, char const* word) {
    // The result points into d, so one lookup serves both reading and writing, and it must not be
    // kept longer than d.
    unsigned long const index = word_number(word);
    if (index == 0)
        return &d.first_end;
    if (index == 1)
        return &d.second_end;
    return nullptr;
}

}  // namespace

bool modem_emul_serial_get(request& r, int argc, char const** argv, modem::data& d) {
    // Handled before the table, whose own refusal here is the modem's code and not the general one
    // the framers use.
    if (argc >= 1 && is(argv[0], init_string_item)) {
        r.set_result(d.init_string, true);
        return true;
    }
    return get_from_table(r, argc, argv, d, emulator_fields, answer_unknown_modem_item);
}

bool modem_emul_serial_set(request& r, int argc, char const** argv, modem::data& d) {
    if (argc >= 1 && is(argv[0], init_string_item)) {
        // The value must be present before argv[1] is read; a missing one leaves the old string in
        // place.
        if (argc < 2)
            return answer(r, answer_too_few);
        // the whole record: a line break is all it cannot hold
        if (!qv::zel::web::valid_record_value(argv[1], qv::zel::web::record_key::last))
            return answer(r, answer_refused_text);
        d.init_string = argv[1];
        return answer(r, answer_done);
    }
    return set_from_table(r, argc, argv, d, emulator_fields, answer_unknown_modem_item);
}

bool basic_framer_get(request& r, int argc, char const** argv, basic_framer_data& d) {
    // A constant, so it can only be read: basic_framer_set has no branch for it and passes the
    // word to a table without such a row.
    if (argc >= 1 && is(argv[0], max_match_chars_item))
        return answer(r, end_character_count);
    if (argc >= 1 && is(argv[0], match_char_item)) {
        if (argc < 2)
            return answer(r, answer_too_few);
        int const* c = end_character(d, argv[1]);
        if (!c)
            return answer(r, answer_bad_index);
        // A negative value means no end character and leaves the text empty; 13 gives "0d".
        // Sixteen bytes are enough for the eight hex digits of a 32-bit number and the terminator.
        char text[16] = "";
        if (*c >= 0)
            std::snprintf(text, sizeof text, "%02x", static_cast<unsigned>(*c));
        r.set_result(text, true);
        return true;
    }
    return get_from_table(r, argc, argv, d, framer_fields, answer_unknown_item);
}

bool basic_framer_set(request& r, int argc, char const** argv, basic_framer_data& d) {
    // Needs three words: the item, the index and the value. An empty value is still a word, and it
    // is how a page clears the character.
    if (argc >= 1 && is(argv[0], match_char_item)) {
        if (argc < 3)
            return answer(r, answer_too_few);
        int* c = end_character(d, argv[1]);
        if (!c)
            return answer(r, answer_bad_index);
        // Spaces are skipped first so that a blank value counts as empty and clears the character;
        // strtol alone would make it 0, a real end character. " 0d" is read as hex and stores 13,
        // the form the reading side gives back.
        char const* text = argv[2];
        while (std::isspace(static_cast<unsigned char>(*text)))
            ++text;
        *c = *text == '\0' ? basic_framer_data::no_character
                           : static_cast<int>(std::strtol(text, nullptr, 16));
        return answer(r, answer_done);
    }
    return set_from_table(r, argc, argv, d, framer_fields, answer_unknown_item);
}

// No item here needs special treatment, so both directions are the table alone, with the general
// code for unknown items.
bool modbus_framer_get(request& r, int argc, char const** argv, modbus_filter::data& d) {
    return get_from_table(r, argc, argv, d, modbus_framer_fields, answer_unknown_item);
}

bool modbus_framer_set(request& r, int argc, char const** argv, modbus_filter::data& d) {
    return set_from_table(r, argc, argv, d, modbus_framer_fields, answer_unknown_item);
}

}  // namespace lum::web::serial
