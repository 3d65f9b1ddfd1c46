/*
 * Connects the store to the shell: the constructor makes the command directory and inserts two
 * handlers there, which call back into this object and through it the store. Each handler gets the
 * empty list before it is inserted, so it is never reachable without a restriction;
 * set_command_acls() replaces that list later.
 */
#include "lum/configs/agent_commands.h"

#include <iostream>

#include "lum/command/shell.h"
#include "lum/configs/agent.h"

namespace lum::configs {

agent_commands::agent_commands(agent& store) : store_(store) {
    lum::command::shell* sh = store.shell();
    if (!sh)
        return;
    std::string const& dir = store.command_node();
    // Missing parent directories are made too. On failure handlers_ stays empty, and
    // set_command_acls() then does nothing.
    if (!sh->mknode(dir.c_str(), true)) {
        std::cout << "lum-config: warning: cannot create command path: " << dir << std::endl;
        return;
    }
    handlers_[0] = std::make_unique<handler>("write", *this, &agent_commands::write_config,
                                             &nobody_);
    sh->insert(*handlers_[0], dir.c_str());
    handlers_[3] = std::make_unique<handler>("version", *this, &agent_commands::show_version,
                                             &nobody_);
    sh->insert(*handlers_[3], dir.c_str());
}

agent_commands::~agent_commands() = default;

void agent_commands::set_command_acls(lum::acl::acl* list) {
    // Slots 1 and 2 are never filled, and all are null when registration stopped early.
    for (auto& h : handlers_)
        if (h)
            h->set_access_list(list);
}

void agent_commands::write_config(std::ostream& out, lum::command::shell&, int argc,
                                  char** argv) {
    bool echo = false;
    bool dry_run = false;
    // All options are read before anything is written, so -h or an unknown option leaves the store
    // unsaved. Words without '-' are ignored; a lone "-" is an unknown option.
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-')
            continue;
        switch (argv[i][1]) {
        case 'e': echo = true; break;
        case 'd': dry_run = true; break;
        case 'h':
            out << "usage: write -edh\n"
                   "  -e : echo data to the console.\n"
                   "  -d : dry run, do not write the file.\n"
                   "  -h : help.\n";
            return;
        default: out << "error: unknown option: " << argv[i] << "\n"; return;
        }
    }
    if (store_.write(out, echo, dry_run))
        out << "configuration successfully written.\n";
    else
        out << "configuration write has failed\n";
}

void agent_commands::show_version(std::ostream& out, lum::command::shell&, int, char**) {
    out << "Version : " << store_.version() << "\n"
        << "Size    : " << store_.size_on_disk() << "\n";
}

}  // namespace lum::configs
