// A unit made of one Lomar or Brevo board: it forwards to the board, and
// its only serial port is the board's console.
#pragma once

#include "lum/os/mutex.h"
#include "qvhw/modems.h"

namespace qvhw::Modems {

template <class Board>
class ConsoleUnit : public ZEL {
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
    void PowerOnModule() override {
        lum::os::mutex_guard g(lock_);
        board_.ModulePower(true);
    }
    void PowerOffModule() override {
        lum::os::mutex_guard g(lock_);
        board_.ModulePower(false);
    }
    bool ModulePower() override { return board_.ModulePower(); }
    bool ReadConfigResetSwitch() override { return board_.ReadConfigResetSwitch(); }
    void LANPowerControl(bool on) override {
        lum::os::mutex_guard g(lock_);
        board_.LANPowerControl(on);
    }
    unsigned SerialCount() const override { return 1; }
    qvhw::Serial::HWSerialPort* SerialPort(unsigned n) override {
        return n == 0 ? board_.Console() : nullptr;
    }
    qvhw::Serial::HWSerialPort* SerialPortByDeviceName(std::string const& name) override {
        auto* console = board_.Console();
        return console->DeviceName() == name ? console : nullptr;
    }
    qvhw::Serial::HWSerialPort* SerialPortByDisplayName(std::string const& name) override {
        auto* console = board_.Console();
        return console->DisplayName() == name ? console : nullptr;
    }

protected:
    Board board_;
    // Serialises the operations that change the hardware's state.
    lum::os::mutex lock_{false};
};

}  // namespace qvhw::Modems
