// The unit: the one handle through which the system reaches the device's
// hardware.  One class per model and board revision implements it
// (qvhw/modems/*.h); the board-support factory picks it.
//
// Threads: the monitor thread, the reset responder, the DSL manager, the
// interface registry, the serial service and the web thread call a unit
// at the same time.  Operations that change the hardware's state (Init,
// Close, module and LAN power, SIM selection) are serialised by the
// unit; the LEDs (owner locks) and the reset switch never wait behind
// them, so a 5-second module power sequence does not stall the monitor.
#pragma once

#include <string>

#include "qvhw/leds.h"
#include "qvhw/serial.h"

namespace qvhw::Modems {

class ZEL {
public:
    virtual ~ZEL() = default;
    // Prepares the hardware; true when all of it answered.
    virtual bool Init() = 0;
    // Releases devices and switches the LEDs off.
    virtual void Close() = 0;
    virtual qvhw::Leds::LEDInterface* StatusLED() = 0;
    virtual qvhw::Leds::LEDInterface* SignalLED() = 0;
    // Block the caller for the board's power sequence.
    virtual void PowerOnModule() = 0;
    virtual void PowerOffModule() = 0;
    virtual bool ModulePower() = 0;
    // True while the reset switch is pressed.
    virtual bool ReadConfigResetSwitch() = 0;
    virtual void LANPowerControl(bool on) = 0;
    virtual unsigned SerialCount() const = 0;
    // Port n (0 the console), null when there is none.
    virtual qvhw::Serial::HWSerialPort* SerialPort(unsigned n) = 0;
    virtual qvhw::Serial::HWSerialPort* SerialPortByDeviceName(std::string const& name) = 0;
    virtual qvhw::Serial::HWSerialPort* SerialPortByDisplayName(std::string const& name) = 0;
};

}  // namespace qvhw::Modems
