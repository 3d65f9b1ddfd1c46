// The KS8695 system-on-chip's register window (mapped from physical
// memory), its switch-port and WAN-port power, the Ethernet driver's WAN
// setting, and its GPIO pins.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "qvhw/gpio.h"

namespace qvhw::ks8695 {

inline constexpr std::uint64_t register_base = 0x03FF0000;
inline constexpr std::size_t register_window_size = 0x10000;

// Offsets into the window.
inline constexpr std::size_t gpio_mode_register = 0xE600;    // bit n set: pin n is an output
inline constexpr std::size_t gpio_data_register = 0xE608;
inline constexpr std::size_t switch_power_a_register = 0xE874;
inline constexpr std::size_t switch_power_b_register = 0xE878;
inline constexpr std::size_t wan_power_register = 0xEA10;

class ks8695 {
public:
    ks8695() = default;
    virtual ~ks8695();
    ks8695(ks8695 const&) = delete;
    ks8695& operator=(ks8695 const&) = delete;

    // Opens "/dev/mem" and maps the window.
    bool Init();
    // Closes the descriptor; the mapping stays, so pins keep working.
    void Close();

    // Mask bits 0 to 3 select switch ports; on clears their power-down bits.
    void LANPowerControl(unsigned mask, bool on);
    void WANPowerControl(bool on);
    // Has the Ethernet driver force the WAN port to 100 Mbit/s full duplex.
    bool WANForce100FD();

    // Register access for the pins: nothing happens (and reads answer 0)
    // until Init has mapped the window.  Changes of shared registers are
    // serialised across every thread of the process.
    bool Mapped() const { return base_.load() != nullptr; }
    std::uint32_t Read(std::size_t offset) const;
    // Sets (or clears) `bits` of a register, keeping the others.
    void Change(std::size_t offset, std::uint32_t bits, bool set);

    // Held across several register changes that belong together.
    class Guard {
    public:
        Guard();
        ~Guard();
        Guard(Guard const&) = delete;
        Guard& operator=(Guard const&) = delete;
    };

private:
    int fd_ = -1;
    std::atomic<void*> base_{nullptr};
};

class ks8695Gpio : public qvhw::Gpio::BasicGPIO {
public:
    ks8695Gpio(ks8695& window, unsigned pin) : window_(&window), pin_(pin & 31) {}

    void Mode(bool output) override;
    bool Mode() const override;
    void State(bool high) override;
    bool State() const override;
    // An input with its data bit set.
    void SetFloating();

    unsigned Pin() const { return pin_; }

private:
    std::uint32_t Bit() const { return 1u << pin_; }

    ks8695* window_;   // not owned
    unsigned pin_;     // 0 to 31
};

}  // namespace qvhw::ks8695
