#include "qv/zel/arena.h"

#include <iostream>

#include "qv/zel/power_control.h"

namespace qv::zel {

arena::arena(service& root)
    : root(root),
      factory(),
      branding(factory),
      shell(0, branding.get_shell_base_path(), std::cout),
      config(shell, "/config", store::flash),
      config_commands(config),
      interfaces(std::make_unique<no_interfaces>()) {}

arena::~arena() = default;

}  // namespace qv::zel
