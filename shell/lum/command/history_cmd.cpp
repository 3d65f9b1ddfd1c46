/*
 * Prints through the calling shell's show_history, leaving the stream argument unused, and passes
 * a newly made command to insert_command.
 */
#include "lum/command/history_cmd.h"

#include <memory>

#include "lum/command/shell.h"

namespace lum::command {

void history_cmd::cmd(std::ostream&, shell& sh, int, char**) { sh.show_history(); }

bool insert_history_cmd(shell& sh, std::string const& path) {
    return sh.insert_command(std::make_unique<history_cmd>(), path.c_str());
}

}  // namespace lum::command
