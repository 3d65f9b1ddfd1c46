// Chooses and creates the unit object from the factory data.
#pragma once

#include "qv/zel/factory_config.h"
#include "qvhw/modems.h"

namespace qv::zel {

class BoardSupportFactory {
public:
    // A new unit (never null; the caller owns it, and runs its Init).
    // `recognised` is false when the board is unknown and the fallback
    // unit was chosen (a line says so).
    static qvhw::Modems::ZEL* ConstructBoardSupport(FactoryConfig::Parser const& factory,
                                                    bool& recognised);
};

}  // namespace qv::zel
