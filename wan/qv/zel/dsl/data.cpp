/*
 * Keeps the line's settings in one stored record of letters and values, and the module's reported
 * status in memory. update reads the record and finalise writes it, both through the same checks,
 * so a bad value is corrected on either way. reset_stats clears what the module said about the
 * line; the settings, the module state and the firmware version stay.
 */
#include "qv/zel/dsl/data.h"

#include <string>

#include "qv/zel/settings.h"

namespace qv::zel::dsl {

char const* const mod_names[modulation_count] = {"G.Dmt",  "G.lite",    "T1.413", "ADSL2",
                                                 "AnnexL", "ADSL2plus", "AnnexM"};

namespace {

constexpr char const* record_key = "dsl-line-setup";
constexpr char const* generator_format = "dsl-event-";
// The generators notify at once, every output free to notify both ways.
constexpr unsigned long no_inhibits = 0;
constexpr unsigned long no_hold_off = 0;

// The fallback of 63 sets bits 0 to 5, so AnnexM, bit 6, is not part of it; a stored 64 or 127
// passes unchanged.
unsigned checked_mask(unsigned mask) { return mask == 0 ? all_modulations : mask; }

// Both ends of the range pass; 40 becomes 1492 just as 1493 does, not the nearer bound.
int checked_mtu(int mtu) { return mtu < smallest_mtu || mtu > largest_mtu ? largest_mtu : mtu; }

std::unique_ptr<qv::zel::events::generator> make_generator(lum::configs::agent& agent,
                                                           events which) {
    // The event number is part of the record's name (0 gives "dsl-event-0"), so renumbering the
    // enum would cut the generators off from their stored records.
    std::string const name = generator_format + std::to_string(which);
    return std::make_unique<qv::zel::events::generator>(agent, name.c_str(), no_inhibits, no_inhibits,
                                               no_hold_off);
}

}  // namespace

data::data(lum::configs::agent& agent)
    : record(agent, record_key, ""),
      generators{make_generator(agent, line_event), make_generator(agent, connection_event)} {
    reset_stats();
}

void data::update() {
    // An unknown letter changes nothing, and a setting whose letter does not come keeps its
    // present value.
    settings::each(record, [this](char letter, char const* v) {
        int const n = settings::number(v);
        switch (letter) {
        case 'm': modulation_mask = checked_mask(settings::unsigned_number(v)); break;
        case 'b': bitswap = n != 0; break;
        case 's': sra = n != 0; break;
        case 'p': ppp_mtu = checked_mtu(n); break;
        case 'w': wan_mtu = checked_mtu(n); break;
        case 'd': ppp_debug = n != 0; break;
        case 'x': enabled = n != 0; break;
        }
    });
    for (auto& g : generators)
        g->update();
}

void data::finalise() {
    // The settings are public members and may have been changed directly since update, so they are
    // checked again before they are stored.
    modulation_mask = checked_mask(modulation_mask);
    ppp_mtu = checked_mtu(ppp_mtu);
    wan_mtu = checked_mtu(wan_mtu);
    record.formatted_set("m=%d;b=%d;s=%d;p=%d;w=%d;d=%d;x=%d", static_cast<int>(modulation_mask),
                         bitswap ? 1 : 0, sra ? 1 : 0, ppp_mtu, wan_mtu, ppp_debug ? 1 : 0,
                         enabled ? 1 : 0);
    for (auto& g : generators)
        g->finalise();
}

void data::reset_stats() {
    line_up = false;
    status = "Idle";
    sync_down = sync_up = 0;
    for (std::string* text : {&mode, &channel, &trellis, &line_status, &power_state})
        text->clear();
    for (auto& r : basic)
        r = {};
    for (auto& r : gdmt)
        r = {};
    for (auto& r : adsl2)
        r = {};
    for (auto& r : extended)
        r = {};
}

std::string data::cell(std::string const& table, int row_number, int column) const {
    auto pick = [&](auto const& rows) -> std::string {
        // The negative test comes before the cast, which would turn -1 into a huge index; the row
        // limit is that of the table picked.
        if (row_number < 0 || static_cast<std::size_t>(row_number) >= rows.size() || column < 0 ||
            column > 1)
            return {};
        return rows[static_cast<std::size_t>(row_number)][static_cast<std::size_t>(column)];
    };
    if (table == "basic")
        return pick(basic);
    if (table == "g-dmt")
        return pick(gdmt);
    if (table == "adsl-2")
        return pick(adsl2);
    return pick(extended);
}

}  // namespace qv::zel::dsl
