// Wendra: a Lomar board and the two-port serial board ("S1" on
// "/dev/ttyS1", "S2" on "/dev/ttyS0"), one SIM holder.
#pragma once

#include "qvhw/boards/lomar.h"
#include "qvhw/boards/serial.h"
#include "qvhw/mixin.h"
#include "qvhw/modems/console_unit.h"

namespace qvhw::Modems::Wendra {

// Extends the one-console unit with the two ports of a second board under a single numbering. Name
// lookups ask the base class for the console first and turn to the serial board only when that
// gives null.
template <class Board>
class WendraUnit : public ConsoleUnit<Board>, public qvhw::Mixin::SingleSim {
public:
    unsigned SerialCount() const override { return 3; }
    // 0 the console, 1 "S1", 2 "S2".
    qvhw::Serial::HWSerialPort* SerialPort(unsigned n) override {
        if (n == 0)
            return this->board_.Console();
        // The serial board numbers its ports the other way round: n = 1 asks it for port 1, "S1",
        // and n = 2 for port 0, "S2"; 3 and above give null.
        return n <= 2 ? serial_.SerialPort(2 - n) : nullptr;
    }
    qvhw::Serial::HWSerialPort* SerialPortByDeviceName(std::string const& name) override {
        if (auto* console = ConsoleUnit<Board>::SerialPortByDeviceName(name))
            return console;
        return serial_.SerialPortByDeviceName(name);
    }
    qvhw::Serial::HWSerialPort* SerialPortByDisplayName(std::string const& name) override {
        if (auto* console = ConsoleUnit<Board>::SerialPortByDisplayName(name))
            return console;
        return serial_.SerialPortByDisplayName(name);
    }

private:
    qvhw::Boards::Serial::Rev3 serial_{"S2", "S1"};
};

class Rev1 : public WendraUnit<qvhw::Boards::Lomar::Rev1> {};

// Unit and board revisions differ here: Rev2 carries Lomar Rev3.
class Rev2 : public WendraUnit<qvhw::Boards::Lomar::Rev3> {};

}  // namespace qvhw::Modems::Wendra
