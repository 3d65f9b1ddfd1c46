// The fallback unit: LEDs and LAN port power on the common board, no
// serial port, no module, a reset switch that never reads pressed.
#pragma once

#include "lum/os/mutex.h"
#include "qvhw/boards/unknown_ks8695.h"
#include "qvhw/modems.h"

namespace qvhw::Modems::UnknownKS8695 {

class Rev : public ZEL {
public:
    bool Init() override {
        lum::os::mutex_guard g(lock_);
        return board_.Init();
    }
    void Close() override {
        lum::os::mutex_guard g(lock_);
        board_.Close();
    }
    qvhw::Leds::LEDInterface* StatusLED() override { return board_.StatusLED(); }
    qvhw::Leds::LEDInterface* SignalLED() override { return board_.SignalLED(); }
    void PowerOnModule() override {}
    void PowerOffModule() override {}
    bool ModulePower() override { return false; }
    bool ReadConfigResetSwitch() override { return false; }
    void LANPowerControl(bool on) override {
        lum::os::mutex_guard g(lock_);
        board_.LANPowerControl(on);
    }
    unsigned SerialCount() const override { return 0; }
    qvhw::Serial::HWSerialPort* SerialPort(unsigned) override { return nullptr; }
    qvhw::Serial::HWSerialPort* SerialPortByDeviceName(std::string const&) override {
        return nullptr;
    }
    qvhw::Serial::HWSerialPort* SerialPortByDisplayName(std::string const&) override {
        return nullptr;
    }

private:
    qvhw::Boards::UnknownKS8695::Rev board_;
    lum::os::mutex lock_{false};
};

}  // namespace qvhw::Modems::UnknownKS8695
