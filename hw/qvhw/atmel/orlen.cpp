/*
 * Turns LED, SIM and module operations into co-processor requests. The helpers query and order
 * send a request and print a line when it fails; the caller then gets a fallback value or false,
 * while the void methods leave only the printed line. Init has to come first because it opens the
 * driver. On the radio board it also checks the firmware version and, when that differs, runs the
 * upgrade and opens the driver again.
 */
#include "qvhw/atmel/orlen.h"

#include <iostream>

#include "qvhw/atmel.h"

namespace qvhw::Atmel::Orlen {

namespace {

namespace requests = lum::platform::coprocessor::requests;

void say(char const* line) { std::cout << line << std::endl; }

// A read request's value; on failure its line and `otherwise`.
std::uint32_t query(Driver& driver, unsigned request, char const* failure,
                    std::uint32_t otherwise) {
    std::uint32_t v = 0;
    if (driver.Read(request, v))
        return v;
    say(failure);
    return otherwise;
}

// A write request; on failure its line.
bool order(Driver& driver, unsigned request, std::uint32_t value, char const* failure) {
    if (driver.Write(request, value))
        return true;
    say(failure);
    return false;
}

}  // namespace

namespace MainBoard::Rev1 {

bool Protocol::Init() {
    if (!driver_.Open()) {
        say("Unable to open Mainboard Driver");
        return false;
    }
    std::uint32_t version = 0;
    // Read directly rather than through query, so that a failed request is told apart from a
    // version of 0.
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

// This board takes its own codes instead of mode numbers: mode 3 is sent as 32. A mode without a
// code sends nothing, so the LED keeps its last one.
void Protocol::SetStatusLEDMode(unsigned char mode) {
    std::uint32_t code;
    switch (mode) {
    case 0: code = 0; break;
    case 2: code = 16; break;
    case 3: code = 32; break;
    default: return;   // mode 6 shows nothing new
    }
    order(driver_, requests::led_mode, code, "Unable to set Status LED Mode");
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
    return static_cast<unsigned char>(
        query(driver_, requests::version, "Unable to read 3GBoard Version", 0));
}

void Protocol::ModulePower(bool on) {
    order(driver_, requests::module_power, on ? 1 : 0, "Unable to set Module Power state");
}

bool Protocol::ModulePower() {
    // Any nonzero value counts as powered.
    return query(driver_, requests::module_power_state, "Unable to read Module Power state", 0);
}

void Protocol::ResetModule() {
    if (!driver_.Command(requests::module_reset))
        say("Unable to Reset Module");
}

bool Protocol::SelectSim(unsigned char index) {
    return order(driver_, requests::select_sim, index, "Unable to select SIM");
}

unsigned char Protocol::Sim() {
    return static_cast<unsigned char>(
        query(driver_, requests::selected_sim, "Unable to read Selected Sim index", 0));
}

bool Protocol::ReadSimSwitchCurrent() {
    return query(driver_, requests::sim_switch, "Unable to read Sim Switch", 1);
}

bool Protocol::ReadSimSwitchStored() {
    return query(driver_, requests::sim_switch_stored, "Unable to check Sim Switch toggle", 1);
}

void Protocol::SetSignalLEDMode(unsigned char mode) {
    order(driver_, requests::led_mode, mode, "Unable to set Signal LED Mode");
}

// The signal LED packs the flag into bit 4 and the level into bits 0 to 3, so a set flag with
// level 3 arrives as 19.
void Protocol::SetSignalLEDConnectionDetails(std::uint32_t value) {
    order(driver_, requests::led_details, value, "Unable to set Signal LED Conn Details");
}

bool Interface::Init() {
    if (!protocol_.Init())
        return false;
    // A failed read gives 0, which is not the expected 2, so an unreadable version leads to an
    // upgrade too.
    if (protocol_.Version() == expected_version)
        return true;
    std::cout << "Upgrading RF Atmel to version " << expected_version << std::endl;
    // Gives up the descriptor first, as the programmer is handed the same device path.
    protocol_.Close();
    qvhw::Atmel::UpgradeAtmelFirmware("/dev/varnik3g", firmware_file);
    // Success is judged by the version the co-processor reports after reopening, not by the
    // upgrade's return value.
    if (protocol_.Init() && protocol_.Version() == expected_version) {
        say("RF Atmel upgrade successful");
        return true;
    }
    say("RF Atmel upgrade failed");
    return false;
}

}  // namespace RadioBoard::Rev1

}  // namespace qvhw::Atmel::Orlen
