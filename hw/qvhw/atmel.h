// Reprograms a co-processor from an Intel HEX file.
#pragma once

#include <string>

namespace qvhw::Atmel {

// Stops the co-processor's application, writes the file's data from byte
// addresses 0x5C0 and 0x580 page by page through its boot loader, and
// restarts it.  True when it was programmed and restarted.  A file with a
// record that does not parse is refused before the co-processor is
// touched.
bool UpgradeAtmelFirmware(std::string const& device_path, std::string const& hex_path);

}  // namespace qvhw::Atmel
