// The serial pages' items of a termios port: its line parameters, idle
// levels and back-off lines (read and written), its counters and modem
// lines (read).  argv[0] is the item, the words after it its arguments;
// the answer is the request's result, and every call returns true.
//
// Writes change the port's record in memory and mark it changed when a
// line parameter, idle level or the enabled flag changes; the port acts on
// that when its record is next finalised.  The caller keeps the port's
// loop off the record meanwhile (its guard).
#pragma once

#include "lum/serial/async/port.h"
#include "lum/serial/async/port_data.h"
#include "lum/web/request.h"

namespace lum::web {

// Answers of the port items besides those of item_words.h.
inline constexpr int answer_unknown_counter = -100;
inline constexpr int answer_unknown_write_item = -10;

bool async_port_get(request& r, int argc, char const** argv, lum::serial::async::port& port);
bool async_port_set(request& r, int argc, char const** argv, lum::serial::async::port& port);
bool async_port_get(request& r, int argc, char const** argv, lum::serial::async::port_data& data);
// A value out of an item's range changes nothing and answers "-1".
bool async_port_set(request& r, int argc, char const** argv, lum::serial::async::port_data& data);

}  // namespace lum::web
