// The Orlen co-processors: the main board's (status LED) behind
// "/dev/varnikmb" and the radio board's (module power and reset, SIM
// selection and switch, signal LED) behind "/dev/varnik3g".
#pragma once

#include "lum/platform/coprocessor.h"
#include "qvhw/leds.h"

namespace qvhw::Atmel::Orlen {

using Driver = lum::platform::coprocessor::driver;

namespace MainBoard::Rev1 {

class Protocol {
public:
    Protocol() : driver_("/dev/varnikmb") {}
    virtual ~Protocol() = default;

    // Opens the driver and checks that the co-processor speaks version 1.
    bool Init();
    void SetStatusLEDMode(unsigned char mode);
    bool Close() { return driver_.Close(); }

private:
    Driver driver_;
};

class StatusLED : public qvhw::Leds::LockedLED {
public:
    explicit StatusLED(Protocol& protocol) : LockedLED("Status"), protocol_(&protocol) {}
    bool SupportsMode(unsigned char mode) override {
        return mode == 0 || mode == 2 || mode == 3 || mode == 6;
    }
    using LockedLED::Mode;

protected:
    void Show(unsigned char mode) override { protocol_->SetStatusLEDMode(mode); }

private:
    Protocol* protocol_;   // not owned
};

class Interface {
public:
    Interface() : led_(protocol_) {}
    virtual ~Interface() = default;

    bool Init() { return protocol_.Init(); }
    bool Close() { return protocol_.Close(); }
    StatusLED* StatusLed() { return &led_; }

private:
    Protocol protocol_;
    StatusLED led_;
};

}  // namespace MainBoard::Rev1

namespace RadioBoard::Rev1 {

// The co-processor firmware this release expects, and where it ships.
inline constexpr unsigned expected_version = 2;
inline constexpr char const* firmware_file = "/etc/3g.hex";

class Protocol {
public:
    Protocol() : driver_("/dev/varnik3g") {}
    virtual ~Protocol() = default;

    bool Init();
    // The low byte of the version; 0 when the request fails.
    unsigned char Version();
    bool Close() { return driver_.Close(); }
    void ModulePower(bool on);
    // False also when the request fails.
    bool ModulePower();
    void ResetModule();
    bool SelectSim(unsigned char index);
    unsigned char Sim();
    // A failed request reads as set.
    bool ReadSimSwitchCurrent();
    bool ReadSimSwitchStored();
    void SetSignalLEDMode(unsigned char mode);
    void SetSignalLEDConnectionDetails(std::uint32_t value);

private:
    Driver driver_;
};

class SignalLED : public qvhw::Leds::LockedLED,
                  public qvhw::Leds::SignalLEDConnectionDetailsInterface {
public:
    explicit SignalLED(Protocol& protocol) : LockedLED("Signal"), protocol_(&protocol) {}
    bool SupportsMode(unsigned char mode) override {
        return mode == 0 || mode == 2 || mode == 3 || mode == 6 || mode == 7;
    }
    using LockedLED::Mode;
    void ConnectionDetails(bool flag, unsigned char level) override {
        protocol_->SetSignalLEDConnectionDetails((flag ? 16u : 0u) | (level & 15u));
    }

protected:
    void Show(unsigned char mode) override { protocol_->SetSignalLEDMode(mode); }

private:
    Protocol* protocol_;   // not owned
};

class Interface {
public:
    Interface() : led_(protocol_) {}
    virtual ~Interface() = default;

    // Opens the driver and has the co-processor reprogrammed from
    // firmware_file when its version is not the expected one.
    bool Init();
    bool Close() { return protocol_.Close(); }
    SignalLED* SignalLed() { return &led_; }

    unsigned SimCount() const { return 2; }
    unsigned char Sim() { return protocol_.Sim(); }
    bool Sim(unsigned char index) { return protocol_.SelectSim(index); }
    bool ModulePower() { return protocol_.ModulePower(); }
    void ModulePower(bool on) { protocol_.ModulePower(on); }
    void ResetModule() { protocol_.ResetModule(); }
    bool ReadSimSwitchCurrent() { return protocol_.ReadSimSwitchCurrent(); }
    bool ReadSimSwitchStored() { return protocol_.ReadSimSwitchStored(); }

private:
    Protocol protocol_;
    SignalLED led_;
};

}  // namespace RadioBoard::Rev1

}  // namespace qvhw::Atmel::Orlen
