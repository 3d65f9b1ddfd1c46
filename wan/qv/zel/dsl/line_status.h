// What the module's texts say about the line: its version reply, the
// lines of "adsl info --show", and the syslog datagrams it sends.  Pure
// functions over the line data; the manager acts on what they answer.
#pragma once

#include <string>

#include "qv/zel/dsl/data.h"

namespace qv::zel::dsl {

// The firmware version of a version reply: "B315" is 3.15; a reply that
// is no such number stands as it came.
std::string version_text(std::string const& payload);

// What one statistics line changed besides its fields.
struct stats_change {
    enum line_changes { unchanged, came_up, went_down };
    line_changes line = unchanged;
    bool sync_rates = false;   // the line that carries the sync rates was read
};

// Statistics line `number` (0 the first non-empty line of the reply) into
// the line's fields.  The status line says whether the line is up; the
// line's up flag itself is left to the caller, which raises or drops the
// line on a change.
stats_change parse_stats_line(data& line, int number, std::string const& text);

// A datagram of the module's syslog, and what it asks for.
struct relayed_text {
    bool wake = false;        // "ADSL link": poll at once
    bool fast_poll = false;   // a PPP "Connection " line
    bool log = false;         // a PPP line for the local syslog, as `text`
    std::string text;         // with the router's time in place of the module's
};
inline constexpr std::size_t longest_datagram = 127;

// `local_time` is the router's time of day as the syslog writes it
// ("Mmm dd hh:mm:ss", 15 characters).
relayed_text relay_text(std::string const& datagram, bool ppp_debug,
                        std::string const& local_time);

// The router's local time of day in the syslog's form.
std::string syslog_time_now();

}  // namespace qv::zel::dsl
