/*
 * Splits the unit's work between two boards: LAN power and the console belong to the main board,
 * module power and SIM selection to the radio board. One lock covers both, so a SIM change waits
 * for a module power sequence to end.
 */
#include "qvhw/modems/orlen.h"

namespace qvhw::Modems::Orlen::Rev1 {

bool ZELOrlen::Init() {
    lum::os::mutex_guard g(lock_);
    return main_.Init() && radio_.Init();
}

void ZELOrlen::Close() {
    lum::os::mutex_guard g(lock_);
    main_.Close();
    // Reached even if Init stopped at the main board and never called the radio board's Init.
    radio_.Close();
}

void ZELOrlen::PowerOnModule() {
    lum::os::mutex_guard g(lock_);
    radio_.ModulePower(true);
}

void ZELOrlen::PowerOffModule() {
    lum::os::mutex_guard g(lock_);
    radio_.ModulePower(false);
}

void ZELOrlen::LANPowerControl(bool on) {
    lum::os::mutex_guard g(lock_);
    main_.LANPowerControl(on);
}

bool ZELOrlen::Sim(unsigned char index) {
    lum::os::mutex_guard g(lock_);
    return radio_.Sim(index);
}

qvhw::Serial::HWSerialPort* ZELOrlen::SerialPortByDeviceName(std::string const& name) {
    auto* console = main_.Console();
    return console->DeviceName() == name ? console : nullptr;
}

qvhw::Serial::HWSerialPort* ZELOrlen::SerialPortByDisplayName(std::string const& name) {
    auto* console = main_.Console();
    return console->DisplayName() == name ? console : nullptr;
}

}  // namespace qvhw::Modems::Orlen::Rev1
