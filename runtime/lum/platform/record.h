// Internal to the platform layer.
#pragma once

#include <string>

namespace lum::platform {

void record(std::string name, std::string detail);

}  // namespace lum::platform
