// The line rates a serial port takes and their terminal speed codes.
#pragma once

#include <termios.h>

namespace lum::serserver {

struct baud_pair {
    int rate;          // bits per second
    speed_t code;      // termios speed code (B0 ... B460800)
};

// The Linux codes B0 to B460800 but B1800, in rising order.
inline constexpr baud_pair bauds[] = {
    {0, B0},         {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},     {200, B200},       {300, B300},       {600, B600},       {1200, B1200},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800},
};

// The speed code of a rate of the table; 0 for any other rate.
int get_baud(int rate);
// The rate of a speed code of the table; 0 for any other code.
int get_intbaud(int code);

}  // namespace lum::serserver
