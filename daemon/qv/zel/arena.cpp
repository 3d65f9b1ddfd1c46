#include "qv/zel/arena.h"

#include <iostream>

namespace qv::zel {

arena::arena(service& root)
    : root(root),
      factory(),
      branding(factory),
      shell(0, branding.get_shell_base_path(), std::cout),
      config(shell, "/config", store::flash),
      config_commands(config),
      interfaces(*this) {}

arena::~arena() = default;

}  // namespace qv::zel
