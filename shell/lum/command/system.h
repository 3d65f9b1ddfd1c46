// System commands: passwd (change a password or lock an account), kill
// (stop the daemon), reboot (restart after a confirmation) and dir (list
// a directory with the sizes of its entries).
#pragma once

#include <ostream>
#include <string>

#include "lum/command/item.h"

namespace lum::command {

class shell;

class passwd {
public:
    passwd() = default;
    virtual ~passwd() = default;
    passwd(passwd const&) = delete;
    passwd& operator=(passwd const&) = delete;
    void cmd(std::ostream& out, shell& sh, int argc, char** argv);
    item_handler<passwd> item{"passwd", *this, &passwd::cmd, nullptr};
};

// "kill": SIGTERM to the registered process; a process id of -1 (or any
// id that is not a single process) ends this process with status 5
// instead, so no signal ever reaches a process group.
class cexit {
public:
    static constexpr int exit_status = 5;
    explicit cexit(int pid) : pid(pid) {}
    virtual ~cexit() = default;
    cexit(cexit const&) = delete;
    cexit& operator=(cexit const&) = delete;
    void cmd(std::ostream& out, shell& sh, int argc, char** argv);
    item_handler<cexit> item{"kill", *this, &cexit::cmd, nullptr};
    int pid;
};

class reboot {
public:
    using function = void (*)();
    static constexpr unsigned long default_pause = 2000000;   // microseconds

    explicit reboot(function f, unsigned long pause_us = default_pause)
        : reboot_function(f), pause(pause_us) {}
    virtual ~reboot() = default;
    reboot(reboot const&) = delete;
    reboot& operator=(reboot const&) = delete;
    void cmd(std::ostream& out, shell& sh, int argc, char** argv);
    item_handler<reboot> item{"reboot", *this, &reboot::cmd, nullptr};
    function reboot_function;
    unsigned long pause;   // microseconds before the reboot function runs
};

class dir {
public:
    dir() = default;
    virtual ~dir() = default;
    dir(dir const&) = delete;
    dir& operator=(dir const&) = delete;
    void cmd(std::ostream& out, shell& sh, int argc, char** argv);
    item_handler<dir> item{"dir", *this, &dir::cmd, nullptr};
};

bool insert_passwd(shell& sh, std::string const& path);
bool insert_cexit(shell& sh, std::string const& path, int pid);
bool insert_reboot(shell& sh, std::string const& path, reboot::function f);
bool insert_dir(shell& sh, std::string const& path);

}  // namespace lum::command
