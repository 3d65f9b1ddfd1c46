/*
 * Offers the unpacking of a web page archive as a shell command. insert builds the command item
 * and hangs it under a path; the shell then calls webload, which reports its result on the stream
 * it is given. The file name is remembered between calls.
 */
#include "lum/web/commands.h"

#include <iostream>

#include "lum/command/shell.h"
#include "lum/untar/untar.h"

namespace lum::web {
namespace {

constexpr char const* TARGET_DIRECTORY = "/";

}  // namespace

// The archive is unpacked below the directory itself; the daemon's
// working directory never changes.
void commands::webload(std::ostream& out, lum::command::shell&, int argc, char** argv) {
    if (argc > 1)
        tar_file_ = argv[1];
    if (tar_file_.empty()) {
        out << "error: need to supply the tar file.\n";
        return;
    }
    out << "untar: " << tar_file_ << "\n";
    try {
        // An untar error becomes a line of output; other exceptions pass on to the shell.
        lum::untar::from_file(TARGET_DIRECTORY, tar_file_.c_str());
    } catch (lum::untar::error const& e) {
        out << "error: web pages: untar: " << e.message() << "\n";
    }
}

bool commands::insert(lum::command::shell& sh, std::string const& path) {
    // The item refers to this object and is owned by it, so the object must stay alive while the
    // shell can still run the command.
    item_ = std::make_unique<lum::command::item_handler<commands>>("webload", *this,
                                                                   &commands::webload, nullptr);
    if (!sh.mknode(path.c_str(), true)) {
        std::cout << "lum::web::commands: warning: cannot create command path: " << path
                  << std::endl;
        return false;
    }
    return sh.insert(*item_, path.c_str());
}

}  // namespace lum::web
