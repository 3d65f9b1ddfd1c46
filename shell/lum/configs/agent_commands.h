// The configuration store's shell commands: "write" saves the store now,
// "version" shows its version.  They go into the directory the store was
// built with (the daemon's "/config").  Until set_command_acls gives them
// their list nobody may run them.
#pragma once

#include <memory>
#include <ostream>

#include "lum/acl/acl.h"
#include "lum/command/item.h"

namespace lum::command { class shell; }

namespace lum::configs {

class agent;

class agent_commands {
public:
    // Registers under agent.command_node() of agent.shell(); a store built
    // without a shell gets no commands.
    explicit agent_commands(agent& store);
    virtual ~agent_commands();
    agent_commands(agent_commands const&) = delete;
    agent_commands& operator=(agent_commands const&) = delete;

    void set_command_acls(lum::acl::acl* list);

    void write_config(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void show_version(std::ostream& out, lum::command::shell& sh, int argc, char** argv);

private:
    using handler = lum::command::item_handler<agent_commands>;

    agent& store_;
    lum::acl::acl nobody_;   // empty: allows nothing
    std::unique_ptr<handler> handlers_[4];   // "write" first, "version" fourth
};

}  // namespace lum::configs
