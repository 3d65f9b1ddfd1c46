// One general-purpose I/O pin.
#pragma once

namespace qvhw::Gpio {

class BasicGPIO {
public:
    virtual ~BasicGPIO() = default;
    // true: output; false: input
    virtual void Mode(bool output) = 0;
    virtual bool Mode() const = 0;
    virtual void State(bool high) = 0;
    // the pin's data bit
    virtual bool State() const = 0;
};

}  // namespace qvhw::Gpio
