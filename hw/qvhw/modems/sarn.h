// Sarn: a Brevo board and its DSL module.
#pragma once

#include "qvhw/boards/brevo.h"
#include "qvhw/modems/console_unit.h"

namespace qvhw::Modems::Sarn {

class Rev2 : public ConsoleUnit<qvhw::Boards::Brevo::Rev2> {};

class Rev3 : public ConsoleUnit<qvhw::Boards::Brevo::Rev3> {};

}  // namespace qvhw::Modems::Sarn
