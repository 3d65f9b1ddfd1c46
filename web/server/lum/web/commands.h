// The shell command "webload", which unpacks a tar archive of web pages
// into "/".  Nothing registers it: it is there for a build that wants it.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "lum/command/item.h"

namespace lum::command {
class shell;
}

namespace lum::web {

class commands {
public:
    commands() = default;
    explicit commands(std::string const& tar_file) : tar_file_(tar_file) {}
    commands(commands const&) = delete;
    commands& operator=(commands const&) = delete;

    // "webload [file]": a file replaces the stored name for later calls.
    void webload(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    // Creates the command under path; false when the path cannot be made.
    bool insert(lum::command::shell& sh, std::string const& path);

private:
    std::unique_ptr<lum::command::item_handler<commands>> item_;
    std::string tar_file_;
};

}  // namespace lum::web
