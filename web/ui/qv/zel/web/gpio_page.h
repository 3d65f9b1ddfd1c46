// The "gpio" items of zelGet and zelSet: the digital inputs and outputs
// (list "out" for the outputs, any other text for the inputs) with their
// labels, states, counters and notification triggers, and the texts the
// notifications carry.
//
//   get: "has", "count" list, the notification texts ("sms-content",
//        "sms-include-hostname", "sms-include-string",
//        "sms-predefined-string", "email-include-string",
//        "email-predefined-string"), and per point list index: "label",
//        "enabled", "closed", "default-state", "toggles", "closed-time",
//        and the triggers "snmp", "sms", "dnp3", "email" with "close" (on
//        closing) or another word (on opening)
//   set: the notification texts, and per point list index: "label" text,
//        "enabled", "closed" (outputs: drives it), "default-state" flag,
//        the triggers with the on-closing and on-opening flags
//
// On a unit without digital I/O every get answers "0" and every set "-10".
#pragma once

#include "lum/web/request.h"

namespace qv::zel {
class arena;
}

namespace qv::zel::web {

inline constexpr int gpio_unknown_item = -10;   // also: every set without digital I/O
inline constexpr int gpio_no_point = -100;

inline constexpr int gpio_label_limit = 25;
inline constexpr int gpio_sms_text_limit = 50;

bool gpio_get_handler(arena& a, lum::web::request& r, int argc, char const** argv);
bool gpio_set_handler(arena& a, lum::web::request& r, int argc, char const** argv);

}  // namespace qv::zel::web
