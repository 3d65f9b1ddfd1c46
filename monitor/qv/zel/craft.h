// The maintenance ("craft") commands of the shell, on the console and
// over telnet: help, saving the configuration, the system log, the
// configuration reset, a telnet client, the interfaces, and a root shell
// for debugging.
#pragma once

#include <memory>
#include <ostream>
#include <vector>

#include "lum/acl/acl.h"
#include "lum/command/item.h"
#include "lum/command/shell.h"

namespace qv::zel {

class arena;

namespace craft {

class service {
public:
    explicit service(arena& a);
    virtual ~service();
    service(service const&) = delete;
    service& operator=(service const&) = delete;

    // The commands under base (and "system" under debug, which only root
    // may enter); the items get the second list.
    void register_commands(lum::command::shell& sh, char const* base, char const* debug,
                           lum::acl::acl* first, lum::acl::acl* second);

    void help(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void commit(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void system(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void syslog(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void configreset(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void telnet(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    // "no" sends every CGI body to its scratch file, any other word gives
    // the web server's stream handlers back their bodies.
    void cgistreams(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    // The interfaces' status (or with -c their settings); an interface
    // named with option and value pairs changes its settings first.
    void ifaces(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    // The allocator's statistics.
    void memstats(std::ostream& out, lum::command::shell& sh);

    // The command line "telnet" runs for its arguments.
    static std::string telnet_command(int argc, char** argv);

private:
    using item = lum::command::item_handler<service>;

    void ifaces_reply(std::ostream& out, lum::command::shell& sh, int argc, char** argv);

    arena& arena_;
    std::vector<std::unique_ptr<item>> items_;
};

}  // namespace craft

}  // namespace qv::zel
