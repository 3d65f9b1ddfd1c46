// The fallback unit: LEDs and LAN port power on the common board, no
// serial port, no module, a reset switch that never reads pressed.
#pragma once

#include "qvhw/boards/unknown_ks8695.h"
#include "qvhw/modems/board_unit.h"

namespace qvhw::Modems::UnknownKS8695 {

class Rev : public BoardUnit<qvhw::Boards::UnknownKS8695::Rev> {
public:
    void PowerOnModule() override {}
    void PowerOffModule() override {}
    bool ModulePower() override { return false; }
    bool ReadConfigResetSwitch() override { return false; }
    unsigned SerialCount() const override { return 0; }
    qvhw::Serial::HWSerialPort* SerialPort(unsigned) override { return nullptr; }
    qvhw::Serial::HWSerialPort* SerialPortByDeviceName(std::string const&) override {
        return nullptr;
    }
    qvhw::Serial::HWSerialPort* SerialPortByDisplayName(std::string const&) override {
        return nullptr;
    }
};

}  // namespace qvhw::Modems::UnknownKS8695
