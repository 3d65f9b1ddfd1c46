// The notification outputs of one event generator as the pages read and
// change them: argv[0] is the item ("outputs" or "inhibit"), then the
// output ("snmp", "dnp3", "sms", "email") and its values.
#pragma once

#include "lum/web/request.h"
#include "qv/zel/events/generator.h"

namespace qv::zel::web {

// "outputs" output direction: 1 when the output notifies in that
// direction ("active", or anything else for inactive); "inhibit" output
// direction: the inhibit state.
bool event_get_handler(lum::web::request& r, int argc, char const** argv,
                       events::generator& generator);
// "outputs" output on-active on-inactive.
bool event_set_handler(lum::web::request& r, int argc, char const** argv,
                       events::generator& generator);

}  // namespace qv::zel::web
