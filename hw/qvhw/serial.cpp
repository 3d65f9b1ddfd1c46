#include "qvhw/serial.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cstdlib>
#include <cstring>

#include "lum/platform/hardware.h"

namespace qvhw::Serial {

namespace hw = lum::platform::hardware;

namespace {

// The port's self test: the device opens and its driver knows the UART.
bool port_passes(std::string const& device) {
    int fd = hw::open(device.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    serial_struct info;
    std::memset(&info, 0, sizeof info);
    bool known = hw::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    hw::close(fd);
    return known;
}

// Takes the first complete line out of `buffer` (LF, CR, or a CR LF or
// LF CR pair ends it).  Leading zero bytes are dropped.
bool take_line(std::string& buffer, std::string& line) {
    std::size_t start = buffer.find_first_not_of('\0');
    buffer.erase(0, start == std::string::npos ? buffer.size() : start);
    std::size_t end = buffer.find_first_of("\r\n");
    if (end == std::string::npos)
        return false;
    std::size_t next = end + 1;
    if (next < buffer.size() && (buffer[next] == '\r' || buffer[next] == '\n') &&
        buffer[next] != buffer[end])
        ++next;
    line = buffer.substr(0, end);
    buffer.erase(0, next);
    std::size_t first = line.find_first_not_of('\0');
    line.erase(0, first == std::string::npos ? line.size() : first);
    return true;
}

// A status line "<index>: ..." belongs to port `index`; the whole number
// counts ("10:" is line 10, not line 1).
bool line_of_port(std::string const& line, int index) {
    std::size_t digits = line.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string::npos || line[digits] != ':' || digits > 9)
        return false;
    return std::strtol(line.c_str(), nullptr, 10) == index;
}

}  // namespace

char const* SerialPortClassStr(int port_class) {
    switch (port_class) {
    case dte: return "dte";
    case dce: return "dce";
    default: return "Unknown";
    }
}

char const* SerialPortLineStr(int line) {
    static char const* const names[] = {"TX", "RX", "RTS", "CTS", "DTR", "DSR", "CD", "RI"};
    return line >= 0 && line < 8 ? names[line] : "";
}

bool ReadLineStateFromProc(std::string const& path, int index, SerialPortLine line, bool& state) {
    int fd = hw::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    char const* name = SerialPortLineStr(line);
    std::string buffer, text;
    char chunk[64];
    bool found = false;
    ssize_t n;
    while (!found && (n = hw::read(fd, chunk, sizeof chunk)) > 0) {
        buffer.append(chunk, static_cast<std::size_t>(n));
        while (!found && take_line(buffer, text))
            found = !text.empty() && *name && line_of_port(text, index) &&
                    text.find(name) != std::string::npos;
    }
    if (found)
        state = true;
    hw::close(fd);
    return true;
}

bool PortDescription::Post() {
    fault_ = !port_passes(device_name_);
    return !fault_;
}

bool PortDescription::StatusFileLine(int index, SerialPortLine line) const {
    bool state = false;
    ReadLineStateFromProc(status_file_, index, line, state);
    return state;
}

bool ks8695Uart::ControlLineState(SerialPortLine line) const {
    // RI and CD read back what this side drives (the pins are active low)
    if (line == SerialPortLine::RI)
        return !ri_.State();
    if (line == CD)
        return !dcd_.State();
    return StatusFileLine(0, line);
}

}  // namespace qvhw::Serial
