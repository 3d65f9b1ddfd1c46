/*
 * Checks the HEX file, brings the co-processor into mode 1 and then copies the data to it one page
 * at a time. The mode is known only from what the device last reported, so it is read again after
 * the application has been stopped. A failing step ends the upgrade at once, and nothing done
 * before it is undone.
 */
#include "qvhw/atmel.h"

#include "lum/platform/hardware.h"
#include "qv/zel/atmel_programmer.h"
#include "qv/zel/utils/intel_hex.h"

namespace qvhw::Atmel {

namespace {

using qv::zel::atmel_programmer::AtmelProgrammer;
using qv::zel::utils::intel_hex::IntelHexFileManager;

constexpr unsigned long restart_wait = 500000;   // microseconds

// Writes the data from `start` up to the first address no record holds.
bool program_range(IntelHexFileManager& hex, AtmelProgrammer& atmel, std::uint32_t start) {
    if (!hex.SetReadAddress(start))
        return false;
    for (;;) {
        atmel.ResetTempData();
        bool last = false;
        for (unsigned i = 0; i < AtmelProgrammer::page_size; ++i) {
            std::uint8_t byte;
            if (!hex.ReadByte(byte)) {
                // A gap ends the range even when more records follow. The page gathered so far is
                // still written below.
                last = true;
                break;
            }
            atmel.SetTempData(start + i, byte);
        }
        // a record that does not parse is no end of the data
        if (hex.Corrupt())
            return false;
        if (!atmel.WriteTempDataToAtmel())
            return false;
        if (last)
            return true;
        start += AtmelProgrammer::page_size;
    }
}

}  // namespace

bool UpgradeAtmelFirmware(std::string const& device_path, std::string const& hex_path) {
    IntelHexFileManager hex;
    if (!hex.Init(hex_path) || !hex.Check())
        return false;
    AtmelProgrammer atmel(device_path);
    if (!atmel.Init())
        return false;
    if (!atmel.ReadInformationFromDevice())
        return false;
    if (atmel.Mode() == 2) {
        if (!atmel.InvalidateApplication())
            return false;
        lum::platform::hardware::delay(restart_wait);
        if (!atmel.ReadInformationFromDevice())
            return false;
    }
    if (atmel.Mode() != 1)
        return false;
    // The second range ends only at a gap, so data that is contiguous from 0x580 runs on through
    // 0x5C0.
    if (!program_range(hex, atmel, 0x5C0) || !program_range(hex, atmel, 0x580))
        return false;
    if (!atmel.ResetAtmel())
        return false;
    lum::platform::hardware::delay(restart_wait);
    return true;   // the programmer closes its device
}

}  // namespace qvhw::Atmel
