/*
 * Reads and changes which outputs an event generator notifies, one output per request. Both
 * handlers check the item in argv[0] before they ask for more arguments, then look up the output's
 * name, so a wrong item is answered as such however few values follow it. The state is held by the
 * generator that the caller passes in; nothing is kept here between calls.
 */
#include "qv/zel/web/event_page.h"

#include <cstdlib>
#include <cstring>

#include "qv/zel/web/page_input.h"

namespace qv::zel::web {

namespace {

constexpr int result_unknown_output = -15;
constexpr int result_unknown_item = -22;

struct output_name {
    char const* name;
    events::outputs output;
};
constexpr output_name output_names[] = {
    {"snmp", events::snmp_trap},
    {"dnp3", events::dnp3_event},
    {"sms", events::sms},
    {"email", events::email},
};

// On false, output is left as it was. The callers declare it without a value, so they must return
// before using it.
bool find_output(char const* name, events::outputs& output) {
    for (auto const& o : output_names)
        if (std::strcmp(o.name, name) == 0) {
            output = o.output;
            return true;
        }
    return false;
}

bool active(char const* direction) { return std::strcmp(direction, "active") == 0; }

}  // namespace

bool event_get_handler(lum::web::request& r, int argc, char const** argv,
                       events::generator& generator) {
    if (!check_argc_min(r, argc, argv, "event", 1))
        return true;
    bool const outputs = std::strcmp(argv[0], "outputs") == 0;
    if (!outputs && std::strcmp(argv[0], "inhibit") != 0) {
        r.set_result(result_unknown_item);
        return true;
    }
    if (!check_argc_min(r, argc, argv, "event", 3))
        return true;
    events::outputs output;
    if (!find_output(argv[1], output)) {
        r.set_result(result_unknown_output);
        return true;
    }
    if (outputs) {
        // A request asks about one direction, so one bit is tested.
        unsigned const wanted = active(argv[2]) ? events::on_set : events::on_clear;
        r.set_result((generator.get_event_output(output) & wanted) ? 1 : 0);
    } else {
        r.set_result(generator.get_inhibit_state(output, active(argv[2])) ? 1 : 0);
    }
    return true;
}

bool event_set_handler(lum::web::request& r, int argc, char const** argv,
                       events::generator& generator) {
    if (!check_argc_min(r, argc, argv, "event", 1))
        return true;
    if (std::strcmp(argv[0], "outputs") != 0) {
        r.set_result(result_unknown_item);
        return true;
    }
    if (!check_argc_min(r, argc, argv, "event", 4))
        return true;
    events::outputs output;
    if (!find_output(argv[1], output)) {
        r.set_result(result_unknown_output);
        return true;
    }
    // Both directions are written at once: "1" "0" gives on_set alone, and "0" "0" gives 0,
    // neither direction.
    unsigned const setting = (std::strtol(argv[2], nullptr, 10) != 0 ? events::on_set : 0u) |
                             (std::strtol(argv[3], nullptr, 10) != 0 ? events::on_clear : 0u);
    generator.set_event_output(output, static_cast<events::states>(setting));
    r.set_result(0);
    return true;
}

}  // namespace qv::zel::web
