// A PVC connection of the DSL module, as its manager uses it: the list's
// life-cycle calls, the module's lines about it, the line's changes and
// the settings the manager reads.  The connections themselves (their
// records, their interface entries, the module's configuration) build on
// this; until then the manager's list holds idle connections.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace qv::zel {
class arena;
}
namespace qv::zel::interface {
class data;
}

namespace qv::zel::dsl {

class manager;

enum connection_types : int { pppoa = 0, pppoe = 1, mer = 2, ipoa = 3, bridged = 4 };
inline constexpr int default_vpi = 8;
inline constexpr int default_vci = 35;

// What a line handed to process_line is.
enum line_kinds : int {
    network_state_line = 0,   // the module's 'n' reply, one line per interface
    dns_line = 1,             // "cat /var/fyi/sys/dns_<name>"; number -1 ends the read
};

class connection {
public:
    virtual ~connection() = default;

    virtual void update() = 0;
    // Writes its records under the keys of its new position.
    virtual void finalise(int position) = 0;
    virtual void start() = 0;
    virtual void check() = 0;
    virtual void interface_event(interface::data& entry, unsigned long bits) = 0;
    // True when it asks for a module restart.
    virtual bool RequireRestart() = 0;
    virtual void process_line(line_kinds kind, int number, std::string const& line) = 0;
    // The PPP interface whose DNS servers it still needs; empty for none.
    virtual void request_ppp_dns_servers(std::string& name) = 0;
    virtual void dsl_up() = 0;
    virtual void dsl_down() = 0;
    virtual bool connected() const = 0;
    // Its status line, when enabled.
    virtual void status_logging(std::ostream& out) = 0;

    virtual bool enabled() const = 0;
    virtual void set_enabled(bool on) = 0;
    virtual int type() const = 0;   // connection_types
    virtual int vpi() const = 0;
    virtual int vci() const = 0;
};

// Makes connection number `index` of the manager's list.
using connection_maker =
    std::function<std::unique_ptr<connection>(arena&, manager&, int index)>;

// A connection that is disabled and does nothing: what the list holds
// until the connections are built.
std::unique_ptr<connection> make_idle_connection(arena&, manager&, int index);

}  // namespace qv::zel::dsl
