#include "lum/command/history_cmd.h"

#include "lum/command/shell.h"

namespace lum::command {

history_cmd::history_cmd()
    : handler_(new item_handler<history_cmd>("h", *this, &history_cmd::cmd, nullptr)) {}

history_cmd::~history_cmd() { delete handler_; }

void history_cmd::cmd(std::ostream&, shell& sh, int, char**) { sh.show_history(); }

}  // namespace lum::command
