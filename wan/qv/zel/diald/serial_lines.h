// What the supervisor reads of the serial controller: a port's speed and
// flow control, for diald's speed line.
#pragma once

namespace qv::zel::diald {

struct line_settings {
    int speed = 115200;     // baud
    int flow_control = 0;   // 0 none, 1 RTS/CTS, 2 XON/XOFF, 3 both
};

class serial_lines {
public:
    virtual ~serial_lines() = default;
    // False when the controller has no such port.
    virtual bool settings(int port, line_settings& out) const = 0;
};

}  // namespace qv::zel::diald
