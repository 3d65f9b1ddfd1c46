/*
 * Binds eight command words to member functions that act on the calling shell. The constructor
 * turns the static table into handler objects, insert offers them to a directory, and an invoked
 * handler works on the shell passed to it. Working directory and user come from that shell's
 * variables and context, so no session state is held here.
 */
#include "lum/command/builtins.h"

#include <string>

#include "lum/acl/users.h"
#include "lum/command/shell.h"

namespace lum::command {

namespace {

using handler = void (builtins::*)(std::ostream&, shell&, int, char**);

struct entry {
    char const* label;
    handler member;
};

entry const table[] = {
    {"cd", &builtins::chdir_handler},       {"pwd", &builtins::pwd_handler},
    {"ls", &builtins::ls_handler},          {"export", &builtins::export_handler},
    {"unset", &builtins::unset_handler},    {"whoami", &builtins::whoami_handler},
    {"groups", &builtins::groups_handler},  {"exit", &builtins::exit_handler},
};

}  // namespace

// Reads exactly count rows, so the table and count must change together. Each handler points back
// to this object, which must outlive any use of them. The null access list leaves the commands
// open to everyone.
builtins::builtins(shell&) {
    for (int i = 0; i < count; ++i)
        handlers_[i] = std::make_unique<item_handler<builtins>>(table[i].label, *this,
                                                                table[i].member, nullptr);
}

builtins::~builtins() = default;

void builtins::insert(node* dir) {
    if (!dir)
        return;
    for (auto& h : handlers_)
        dir->insert(*h);
}

// CWD is set only after both checks pass, so a failed cd leaves it unchanged. The path stored is
// the one the node reports, not the text typed.
void builtins::chdir_handler(std::ostream& out, shell& sh, int argc, char** argv) {
    std::string const target = argc > 1 ? argv[1] : sh.environ_get("HOME");
    node* dir = nullptr;
    if (!sh.find(dir, target.c_str())) {
        out << argv[0] << ": " << target << ": No such directory\n";
        return;
    }
    if (!sh.reachable(*dir, lum::acl::perm_execute)) {
        out << argv[0] << ": " << target << ": Permission denied\n";
        return;
    }
    std::string path;
    dir->get_path(path);
    sh.environ_set("CWD", path);
}

void builtins::pwd_handler(std::ostream& out, shell& sh, int, char**) {
    out << sh.environ_get("CWD") << "\n";
}

void builtins::ls_handler(std::ostream& out, shell& sh, int argc, char** argv) {
    std::string const here = sh.environ_get("CWD");
    // With no arguments the bound of 2 still gives one pass, which lists the current directory.
    int const last = argc > 1 ? argc : 2;
    for (int i = 1; i < last; ++i) {
        std::string const arg = std::string(argc > 1 ? argv[i] : here.c_str()).substr(0, 255);
        node* dir = nullptr;
        if (sh.find(dir, arg.c_str())) {
            if (sh.reachable(*dir, lum::acl::perm_read)) {
                lum::os::mutex_guard g(sh.tree_mutex());
                dir->list(out, sh.context());
            } else {
                out << argv[0] << ": " << arg << ": Permission denied\n";
            }
            continue;
        }
        std::size_t const slash = arg.rfind('/');
        // What is no directory is tried as a command in its parent: "/bin/ls" splits into "/bin/"
        // and "ls". Keeping the slash makes the parent of "/ls" the root rather than an empty
        // path.
        std::string const dir_path = slash == std::string::npos ? here : arg.substr(0, slash + 1);
        std::string const name = slash == std::string::npos ? arg : arg.substr(slash + 1);
        item* command = nullptr;
        if (sh.find(dir, dir_path.c_str())) {
            if (!sh.reachable(*dir, lum::acl::perm_execute)) {
                out << argv[0] << ": " << arg << ": Permission denied\n";
                continue;
            }
            lum::os::mutex_guard g(sh.tree_mutex());
            if (dir->find(name, command)) {
                out << "c " << command->label() << "\n";
                continue;
            }
        }
        out << argv[0] << ": " << arg << ": No such command or directory\n";
    }
}

void builtins::export_handler(std::ostream& out, shell& sh, int argc, char** argv) {
    if (argc < 2) {
        for (auto const& [name, value] : sh.variables())
            out << name << "=" << value << "\n";
        return;
    }
    for (int i = 1; i < argc; ++i) {
        std::string const arg = argv[i];
        std::size_t const eq = arg.find('=');
        // Only the first '=' splits, so "A=b=c" sets A to "b=c"; a word without one is skipped
        // silently.
        if (eq != std::string::npos)
            sh.environ_set(arg.substr(0, eq), arg.substr(eq + 1));
    }
}

void builtins::unset_handler(std::ostream&, shell& sh, int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        sh.variables().erase(argv[i]);
}

void builtins::whoami_handler(std::ostream& out, shell& sh, int, char**) {
    out << sh.context().name << "\n";
}

void builtins::groups_handler(std::ostream& out, shell& sh, int, char**) {
    lum::acl::list_groups(out, sh.context());
    out << "\n";
}

// Leaves by exception, so control never returns normally to the invoker; arguments are ignored.
void builtins::exit_handler(std::ostream&, shell&, int, char**) { throw shell_exit{0}; }

}  // namespace lum::command
