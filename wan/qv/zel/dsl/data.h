// The DSL line: its stored settings ("dsl-line-setup"), the two event
// generators of its line and connection events, and the status the
// module reports (version, "adsl info --show" statistics).
//
// A member of the DSL module manager; other threads read and change it
// under the manager's data lock (manager::get_mutex).
#pragma once

#include <array>
#include <memory>
#include <string>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "qv/zel/events/generator.h"

namespace qv::zel::dsl {

// Bit n of the modulation mask enables mod_names[n].
inline constexpr int modulation_count = 7;
extern char const* const mod_names[modulation_count];

// The events the line raises (also the DNP3 endpoint's numbers).
enum events : int { line_event = 0, connection_event = 1 };

// The module's states.
enum module_states : int { module_unknown = 0, upgrading = 1, applying_config = 2, running = 3 };

inline constexpr unsigned all_modulations = 63;
inline constexpr int smallest_mtu = 41;
inline constexpr int largest_mtu = 1492;

class data {
public:
    using row = std::array<std::string, 2>;

    // Registers "dsl-line-setup" (empty by default) and the generators
    // "dsl-event-0" (the line) and "dsl-event-1" (the connections).
    explicit data(lum::configs::agent& agent);
    data(data const&) = delete;
    data& operator=(data const&) = delete;

    // Reads the record and both generators' records; a mask of 0 reads as
    // 63, an MTU outside 41 to 1492 as 1492.
    void update();
    // Writes them (with the same corrections).
    void finalise();
    // The line down: "Idle", no rates, every status text and cell empty.
    void reset_stats();

    // A statistics cell by the web's table name ("basic", "g-dmt",
    // "adsl-2", any other the extended table); empty outside the table.
    std::string cell(std::string const& table, int row_number, int column) const;

    // ---- settings
    unsigned modulation_mask = all_modulations;
    bool bitswap = true;
    bool sra = true;                  // seamless rate adaptation
    bool enabled = true;              // the module is to be powered
    int ppp_mtu = largest_mtu;
    int wan_mtu = largest_mtu;        // of Ethernet-framed connections
    bool ppp_debug = false;           // the module's PPP lines go to the local syslog
    lum::configs::element record;
    std::unique_ptr<qv::zel::events::generator> generators[2];

    // ---- status
    int module_state = module_unknown;
    bool line_up = false;             // the modem is in showtime
    std::string mode, channel, trellis, line_status;
    std::string status = "Idle";
    std::string power_state;
    std::array<row, 5> basic;
    int sync_down = 0;                // row 4 of the basic table, as numbers
    int sync_up = 0;
    std::array<row, 4> gdmt;
    std::array<row, 8> adsl2;
    std::array<row, 21> extended;
    bool all_connections_up = false;  // every enabled connection is connected
    std::string firmware_version = "N/A";
};

}  // namespace qv::zel::dsl
