// Reading the values of the serial functions' records ("k=v;k=v").
#pragma once

#include <string>

#include "lum/configs/element.h"
#include "lum/tcpip/address.h"

namespace lum::serial {

// The separator of every serial record's settings.
inline constexpr char record_separator = ';';

// A decimal value as strtol reads it, held within int.
int record_int(char const* text);

// A port as the address's port setter reads it (leading blanks, digits).
int record_port(char const* text);

// A listen address from its record text: a dotted address only, since a
// name would be looked up with the loop held; anything else leaves it
// not valid (any address).  The port is `port`, whatever the text says.
tcpip::address dotted_listen_address(std::string const& text, int port);

// Walks the record's settings: `each(key, value)` for every one, in order.
template <typename Each>
void for_each_setting(configs::element& record, Each each) {
    char* value = nullptr;
    char* cursor = nullptr;
    while (char key = configs::tokenise_element(record, record_separator, value, cursor))
        each(key, value);
}

}  // namespace lum::serial
