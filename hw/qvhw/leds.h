// LEDs with numbered modes and an owner lock.
//
// Modes: 0 off, 2 first colour, 3 second colour, 6 accepted without a new
// pattern, 7 a radio-board pattern.  An unlocked LED obeys Mode(mode) and
// ignores Mode(mode, owner); a locked one obeys only Mode(mode, holder).
#pragma once

#include "qv/zel/locker.h"
#include "qvhw/gpio.h"

namespace qvhw::Leds {

class LEDInterface {
public:
    virtual ~LEDInterface() = default;
    virtual bool SupportsMode(unsigned char mode) = 0;
    virtual void Mode(unsigned char mode) = 0;
};

class LEDLockerInterface {
public:
    virtual ~LEDLockerInterface() = default;
    virtual bool Lock(void const* owner) = 0;
    virtual void Unlock(void const* owner) = 0;
    virtual void Mode(unsigned char mode, void const* owner) = 0;
};

class SignalLEDConnectionDetailsInterface {
public:
    virtual ~SignalLEDConnectionDetailsInterface() = default;
    virtual void ConnectionDetails(bool flag, unsigned char level) = 0;
};

// The owner rule, shared by every LED: a mode is shown when the LED
// supports it and the caller passes the lock.
class LockedLED : public LEDInterface, public LEDLockerInterface {
public:
    explicit LockedLED(char const* name) : locker_(name) {}

    void Mode(unsigned char mode) override { Mode(mode, nullptr); }
    void Mode(unsigned char mode, void const* owner) override {
        if (SupportsMode(mode) && locker_.ValidateLock(owner))
            Show(mode);
    }
    bool Lock(void const* owner) override { return locker_.Lock(owner); }
    void Unlock(void const* owner) override { locker_.Unlock(owner); }

protected:
    // Puts a supported mode on the LED.
    virtual void Show(unsigned char mode) = 0;

private:
    qv::zel::Locker locker_;
};

// Two pins, each lighting one colour.
class TwoToneLED {
public:
    TwoToneLED(qvhw::Gpio::BasicGPIO& first, qvhw::Gpio::BasicGPIO& second)
        : first_(first), second_(second) {}

    // Both pins must be outputs already; drives them low.
    bool Init();
    // 0 both low, 2 second high, 3 first high; other modes change nothing.
    void Set(unsigned char mode);
    bool Close();
    bool SupportsMode(unsigned char mode) const { return mode == 0 || mode == 2 || mode == 3; }

private:
    qvhw::Gpio::BasicGPIO& first_;    // not owned
    qvhw::Gpio::BasicGPIO& second_;
};

class LocalTTLEDController : public LockedLED {
public:
    LocalTTLEDController(char const* name, TwoToneLED& led) : LockedLED(name), led_(&led) {}

    bool SupportsMode(unsigned char mode) override {
        return mode == 0 || mode == 2 || mode == 3 || mode == 6;
    }
    using LockedLED::Mode;
    bool Init() { return led_->Init(); }
    bool Close() { return led_->Close(); }

protected:
    void Show(unsigned char mode) override { led_->Set(mode); }

private:
    TwoToneLED* led_;   // not owned
};

}  // namespace qvhw::Leds
