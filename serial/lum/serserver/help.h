// The help pages of the thread-based serial server's commands.
#pragma once

#include <string>

namespace lum::serserver {

// The page of the named command, else the general help; "save" exists
// only when the configuration owns its store.
std::string help_text(std::string const& command, bool with_save);

}  // namespace lum::serserver
