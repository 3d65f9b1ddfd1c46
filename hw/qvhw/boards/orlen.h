// The Orlen pair: a main board whose status LED sits behind a
// co-processor, and a radio board whose co-processor handles the module,
// the SIMs and the signal LED.
#pragma once

#include "qvhw/atmel/orlen.h"
#include "qvhw/boards.h"

namespace qvhw::Boards::Orlen {

class BaseOrlen : public KS8695MainBoard {
public:
    ~BaseOrlen() override = default;
    virtual qvhw::Leds::LEDInterface* StatusLED() = 0;
    virtual bool ReadConfigResetSwitch() = 0;
    virtual qvhw::Serial::HWSerialPort* Console() = 0;
};

class BaseOrlenRadio {
public:
    virtual ~BaseOrlenRadio() = default;
    virtual qvhw::Leds::LEDInterface* SignalLED() = 0;
    virtual bool ModulePower() = 0;
    virtual void ModulePower(bool on) = 0;
    virtual bool ReadSimSwitchCurrent() = 0;
    virtual bool ReadSimSwitchStored() = 0;
};

namespace Rev1 {

// Reset switch on GPIO 10; the console's RI on GPIO 4 and DCD on 5.
class MainBoard : public BaseOrlen {
public:
    bool Init() override;
    // Closes the window only: the co-processor device stays open.
    void Close() override { window_.Close(); }
    void LANPowerControl(bool on) override { window_.LANPowerControl(lan_ports, on); }
    qvhw::Leds::LEDInterface* StatusLED() override { return atmel_.StatusLed(); }
    bool ReadConfigResetSwitch() override { return !reset_.State(); }
    qvhw::Serial::HWSerialPort* Console() override { return &console_; }

private:
    qvhw::ks8695::ks8695 window_;
    qvhw::Atmel::Orlen::MainBoard::Rev1::Interface atmel_;
    qvhw::ks8695::ks8695Gpio console_ri_{window_, 4};
    qvhw::ks8695::ks8695Gpio console_dcd_{window_, 5};
    qvhw::ks8695::ks8695Gpio reset_{window_, 10};
    qvhw::Serial::ks8695Uart console_{"S0", console_ri_, console_dcd_};
};

class RadioBoard : public BaseOrlenRadio {
public:
    bool Init() { return atmel_.Init(); }
    void Close() { atmel_.Close(); }
    qvhw::Leds::LEDInterface* SignalLED() override { return atmel_.SignalLed(); }
    bool ModulePower() override { return atmel_.ModulePower(); }
    void ModulePower(bool on) override { atmel_.ModulePower(on); }
    bool ReadSimSwitchCurrent() override { return atmel_.ReadSimSwitchCurrent(); }
    bool ReadSimSwitchStored() override { return atmel_.ReadSimSwitchStored(); }
    unsigned char Sim() { return atmel_.Sim(); }
    bool Sim(unsigned char index) { return atmel_.Sim(index); }
    unsigned SimCount() const { return atmel_.SimCount(); }

private:
    qvhw::Atmel::Orlen::RadioBoard::Rev1::Interface atmel_;
};

}  // namespace Rev1

}  // namespace qvhw::Boards::Orlen
