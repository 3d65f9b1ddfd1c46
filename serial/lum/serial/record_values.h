// Reading the values of the serial functions' records ("k=v;k=v").
#pragma once

#include "lum/configs/element.h"

namespace lum::serial {

// The separator of every serial record's settings.
inline constexpr char record_separator = ';';

// A decimal value as strtol reads it, held within int.
int record_int(char const* text);

// Walks the record's settings: `each(key, value)` for every one, in order.
template <typename Each>
void for_each_setting(configs::element& record, Each each) {
    char* value = nullptr;
    char* cursor = nullptr;
    while (char key = configs::tokenise_element(record, record_separator, value, cursor))
        each(key, value);
}

}  // namespace lum::serial
