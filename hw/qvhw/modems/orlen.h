// The Orlen unit: main board and radio board, two SIM holders and a SIM
// switch, all behind co-processors.
#pragma once

#include "lum/os/mutex.h"
#include "qvhw/boards/orlen.h"
#include "qvhw/mixin.h"
#include "qvhw/modems.h"

namespace qvhw::Modems::Orlen::Rev1 {

class ZELOrlen : public ZEL, public qvhw::Mixin::SimSupport, public qvhw::Mixin::ReadSimSwitch {
public:
    // The radio board is only opened when the main board answered.
    bool Init() override;
    void Close() override;
    qvhw::Leds::LEDInterface* StatusLED() override { return main_.StatusLED(); }
    qvhw::Leds::LEDInterface* SignalLED() override { return radio_.SignalLED(); }
    void PowerOnModule() override;
    void PowerOffModule() override;
    bool ModulePower() override { return radio_.ModulePower(); }
    bool ReadConfigResetSwitch() override { return main_.ReadConfigResetSwitch(); }
    void LANPowerControl(bool on) override;
    unsigned SerialCount() const override { return 1; }
    qvhw::Serial::HWSerialPort* SerialPort(unsigned n) override {
        return n == 0 ? main_.Console() : nullptr;
    }
    qvhw::Serial::HWSerialPort* SerialPortByDeviceName(std::string const& name) override;
    qvhw::Serial::HWSerialPort* SerialPortByDisplayName(std::string const& name) override;

    unsigned SimCount() const override { return radio_.SimCount(); }
    unsigned char Sim() const override { return radio_.Sim(); }
    bool Sim(unsigned char index) override;

    bool ReadSimSwitchCurrent() override { return radio_.ReadSimSwitchCurrent(); }
    bool ReadSimSwitchStored() override { return radio_.ReadSimSwitchStored(); }

private:
    qvhw::Boards::Orlen::Rev1::MainBoard main_;
    // a query of the co-processor changes nothing a const caller sees
    mutable qvhw::Boards::Orlen::Rev1::RadioBoard radio_;
    // Serialises the operations that change the hardware's state.
    lum::os::mutex lock_{false};
};

}  // namespace qvhw::Modems::Orlen::Rev1
