/*
 * Provides the shell commands that show and change the network settings. register_commands makes
 * the handlers and hangs them under a path; from then on the shell calls the methods with an
 * output stream, itself and the arguments. Changes pass may_write and go to store_, or to agent_
 * for save, while readings come from the store, an interface scan or a child process. The flags
 * netstat_, route_ and owns_agent_ decide which commands are offered and which help is given.
 */
#include "lum/tcpip/config.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <list>

#include "lum/command/item.h"
#include "lum/command/shell.h"
#include "lum/configs/agent.h"
#include "lum/os/process_in_shell.h"
#include "lum/tcpip/address.h"
#include "lum/tcpip/net_config.h"

namespace lum::tcpip {

namespace {

// Printed first by help(), which then adds the save, route and netstat lines according to the
// flags. A new optional command needs its own piece of text, or it would be listed where it is not
// enabled.
char const overview_text[] =
    "TCP/IP help:\n"
    "\n"
    " help        : Command help. Try 'help <command>' for detailed help.\n"
    "\n"
    " ifconfig    : Interface configuration and monitoring.\n"
    " defaultgw   : Default gateway configuration.\n";
char const save_line[] = " save        : Save the configuration.\n";
char const route_lines[] =
    " route       : Routing table.\n"
    " routeconfig : Routing rules executed at boot time.\n";
char const netstat_line[] = " netstat     : Display TCP/UDP network statistics.\n";

char const ifconfig_help[] =
    "Ifconfig help\n"
    "\n"
    " ifconfig [<dev> <ip> <mask>]\n"
    "\n"
    " This command configures and monitors interfaces.\n"
    " If no command line parameters are given, the current \n"
    " setup of all interfaces will be shown.\n"
    " To set the address of a device, the following parameters are required:\n"
    "  <dev>  : The name of the device to set.\n"
    "  <ip>   : The new IP address for the device (dotted notation).\n"
    "  <mask> : The new subnet mask for the device (dotted notation).\n"
    "\n";
char const defaultgw_help[] =
    "Default Gateway help\n"
    "\n"
    " defaultgw [<ip>]\n"
    "\n"
    " This command configures and displays the default gateway.\n"
    "\n"
    " To set the default gateway, the following parameter is required:\n"
    "  <ip>  : The IP address of the default gateway.\n"
    "\n";
char const route_help[] =
    "Route help\n"
    "\n"
    " route\n"
    "\n"
    " This command displays the current kernel routing table.\n"
    "\n";
char const routeconfig_help[] =
    "Route Config help\n"
    "\n"
    " routeconfig\n"
    " routeconfig add [-host|-net] <destination> [netmask <netmask>] [gw <gateway>]\n"
    " routeconfig del <index>\n"
    "\n"
    " This command configures routing rules to be executed at startup time.\n"
    " When no arguments are given, the current rules will be shown.\n"
    "\n"
    " Use 'add' as the first argument when adding a new rule:\n"
    "  [-host|-net]  : Use the -host argument to add a host routing rule.\n"
    "                  Use the -net argument to add a routing rule for a network.\n"
    "  <destination> : This is the address of the host or network.\n"
    "  netmask <netmask> : An optional netmask for -net routing rules.\n"
    "  gw <gateway>      : An optional gateway.\n"
    "\n"
    " Use 'del' as the first argument to delete a rule.\n"
    "  <index>       : The index of the rule to delete.\n"
    "\n"
    " Remember to save changes using the 'save' command.\n"
    "\n";
char const netstat_help[] =
    "Netstat help\n"
    "\n"
    " netstat [-t] [-u]\n"
    "\n"
    " This command displays network statistics. The following options\n"
    " control which statistics are shown:\n"
    "   -t : Display TCP statistics.\n"
    "   -u : Display UDP statistics.\n"
    "\n";
char const save_help[] =
    "Save help\n"
    "\n"
    " save [<-n>]\n"
    "\n"
    " This command saves the current configuration. If the -n option\n"
    " is provided the save command will see if any changes have been\n"
    " made and not save the changes.\n"
    "\n";

char const routeconfig_hint[] = "       try 'help routeconfig'";

// inet_ntop reads the bytes in memory order, so the value goes in without a swap: the bytes 7f 00
// 00 01 print as 127.0.0.1.
std::string quad(std::uint32_t network_order) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{network_order};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

}  // namespace

// The agent stays the caller's and must outlive this object, which keeps a pointer to it and does
// not delete it.
config::config(bool netstat, bool route, lum::configs::agent& agent)
    : agent_(&agent), owns_agent_(false), netstat_(netstat), route_(route) {}

// Makes an agent of its own, which the destructor deletes. Owning it is also what makes the save
// command and its help text available.
config::config(bool netstat, bool route, char const* base, int files, int records,
               bool create_path)
    : agent_(new lum::configs::agent(std::string(base), files, records, create_path, false, false)),
      owns_agent_(true),
      netstat_(netstat),
      route_(route) {}

config::~config() {
    for (handler** h : {&help_, &ifconfig_, &netstat_item_, &route_item_, &defaultgw_,
                        &routeconfig_, &save_}) {
        // The handlers refer to this object and save reaches agent_ through one, so they go before
        // the agent. Null entries are fine, as delete ignores them.
        delete *h;
        *h = nullptr;
    }
    if (owns_agent_)
        delete agent_;
}

bool config::register_commands(lum::command::shell& sh, std::string path,
                               lum::acl::acl* node_list, lum::acl::acl* item_list) {
    // The handlers are made before the path is tried; if that fails they stay with this object,
    // uninserted, until the destructor deletes them.
    help_ = new handler("help", *this, &config::help, item_list);
    ifconfig_ = new handler("ifconfig", *this, &config::ifconfig, item_list);
    if (netstat_)
        netstat_item_ = new handler("netstat", *this, &config::netstat, item_list);
    if (route_) {
        route_item_ = new handler("route", *this, &config::route, item_list);
        routeconfig_ = new handler("routeconfig", *this, &config::route_config, item_list);
    }
    defaultgw_ = new handler("defaultgw", *this, &config::default_gw, item_list);
    save_ = new handler("save", *this, &config::save, item_list);

    // The node has to exist before it can be given an access list or commands.
    if (!sh.mknode(path.c_str(), true)) {
        std::cout << "lum::tcpip::config: warning: cannot " << "create command path: " << path
                  << std::endl;
        return false;
    }
    // The two lists act at different levels: node_list guards the path, item_list was handed to
    // each handler above. Without a node_list the node's access is left as it is.
    if (node_list)
        sh.set_node_acl(path.c_str(), node_list);
    sh.insert(*help_, path.c_str());
    sh.insert(*ifconfig_, path.c_str());
    sh.insert(*defaultgw_, path.c_str());
    if (netstat_item_)
        sh.insert(*netstat_item_, path.c_str());
    // route and routeconfig are made together, so one test serves for both.
    if (route_item_) {
        sh.insert(*route_item_, path.c_str());
        sh.insert(*routeconfig_, path.c_str());
    }
    // The save handler exists in every case but is offered only with an agent of our own and the
    // route commands enabled.
    if (owns_agent_ && route_item_)
        sh.insert(*save_, path.c_str());
    return true;
}

bool config::may_write(std::ostream& out, lum::command::shell& sh) {
    // Writes the refusal itself, so a caller only has to return on false.
    if (sh.access_allowed(lum::acl::perm_write))
        return true;
    out << "error: Permission denied." << std::endl;
    return false;
}

// ---------------------------------------------------------------- help

void config::help(std::ostream& out, lum::command::shell&, int argc, char** argv) {
    if (argc > 1) {
        std::string const what = argv[1];
        // Stays null for an unknown name and also for a command whose flag is off, so a disabled
        // command is answered like a misspelt one.
        char const* text = nullptr;
        if (what == "ifconfig")
            text = ifconfig_help;
        else if (what == "defaultgw")
            text = defaultgw_help;
        else if (what == "route" && route_)
            text = route_help;
        else if (what == "routeconfig" && route_)
            text = routeconfig_help;
        else if (what == "netstat" && netstat_)
            text = netstat_help;
        else if (what == "save" && owns_agent_)
            text = save_help;
        if (text) {
            out << text;
            return;
        }
        // Falls through to the overview, so a wrong name still shows what can be asked for.
        out << "help: invalid command: " << what << std::endl;
    }
    out << overview_text;
    if (owns_agent_)
        out << save_line;
    if (route_)
        out << route_lines;
    if (netstat_)
        out << netstat_line;
}

// ---------------------------------------------------------------- ifconfig

void config::ifconfig(std::ostream& out, lum::command::shell& sh, int argc, char** argv) {
    if (argc > 1) {
        // Any argument counts as an attempt to change something and needs the write permission;
        // the plain listing does not.
        if (!may_write(out, sh))
            return;
        // Without a store the arguments are passed over and the interfaces are listed below.
        if (store_) {
            ip_config c;
            c.name = argv[1];
            c.mode = 0;
            // The command's own name counts in argc, so device, address and mask make 4. The test
            // must come before argv[2] and argv[3] are read.
            if (argc < 4) {
                out << "usage: ifconfig <dev> <ip> <mask>" << std::endl;
                return;
            }
            c.address = argv[2];
            c.netmask = argv[3];
            if (store_->set_iface_config(c)) {
                out << "ifconfig: set for " << c.name << " successful." << std::endl;
                out << "ifconfig: a reboot is required before changes take effect." << std::endl;
            } else {
                out << "ifconfig: set for " << c.name << " failed." << std::endl;
            }
            return;
        }
    }
    list_interfaces(out);
}

void config::list_interfaces(std::ostream& out) {
    // interfaces_ is shared by all callers, and a scan by another session would change the list
    // under the loop; the lock covers both the scan and the printing.
    lum::os::mutex_guard g(listing_);
    interfaces_.scan();
    for (iface const* i : interfaces_.list) {
        int const link_length = i->get_link_address_length();
        // An interface with neither a link address nor an IP address would print a bare name, so
        // it is left out.
        if (link_length == 0 && i->address_count() == 0)
            continue;
        out << std::left << std::setw(8) << i->name();
        // The first line of an interface follows its name; later ones are indented by 8 blanks,
        // the width of the name column.
        bool line_written = false;
        if (link_length > 0) {
            // Two hex digits with a leading zero for each byte: 0x0a prints as "0a". The cast in
            // the loop makes the stream print a number and not a character.
            out << "address:" << std::right << std::hex << std::setfill('0');
            unsigned char const* link = i->get_link_address();
            for (int b = 0; b < link_length; ++b)
                out << (b ? ":" : "") << std::setw(2) << static_cast<unsigned>(link[b]);
            // Base and fill outlast the statement, unlike setw, so they are put back before the
            // addresses are printed; a fill of '0' would pad their columns with zeros.
            out << std::dec << std::setfill(' ') << std::left << std::endl;
            line_written = true;
        }
        for (int a = 0; a < i->address_count(); ++a) {
            if (line_written)
                out << "        ";
            // A dotted quad has at most 15 characters, so a width of 17 leaves at least two blanks
            // before the next word.
            out << "inet " << std::setw(17) << quad(i->get_address(a)) << "netmask "
                << std::setw(17) << quad(i->get_netmask(a)) << "broadcast " << std::setw(17)
                << quad(i->get_broadcast(a)) << std::endl;
            line_written = true;
        }
        // The stream belongs to the caller, and left alignment would carry over into later output.
        out << std::right;
    }
}

// ---------------------------------------------------------------- defaultgw

void config::default_gw(std::ostream& out, lum::command::shell& sh, int argc, char** argv) {
    // Checked before the store is looked at, so a user without the permission gets the same
    // refusal with and without a store. Reading the gateway is open to everyone who can run the
    // command.
    if (argc > 1 && !may_write(out, sh))
        return;
    // without a store an address is answered as a reading
    if (argc > 1 && store_) {
        address gateway;
        // Takes a dotted quad or a host name, which is looked up at once; text that yields no IPv4
        // address leaves gateway not valid.
        gateway = argv[1];
        if (!address_valid(gateway)) {
            out << "error: invalid gateway address." << std::endl;
            return;
        }
        if (store_->set_default_gateway(gateway)) {
            out << "defaultgw: set of gateway successful." << std::endl;
            out << "defaultgw: a reboot is required before changes take effect." << std::endl;
        } else {
            out << "defaultgw: set of gateway failed." << std::endl;
        }
        // A change does not go on to the reading below, so the user sees the result of the setting
        // and not the gateway.
        return;
    }
    if (!store_) {
        out << "error: Cannot read default gateway." << std::endl;
        return;
    }
    address gateway;
    // If the store fills nothing in, the default-constructed address prints as 0.0.0.0.
    store_->get_default_gateway(gateway);
    out << "defaultgw: The default gateway is " << gateway << std::endl;
}

// ---------------------------------------------------------------- route, routeconfig

void config::route(std::ostream& out, lum::command::shell& sh, int, char**) { show_route(out, sh); }

void config::list_routes(std::ostream& out) {
    std::list<lum::tcpip::route_config*> rules;
    // store_ is used without a test: route_config, which calls this, has already turned away the
    // case without one.
    if (!store_->get_route_config(rules)) {
        out << "error: couldn't read route configs." << std::endl;
        return;
    }
    out << "Index  Type   Destination     Netmask         Gateway" << std::endl;
    int n = 0;
    for (lum::tcpip::route_config const* r : rules) {
        // n is raised before it is printed, so the first rule is number 1. Type 0 is a host rule
        // and everything else shows as net, matching what 'add' stores.
        out << std::left << std::setw(7) << ++n << std::setw(7) << (r->type == 0 ? "host" : "net")
            << std::setw(16) << r->destination.get_address_str() << std::setw(16)
            << r->netmask.get_address_str() << std::setw(16) << r->gateway.get_address_str()
            << std::right << std::endl;
    }
    // The list holds plain pointers that it does not free itself; they are released here, after
    // the last row has used them.
    net_config::route_config_cleanup(rules);
}

void config::route_config(std::ostream& out, lum::command::shell& sh, int argc, char** argv) {
    if (!store_) {
        out << "This command is not supported." << std::endl;
        return;
    }
    // Showing the rules comes before the permission check, so it needs no write permission;
    // everything below does.
    if (argc < 2) {
        list_routes(out);
        return;
    }
    if (!may_write(out, sh))
        return;
    // Returns nothing, which lets the error branches leave with a single "return fail(...)". The
    // messages that do not come from wrong usage are written without it, as the hint would not
    // help there.
    auto fail = [&](char const* message) { out << message << std::endl << routeconfig_hint << std::endl; };
    std::string const op = argv[1];
    if (op == "add") {
        lum::tcpip::route_config r;
        // The count is tested first, so argv[2] is read only when it exists. The later tests of
        // argc follow the same order.
        if (argc < 3 || (std::strcmp(argv[2], "-host") != 0 && std::strcmp(argv[2], "-net") != 0))
            return fail("error: expecting '-host' or '-net'");
        r.type = std::strcmp(argv[2], "-host") == 0 ? 0 : 1;
        if (argc < 4)
            return fail("error: expecting a destination.");
        // The assignment parses the text, a host name included, so the rule holds the address
        // found now and not the name.
        r.destination = argv[3];
        if (!address_valid(r.destination))
            return fail("error: invalid destination address.");
        // What a rule carries when the option is not given. The listing shows these as 0.0.0.0.
        r.netmask = "0.0.0.0";
        r.gateway = "0.0.0.0";
        for (int i = 4; i < argc; ++i) {
            std::string const word = argv[i];
            if (word == "gw") {
                // The value must exist before ++i steps onto it; the step also keeps the loop from
                // reading the value as an option.
                if (i + 1 >= argc)
                    return fail("error: need a gateway address for gw option.");
                r.gateway = argv[++i];
                if (!address_valid(r.gateway))
                    return fail("error: invalid gateway address.");
            } else if (word == "netmask") {
                if (i + 1 >= argc)
                    return fail("error: need a netmask for the netmask option.");
                r.netmask = argv[++i];
                if (!address_valid(r.netmask))
                    return fail("error: invalid netmask.");
            }
        }
        // Reached after every given address has been checked, so an error above leaves the stored
        // rules as they were.
        if (!store_->set_route_config(r)) {
            out << "error: failed to set new route config." << std::endl;
            return;
        }
        // The list is read back from the store, so the user sees the rule as kept and its current
        // index.
        list_routes(out);
        return;
    }
    if (op == "del") {
        if (argc < 3)
            return fail("error: need more arguments.");
        // atoi gives 0 for text that does not begin with a number, an index the listing does not
        // use, as it counts from 1.
        if (!store_->del_route_config(std::atoi(argv[2]))) {
            out << "error: failed to delete rule." << std::endl;
            return;
        }
        // Shown again because the rules behind the deleted one may have moved up: an index from an
        // earlier listing should not be used for the next deletion.
        list_routes(out);
        return;
    }
    out << "error: unknown option." << std::endl;
}

// ---------------------------------------------------------------- netstat, save

void config::netstat(std::ostream& out, lum::command::shell& sh, int argc, char** argv) {
    bool tcp = false, udp = false;
    for (int i = 1; i < argc; ++i) {
        char const* a = argv[i];
        // An empty argument fails at a[0], so a[1] is read only behind a '-', where it is at worst
        // the NUL. Only the first letter counts: "-tu" is taken as -t. -s is accepted but selects
        // nothing, since both outputs are statistics anyway.
        bool fits = a[0] == '-' && (a[1] == 't' || a[1] == 'u' || a[1] == 's');
        if (!fits) {
            out << "error: invalid option:" << a << std::endl;
            // Nothing has been shown yet, because the options are all read before the first
            // output.
            return;
        }
        tcp = tcp || a[1] == 't';
        udp = udp || a[1] == 'u';
    }
    // TCP is the default: no option gives TCP, -u alone gives UDP, and -t with -u gives both, TCP
    // first.
    if (tcp || !udp)
        show_tcp(out, sh);
    if (udp)
        show_udp(out, sh);
}

void config::save(std::ostream& out, lum::command::shell& sh, int argc, char** argv) {
    // The permission is needed for -n as well, although that only asks about changes.
    if (!may_write(out, sh))
        return;
    bool check_only = false;
    for (int i = 1; i < argc; ++i) {
        // Every argument has to begin with "-n"; the first that does not ends the command before
        // the agent is touched.
        if (argv[i][0] != '-' || argv[i][1] != 'n') {
            out << "error: invalid option:" << argv[i] << std::endl;
            return;
        }
        check_only = true;
    }
    // With -n the agent is asked whether it was modified and its write() is not called; otherwise
    // write() runs, whether or not something changed.
    if (check_only)
        out << (agent_->modified(false, out) ? "Configuration modified." : "Configuration not modified.")
            << std::endl;
    else
        out << (agent_->write(out, false, false) ? "Configuration saved." : "Configuration save failed.")
            << std::endl;
}

void config::show_route(std::ostream& out, lum::command::shell& sh) {
    // The command line is fixed text, and the user's arguments are not put into it; the same holds
    // for the two netstat calls below. -n prints numeric addresses, so the output does not wait
    // for name lookups.
    lum::os::process_in_shell(out, sh, "route -n", true);
}

void config::show_udp(std::ostream& out, lum::command::shell& sh) {
    lum::os::process_in_shell(out, sh, "netstat -s -u -n", true);
}

void config::show_tcp(std::ostream& out, lum::command::shell& sh) {
    lum::os::process_in_shell(out, sh, "netstat -s -t -n", true);
}

}  // namespace lum::tcpip
