// The history command `h`: one command for all sessions, listing the
// history of the session that runs it.
#pragma once

#include <ostream>
#include <string>

#include "lum/command/item.h"

namespace lum::command {

class shell;

class history_cmd {
public:
    history_cmd() = default;
    virtual ~history_cmd() = default;
    history_cmd(history_cmd const&) = delete;
    history_cmd& operator=(history_cmd const&) = delete;

    void cmd(std::ostream& out, shell& sh, int argc, char** argv);

    item_handler<history_cmd> item{"h", *this, &history_cmd::cmd, nullptr};
};

// Makes an `h` command and inserts it under path, where the command tree
// keeps it; false when the insert fails.
bool insert_history_cmd(shell& sh, std::string const& path);

}  // namespace lum::command
