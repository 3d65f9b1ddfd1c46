#include "qvhw/atmel/orlen.h"

#include <iostream>

#include "qvhw/atmel.h"

namespace qvhw::Atmel::Orlen {

namespace {

void say(char const* line) { std::cout << line << std::endl; }

}  // namespace

namespace MainBoard::Rev1 {

bool Protocol::Init() {
    if (!driver_.Open()) {
        say("Unable to open Mainboard Driver");
        return false;
    }
    std::uint32_t version = 0;
    if (!driver_.Read(requests::version, version)) {
        say("Unable to read Mainboard Version");
        driver_.Close();
        return false;
    }
    if (version != 1) {
        say("Hardware Protocol does not match");
        return false;
    }
    return true;
}

void Protocol::SetStatusLEDMode(unsigned char mode) {
    std::uint32_t code;
    switch (mode) {
    case 0: code = 0; break;
    case 2: code = 16; break;
    case 3: code = 32; break;
    default: return;   // mode 6 shows nothing new
    }
    if (!driver_.Write(requests::led_mode, code))
        say("Unable to set Status LED Mode");
}

}  // namespace MainBoard::Rev1

namespace RadioBoard::Rev1 {

bool Protocol::Init() {
    if (!driver_.Open()) {
        say("Unable to open 3GBoard Driver");
        return false;
    }
    return true;
}

unsigned char Protocol::Version() {
    std::uint32_t v = 0;
    if (!driver_.Read(requests::version, v)) {
        say("Unable to read 3GBoard Version");
        return 0;
    }
    return static_cast<unsigned char>(v);
}

void Protocol::ModulePower(bool on) {
    if (!driver_.Write(requests::module_power, on ? 1 : 0))
        say("Unable to set Module Power state");
}

bool Protocol::ModulePower() {
    std::uint32_t v = 0;
    if (!driver_.Read(requests::module_power_state, v)) {
        say("Unable to read Module Power state");
        return false;
    }
    return v != 0;
}

void Protocol::ResetModule() {
    if (!driver_.Command(requests::module_reset))
        say("Unable to Reset Module");
}

bool Protocol::SelectSim(unsigned char index) {
    if (!driver_.Write(requests::select_sim, index)) {
        say("Unable to select SIM");
        return false;
    }
    return true;
}

unsigned char Protocol::Sim() {
    std::uint32_t v = 0;
    if (!driver_.Read(requests::selected_sim, v)) {
        say("Unable to read Selected Sim index");
        return 0;
    }
    return static_cast<unsigned char>(v);
}

bool Protocol::ReadSimSwitchCurrent() {
    std::uint32_t v = 0;
    if (!driver_.Read(requests::sim_switch, v)) {
        say("Unable to read Sim Switch");
        return true;
    }
    return v != 0;
}

bool Protocol::ReadSimSwitchStored() {
    std::uint32_t v = 0;
    if (!driver_.Read(requests::sim_switch_stored, v)) {
        say("Unable to check Sim Switch toggle");
        return true;
    }
    return v != 0;
}

void Protocol::SetSignalLEDMode(unsigned char mode) {
    if (!driver_.Write(requests::led_mode, mode))
        say("Unable to set Signal LED Mode");
}

void Protocol::SetSignalLEDConnectionDetails(std::uint32_t value) {
    if (!driver_.Write(requests::led_details, value))
        say("Unable to set Signal LED Conn Details");
}

bool Interface::Init() {
    if (!protocol_.Init())
        return false;
    if (protocol_.Version() == expected_version)
        return true;
    std::cout << "Upgrading RF Atmel to version " << expected_version << std::endl;
    protocol_.Close();
    qvhw::Atmel::UpgradeAtmelFirmware("/dev/varnik3g", firmware_file);
    if (protocol_.Init() && protocol_.Version() == expected_version) {
        say("RF Atmel upgrade successful");
        return true;
    }
    say("RF Atmel upgrade failed");
    return false;
}

}  // namespace RadioBoard::Rev1

}  // namespace qvhw::Atmel::Orlen
