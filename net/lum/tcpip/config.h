// The TCP/IP shell commands: help, ifconfig, netstat, route, defaultgw,
// routeconfig and save.  The reading commands work on their own; the
// setting ones need a network settings store bound with bind_store and
// say so without one.
#pragma once

#include <ostream>
#include <string>

#include "lum/os/mutex.h"
#include "lum/tcpip/interfaces.h"

namespace lum::acl { class acl; }
namespace lum::configs { class agent; }
namespace lum::command {
class shell;
template <typename T> class item_handler;
}

namespace lum::tcpip {

class net_config;

class config {
public:
    // Uses the agent without owning it.
    config(bool netstat, bool route, lum::configs::agent& agent);
    // Makes and owns an agent of its own.
    config(bool netstat, bool route, char const* base, int files, int records, bool create_path);
    virtual ~config();
    config(config const&) = delete;
    config& operator=(config const&) = delete;

    bool register_commands(lum::command::shell& sh, std::string path, lum::acl::acl* node_list,
                           lum::acl::acl* item_list);

    // The settings store the setting commands hand their work to (not
    // owned; null: none).
    void bind_store(net_config* store) { store_ = store; }

    void help(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void ifconfig(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void default_gw(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void route(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void route_config(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void netstat(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void save(std::ostream& out, lum::command::shell& sh, int argc, char** argv);

    void show_route(std::ostream& out, lum::command::shell& sh);
    void show_udp(std::ostream& out, lum::command::shell& sh);
    void show_tcp(std::ostream& out, lum::command::shell& sh);

private:
    using handler = lum::command::item_handler<config>;

    void list_interfaces(std::ostream& out);
    void list_routes(std::ostream& out);
    bool may_write(std::ostream& out, lum::command::shell& sh);

    lum::configs::agent* agent_;
    net_config* store_ = nullptr;
    bool owns_agent_;
    bool netstat_;
    bool route_;
    handler* help_ = nullptr;
    handler* ifconfig_ = nullptr;
    handler* netstat_item_ = nullptr;
    handler* route_item_ = nullptr;
    handler* defaultgw_ = nullptr;
    handler* routeconfig_ = nullptr;
    handler* save_ = nullptr;
    interfaces interfaces_;
    // One listing at a time: the interface list is shared by every shell.
    lum::os::mutex listing_;
};

}  // namespace lum::tcpip
