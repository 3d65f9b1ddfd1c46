// The Lomar main boards of the cellular models.  Module lines A (GPIO 13)
// and B (12), on Rev3 also C (10).
#pragma once

#include "qvhw/boards.h"

namespace qvhw::Boards::Lomar {

class BaseLomar : public KS8695MainBoard {
public:
    ~BaseLomar() override = default;
    virtual qvhw::Leds::LEDInterface* StatusLED() = 0;
    virtual qvhw::Leds::LEDInterface* SignalLED() = 0;
    virtual bool ModulePower() = 0;
    // Power-cycles the module (on) or switches it off; blocks 5 s or 2.5 s.
    virtual void ModulePower(bool on) = 0;
    virtual bool ReadConfigResetSwitch() = 0;
    virtual qvhw::Serial::HWSerialPort* Console() = 0;
};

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
