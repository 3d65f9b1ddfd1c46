// Tavic: a Lomar board with one SIM holder.
#pragma once

#include "qvhw/boards/lomar.h"
#include "qvhw/mixin.h"
#include "qvhw/modems/console_unit.h"

namespace qvhw::Modems::Tavic {

class Rev1 : public ConsoleUnit<qvhw::Boards::Lomar::Rev1>, public qvhw::Mixin::SingleSim {};

class Rev3 : public ConsoleUnit<qvhw::Boards::Lomar::Rev3>, public qvhw::Mixin::SingleSim {};

}  // namespace qvhw::Modems::Tavic
