// The thread-based serial server: its servers (one per serial port), the
// records they are stored in, their services, shell commands and the
// state the web functions read.  The daemon does not create one.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "lum/acl/acl.h"
#include "lum/command/item.h"
#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/os/mutex.h"
#include "lum/serserver/params.h"
#include "lum/serserver/service.h"
#include "lum/serserver/timing.h"

namespace lum::command {
class shell;
}

namespace lum::serserver {

class server : public serserver_params {
public:
    server(lum::configs::agent& store, char const* name, char const* device, int priority);

    service* get_service() const { return service_; }
    // Creates the service (with the configuration's waits) when it has none.
    service& make_service(timing const& waits);
    // A caller's service, which stays the caller's; false when one is set.
    bool give_service(service* s);

    int priority;
    lum::configs::element global_record;   // "serserver<name>global"
    lum::configs::element serial_record;   // "serserver<name>ser"
    lum::configs::element network_record;  // "serserver<name>net"

private:
    service* service_ = nullptr;
    std::unique_ptr<service> owned_;  // last: it stops before the parameters go
};

class config {
public:
    using command = lum::command::item_handler<config>;

    // A store of its own under `base`; `flag` is the store's first flag.
    config(char const* base, int files, int records, bool flag);
    explicit config(lum::configs::agent& store);
    ~config();
    config(config const&) = delete;
    config& operator=(config const&) = delete;

    // The waits every service made from here on uses (tests shorten them).
    void set_timing(timing const& waits) { waits_ = waits; }
    timing const& waits() const { return waits_; }

    int add_serial_port(char const* name, char const* device, int priority);
    void disable_serial_port(char const* name);
    bool insert_custom_server(char const* name, service* s);
    void read();
    void start();
    void finalise();
    void update_elements();
    int server_count();
    server* get_params(int index);
    bool servers_in_error();
    void register_commands(lum::command::shell& shell, std::string path,
                           lum::acl::acl* node_acl, lum::acl::acl* item_acl);

    bool owns_store() const { return owns_store_; }
    lum::configs::agent& store() { return *store_; }
    lum::os::mutex& lock() { return mutex_; }
    using server_list = std::vector<std::unique_ptr<server>>;
    server_list const& servers() const { return servers_; }

    // The commands (argv[0] is the command's name).
    void help(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void status(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void enable(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void serial(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void net(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void clear(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void save(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void restart(std::ostream& out, lum::command::shell& sh, int argc, char** argv);
    void options(std::ostream& out, lum::command::shell& sh, int argc, char** argv);

private:
    void parse(server& s);
    // Stops a running service (when any), then starts it, making one first.
    bool restart_server(server& s);

    std::vector<std::unique_ptr<command>> commands_;  // help ... options, save only when owned
    server_list servers_;  // the index is the server's number
    std::unique_ptr<lum::configs::agent> own_store_;
    lum::configs::agent* store_;
    bool owns_store_;
    lum::os::mutex mutex_;
    timing waits_;
};

// The first server that is not disabled and has that name; none prints
// the valid names.
server* get_serserver(char const* name, std::vector<std::unique_ptr<server>> const& servers, std::ostream& out);
// True (with the two refusal lines) when that server is started.
bool run_check(char const* name, std::vector<std::unique_ptr<server>> const& servers, std::ostream& out);

}  // namespace lum::serserver
