// The serial device server on the web: the ASP functions "serCtlGet" and
// "serCtlSet", through which the pages read and change, per port, the
// configured function, the termios port's items, the settings of every
// handler and filter registered on the port, the shared phone book, and
// read the connection state and a summary of the network settings.
//
//   serCtlGet("count")                       the number of ports
//   serCtlGet("chan", n, item, words...)     "name", "func", "curr-func",
//       "serial" ("port" | "modem" | "raw") ..., "net" ("data" | "summary" |
//       "raw" | "modem" | "dnp3" | "modbus" | "telnet") ..., "filter"
//       ("basic-framer" | "modbus") ...
//   serCtlSet("chan", n, item, words...)     "func" f, "restart", and the
//       items above; "serial" "port-state" refreshes the counters.
//
// A set changes settings in memory only; the save writes them and puts a
// changed function into force.  Sets need the write right and a change
// the login's page asked for (the anti-forgery rule), as zelSet does;
// gets need the read right.  Each call runs with the serial loop parked
// (its guard), so the loop never sees a record half written.
#pragma once

#include <memory>
#include <string>

#include "lum/serial/controller.h"
#include "lum/web/asp.h"
#include "lum/web/request.h"
#include "lum/web/server.h"

namespace lum::web::serial {

// The page's answers besides the families' (items.h).
inline constexpr int answer_no_port = -10;
inline constexpr int answer_no_settings = -25;      // the raw serial pipe has none
inline constexpr int answer_not_registered = -16;
inline constexpr int answer_unknown_handler = -20;
inline constexpr int answer_unknown_word = -50;
inline constexpr int answer_unknown_state = -14;
inline constexpr int answer_no_side = -15;
inline constexpr char const* access_denied = "Access denied";

class controller {
public:
    explicit controller(::lum::serial::controller& c);
    controller(controller const&) = delete;
    controller& operator=(controller const&) = delete;

    // Registers "serCtlGet", then "serCtlSet".
    void insert(lum::web::server& s);

    bool control_get_handler(request& r, int argc, char const** argv);
    bool control_set_handler(request& r, int argc, char const** argv);

private:
    // The rights, the first words and the loop's guard, then the port's
    // get or set.
    bool call_handler(request& r, int argc, char const** argv, bool get);
    int get_port(request& r, int port, int argc, char const** argv);
    int set_port(request& r, int port, int argc, char const** argv);
    // "serial", "net" or "filter" and the words after it.
    int sides(request& r, int port, bool get, int argc, char const** argv);
    // The words after "serial", "net" and "filter"; an answer code, or
    // `answered` when the result is set.
    int serial_side(request& r, int port, bool get, int argc, char const** argv);
    int network_side(request& r, int port, bool get, int argc, char const** argv);
    int filters(request& r, int port, bool get, int argc, char const** argv);
    int connection_state(request& r, int port, char const* item);
    std::string summary(int port);

    std::unique_ptr<asp<controller>> get_binding_;
    std::unique_ptr<asp<controller>> set_binding_;
    ::lum::serial::controller& serial_;
};

}  // namespace lum::web::serial
