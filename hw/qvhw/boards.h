// Main boards built around the KS8695, and the parts they share: the
// register window and the two two-colour LEDs (status on GPIO 14 and 15,
// signal on GPIO 6 and 7).
#pragma once

#include <vector>

#include "lum/platform/hardware.h"
#include "qvhw/ks8695.h"
#include "qvhw/leds.h"
#include "qvhw/serial.h"

namespace qvhw::Boards {

class KS8695MainBoard {
public:
    // Boards are deleted through this base.
    virtual ~KS8695MainBoard() = default;
    virtual bool Init() = 0;
    virtual void Close() = 0;
    virtual void LANPowerControl(bool on) = 0;
};

// A main board that powers a WAN module and has a console and a reset
// switch (the Lomar and Brevo families derive their own bases from it).
class ModuleBoard : public KS8695MainBoard {
public:
    virtual qvhw::Leds::LEDInterface* StatusLED() = 0;
    virtual qvhw::Leds::LEDInterface* SignalLED() = 0;
    // Whether the module is powered: the level of its line A.
    virtual bool ModulePower() = 0;
    // Blocks the caller for the board's sequence.
    virtual void ModulePower(bool on) = 0;
    virtual bool ReadConfigResetSwitch() = 0;
    virtual qvhw::Serial::HWSerialPort* Console() = 0;
};

// The window and the LEDs of every KS8695 main board.
class KS8695Leds {
public:
    KS8695Leds() = default;
    KS8695Leds(KS8695Leds const&) = delete;
    KS8695Leds& operator=(KS8695Leds const&) = delete;

    // The window's Init, then the LED pins and `outputs` made outputs (in
    // this order), `input` (when given) made an input, then both LED
    // controllers' Init.
    bool Init(std::vector<qvhw::ks8695::ks8695Gpio*> const& outputs,
              qvhw::ks8695::ks8695Gpio* input);
    // Both LEDs off, then the window's Close.
    void Close();

    qvhw::ks8695::ks8695 window;
    qvhw::ks8695::ks8695Gpio status_first{window, 14};
    qvhw::ks8695::ks8695Gpio status_second{window, 15};
    qvhw::Leds::TwoToneLED status_led{status_first, status_second};
    qvhw::Leds::LocalTTLEDController status{"Status", status_led};
    qvhw::ks8695::ks8695Gpio signal_first{window, 6};
    qvhw::ks8695::ks8695Gpio signal_second{window, 7};
    qvhw::Leds::TwoToneLED signal_led{signal_first, signal_second};
    qvhw::Leds::LocalTTLEDController signal{"Signal", signal_led};
};

// The switch ports of mask bits 2 and 3 are the LAN ports of every board.
inline constexpr unsigned lan_ports = 12;
// Ports of mask bits 0 and 1 are powered down at Init.
inline constexpr unsigned unused_ports = 3;

// What the Lomar and Brevo boards share, over their own interface
// `Base`: the LEDs, the console "S0" with its RI (GPIO 4) and DCD (GPIO 5)
// outputs, module lines A (GPIO 13, whose level is the module's power)
// and B (12), and the reset switch input.
template <class Base>
class ConsoleBoard : public Base {
public:
    explicit ConsoleBoard(unsigned reset_pin) : reset_(parts_.window, reset_pin) {}

    void Close() override { parts_.Close(); }
    void LANPowerControl(bool on) override { parts_.window.LANPowerControl(lan_ports, on); }
    qvhw::Leds::LEDInterface* StatusLED() override { return &parts_.status; }
    qvhw::Leds::LEDInterface* SignalLED() override { return &parts_.signal; }
    bool ModulePower() override { return line_a_.State(); }
    bool ReadConfigResetSwitch() override { return !reset_.State(); }
    qvhw::Serial::HWSerialPort* Console() override { return &console_; }
    unsigned SerialCount() const { return 1; }

protected:
    // The window, the LED and console pins, the module lines in the given
    // order as outputs, the reset switch as input, the LEDs; then the
    // unused switch ports powered down.
    bool InitBoard(std::vector<qvhw::ks8695::ks8695Gpio*> const& module_lines) {
        std::vector<qvhw::ks8695::ks8695Gpio*> outputs{&console_ri_, &console_dcd_};
        outputs.insert(outputs.end(), module_lines.begin(), module_lines.end());
        if (!parts_.Init(outputs, &reset_))
            return false;
        lum::platform::hardware::wire_reset_switch(reset_.Pin());
        parts_.window.LANPowerControl(unused_ports, false);
        return true;
    }

    KS8695Leds parts_;
    qvhw::ks8695::ks8695Gpio console_ri_{parts_.window, 4};
    qvhw::ks8695::ks8695Gpio console_dcd_{parts_.window, 5};
    qvhw::ks8695::ks8695Gpio line_a_{parts_.window, 13};
    qvhw::ks8695::ks8695Gpio line_b_{parts_.window, 12};
    qvhw::ks8695::ks8695Gpio reset_;
    qvhw::Serial::ks8695Uart console_{"S0", console_ri_, console_dcd_};
};

}  // namespace qvhw::Boards
