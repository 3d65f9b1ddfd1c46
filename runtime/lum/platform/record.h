// Internal to the platform layer.
#pragma once

#include <string>

namespace lum::platform {

void record(std::string name, std::string detail);

// The host build's restart, recorded with what caused it (empty: a
// request of the daemon); ends the process where the daemon asked for it.
void restart_by(std::string const& cause);

}  // namespace lum::platform
