// The settings items of the port functions' handlers and filters, as the
// serial pages read and change them: each family takes the words after
// the handler's name (the item first, then its values) and the handler's
// settings record, answers through the request's result and returns
// true.  A get answers the field, a set stores the value word and answers
// "0"; an item the family does not know answers its own code.
//
// They change the records in memory only; the save writes them.  The
// caller keeps the serial loop off the records meanwhile (its guard).
#pragma once

#include "lum/serial/dnp3/data.h"
#include "lum/serial/filter/basic_framer_data.h"
#include "lum/serial/filter/modbus/data.h"
#include "lum/serial/modbus/data.h"
#include "lum/serial/modem/data.h"
#include "lum/serial/modem/net_data.h"
#include "lum/serial/raw/net_data.h"
#include "lum/serial/telnet/telnet_data.h"
#include "lum/web/request.h"

namespace lum::web::serial {

// The families' own answers.
inline constexpr int answer_unknown_item = -10;          // also: no such phone-book entry
inline constexpr int answer_unknown_modem_item = -100;   // the emulator's serial side
inline constexpr int answer_no_phone_book = -5;
inline constexpr int answer_unknown_entry_item = -6;
inline constexpr int answer_bad_index = -1;              // an end character other than 0 and 1

// Network handlers.
bool raw_serial_get(request& r, int argc, char const** argv, lum::serial::raw::net_data& d);
bool raw_serial_set(request& r, int argc, char const** argv, lum::serial::raw::net_data& d);
// With the phone book the side uses ("pb").
bool modem_emul_net_get(request& r, int argc, char const** argv, lum::serial::modem::net_data& d);
bool modem_emul_net_set(request& r, int argc, char const** argv, lum::serial::modem::net_data& d);
bool dnp3_gateway_get(request& r, int argc, char const** argv, lum::serial::dnp3::data& d);
bool dnp3_gateway_set(request& r, int argc, char const** argv, lum::serial::dnp3::data& d);
bool modbus_gateway_get(request& r, int argc, char const** argv, lum::serial::modbus::data& d);
bool modbus_gateway_set(request& r, int argc, char const** argv, lum::serial::modbus::data& d);
bool telnet_server_get(request& r, int argc, char const** argv,
                       lum::serial::telnet::telnet_data& d);
bool telnet_server_set(request& r, int argc, char const** argv,
                       lum::serial::telnet::telnet_data& d);

// The modem emulator's serial side: its stored values, used at its next
// init.
bool modem_emul_serial_get(request& r, int argc, char const** argv, lum::serial::modem::data& d);
bool modem_emul_serial_set(request& r, int argc, char const** argv, lum::serial::modem::data& d);

// Filters.
bool basic_framer_get(request& r, int argc, char const** argv,
                      lum::serial::filter::basic_framer_data& d);
bool basic_framer_set(request& r, int argc, char const** argv,
                      lum::serial::filter::basic_framer_data& d);
bool modbus_framer_get(request& r, int argc, char const** argv,
                       lum::serial::filter::modbus::data& d);
bool modbus_framer_set(request& r, int argc, char const** argv,
                       lum::serial::filter::modbus::data& d);

}  // namespace lum::web::serial
