// The history command `h`: one command for all sessions, listing the
// history of the session that runs it.
#pragma once

#include <ostream>

#include "lum/command/node.h"

namespace lum::command {

class shell;

class history_cmd {
public:
    history_cmd();
    virtual ~history_cmd();
    history_cmd(history_cmd const&) = delete;
    history_cmd& operator=(history_cmd const&) = delete;

    item& command() { return *handler_; }
    void cmd(std::ostream& out, shell& sh, int argc, char** argv);

private:
    item_handler<history_cmd>* handler_;
};

}  // namespace lum::command
