// Descriptions of the serial ports: names, device file, DTE or DCE, the
// power-on self test, the modem-control lines, and the console's DCE
// outputs.  The terminal drivers move the data.
#pragma once

#include <atomic>
#include <string>

#include "qvhw/ks8695.h"

namespace qvhw::Serial {

enum SerialPortClass { dte = 0, dce = 1 };

enum SerialPortLine { TX = 0, RX, RTS, CTS, DTR, DSR, CD, RI };

// "dte", "dce", "Unknown".
char const* SerialPortClassStr(int port_class);
// "TX" ... "RI"; "" for no line.
char const* SerialPortLineStr(int line);

// Whether the driver's status file shows `line` set for port `index`.
// False when the file cannot be read (state untouched); never sets state
// to false, so callers start with false.
bool ReadLineStateFromProc(std::string const& path, int index, SerialPortLine line, bool& state);

class HWSerialPort {
public:
    virtual ~HWSerialPort() = default;
    // True when the port passed.
    virtual bool Post() = 0;
    virtual bool HardwareFault() const = 0;
    virtual SerialPortClass PortClass() const = 0;
    virtual std::string const& DisplayName() const = 0;
    virtual std::string const& DeviceName() const = 0;
};

class RS232Interface {
public:
    virtual ~RS232Interface() = default;
    virtual bool ControlLineState(SerialPortLine line) const = 0;
};

class DCESerialPortInterface {
public:
    virtual ~DCESerialPortInterface() = default;
    virtual void RI(bool on) = 0;
    virtual void DCD(bool on) = 0;
};

// What both port kinds hold: the names, the driver's status file and the
// result of the last self test.
class PortDescription : public HWSerialPort {
public:
    // The device opens and its driver knows the UART.
    bool Post() override;
    // False until Post has run.
    bool HardwareFault() const override { return fault_; }
    std::string const& DisplayName() const override { return display_name_; }
    std::string const& DeviceName() const override { return device_name_; }

protected:
    PortDescription(std::string display_name, std::string device_name, std::string status_file)
        : display_name_(std::move(display_name)),
          device_name_(std::move(device_name)),
          status_file_(std::move(status_file)) {}
    // The line's state for line `index` of the status file.
    bool StatusFileLine(int index, SerialPortLine line) const;

private:
    std::string display_name_;
    std::string device_name_;
    std::string status_file_;
    std::atomic<bool> fault_{false};
};

// A 16550-class port of the 8250 driver ("/proc/tty/driver/serial").
class UART8250 : public PortDescription, public RS232Interface {
public:
    UART8250(std::string display_name, std::string device_name, int line_index)
        : PortDescription(std::move(display_name), std::move(device_name),
                          "/proc/tty/driver/serial"),
          line_index_(line_index) {}

    SerialPortClass PortClass() const override { return dte; }
    bool ControlLineState(SerialPortLine line) const override {
        return StatusFileLine(line_index_, line);
    }

private:
    int line_index_;   // the port's line in the status file
};

// The SoC's own UART "/dev/ttyAM0": the console, wired as a DCE, with RI
// and DCD driven by two GPIO pins (active low).
class ks8695Uart : public PortDescription, public RS232Interface, public DCESerialPortInterface {
public:
    ks8695Uart(std::string display_name, qvhw::ks8695::ks8695Gpio& ri,
               qvhw::ks8695::ks8695Gpio& dcd)
        : PortDescription(std::move(display_name), "/dev/ttyAM0",
                          "/proc/tty/driver/serial_ks8695"),
          ri_(ri),
          dcd_(dcd) {}

    SerialPortClass PortClass() const override { return dce; }
    // RI and CD read back what this side drives; the rest from the file.
    bool ControlLineState(SerialPortLine line) const override;
    void RI(bool on) override { ri_.State(!on); }
    void DCD(bool on) override { dcd_.State(!on); }

private:
    qvhw::ks8695::ks8695Gpio& ri_;    // not owned
    qvhw::ks8695::ks8695Gpio& dcd_;
};

}  // namespace qvhw::Serial
