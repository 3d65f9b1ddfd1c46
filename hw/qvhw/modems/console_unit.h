// A unit made of one Lomar or Brevo board: its only serial port is the
// board's console.
#pragma once

#include "qvhw/modems/board_unit.h"

namespace qvhw::Modems {

// Adds module power, the reset switch and the console port to BoardUnit, for a board that provides
// all of them itself. Power changes hold the lock inherited from BoardUnit for the whole board
// call, while state reads and port lookups go straight to the board.
template <class Board>
class ConsoleUnit : public BoardUnit<Board> {
public:
    void PowerOnModule() override {
        lum::os::mutex_guard g(this->lock_);
        this->board_.ModulePower(true);
    }
    void PowerOffModule() override {
        lum::os::mutex_guard g(this->lock_);
        this->board_.ModulePower(false);
    }
    bool ModulePower() override { return this->board_.ModulePower(); }
    // Takes no lock, so polling the switch does not wait behind a running power sequence.
    bool ReadConfigResetSwitch() override { return this->board_.ReadConfigResetSwitch(); }
    unsigned SerialCount() const override { return 1; }
    qvhw::Serial::HWSerialPort* SerialPort(unsigned n) override {
        return n == 0 ? this->board_.Console() : nullptr;
    }
    qvhw::Serial::HWSerialPort* SerialPortByDeviceName(std::string const& name) override {
        auto* console = this->board_.Console();
        return console->DeviceName() == name ? console : nullptr;
    }
    qvhw::Serial::HWSerialPort* SerialPortByDisplayName(std::string const& name) override {
        auto* console = this->board_.Console();
        return console->DisplayName() == name ? console : nullptr;
    }
};

}  // namespace qvhw::Modems
