// The two-port serial board of the Wendra units.
#pragma once

#include <string>

#include "qvhw/serial.h"

namespace qvhw::Boards::Serial {

class Rev3 {
public:
    // The first port is "/dev/ttyS0" (line 0), the second "/dev/ttyS1".
    Rev3(std::string first_display_name, std::string second_display_name)
        : first_(std::move(first_display_name), "/dev/ttyS0", 0),
          second_(std::move(second_display_name), "/dev/ttyS1", 1) {}

    // 0 the first port, 1 the second, else null.
    qvhw::Serial::HWSerialPort* SerialPort(unsigned n) {
        return n == 0 ? &first_ : n == 1 ? &second_ : nullptr;
    }
    qvhw::Serial::HWSerialPort* SerialPortByDeviceName(std::string const& name) {
        return first_.DeviceName() == name    ? &first_
               : second_.DeviceName() == name ? &second_
                                              : nullptr;
    }
    qvhw::Serial::HWSerialPort* SerialPortByDisplayName(std::string const& name) {
        return first_.DisplayName() == name    ? &first_
               : second_.DisplayName() == name ? &second_
                                               : nullptr;
    }

private:
    qvhw::Serial::UART8250 first_;
    qvhw::Serial::UART8250 second_;
};

}  // namespace qvhw::Boards::Serial
