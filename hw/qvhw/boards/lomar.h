// The Lomar main boards of the cellular models.  Module lines A (GPIO 13)
// and B (12), on Rev3 also C (10).
#pragma once

#include "qvhw/boards.h"

namespace qvhw::Boards::Lomar {

// ModulePower(true) power-cycles the module (5 s); off takes 2.5 s.
class BaseLomar : public ModuleBoard {};

// Reset switch on GPIO 10.
class Rev1 : public ConsoleBoard<BaseLomar> {
public:
    Rev1() : ConsoleBoard(10) {}
    bool Init() override;
    void ModulePower(bool on) override;
    using ConsoleBoard::ModulePower;
};

// Reset switch on GPIO 2.
class Rev3 : public ConsoleBoard<BaseLomar> {
public:
    Rev3() : ConsoleBoard(2) {}
    bool Init() override;
    void ModulePower(bool on) override;
    using ConsoleBoard::ModulePower;

private:
    qvhw::ks8695::ks8695Gpio line_c_{parts_.window, 10};
};

}  // namespace qvhw::Boards::Lomar
