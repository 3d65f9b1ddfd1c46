// The commands every shell has in "/bin": cd, pwd, ls, export, unset,
// whoami, groups and exit.
#pragma once

#include <array>
#include <memory>
#include <ostream>

#include "lum/command/node.h"

namespace lum::command {

class shell;

class builtins {
public:
    explicit builtins(shell& sh);
    virtual ~builtins();
    builtins(builtins const&) = delete;
    builtins& operator=(builtins const&) = delete;

    // Inserts the eight commands into dir (nothing for null).
    void insert(node* dir);

    void chdir_handler(std::ostream& out, shell& sh, int argc, char** argv);
    void pwd_handler(std::ostream& out, shell& sh, int argc, char** argv);
    void ls_handler(std::ostream& out, shell& sh, int argc, char** argv);
    void export_handler(std::ostream& out, shell& sh, int argc, char** argv);
    void unset_handler(std::ostream& out, shell& sh, int argc, char** argv);
    void whoami_handler(std::ostream& out, shell& sh, int argc, char** argv);
    void groups_handler(std::ostream& out, shell& sh, int argc, char** argv);
    void exit_handler(std::ostream& out, shell& sh, int argc, char** argv);

private:
    static constexpr int count = 8;
    std::array<std::unique_ptr<item_handler<builtins>>, count> handlers_;
};

}  // namespace lum::command
