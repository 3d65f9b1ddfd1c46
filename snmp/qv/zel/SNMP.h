// The SNMP agent task: the agent library's master agent run as one thread
// of the daemon.
//
// Start-up, once per process, from the daemon's start sequence:
//     qv::zel::SNMP::setup_snmpd_paths();
//     bool built = table.build(false);              // snmpd.conf
//     set_init_local_vars_handler(local_mib_vars);  // the application's objects
//     qv::zel::SNMP::setup_qv_zel_snmpd(built, 100, description, name);
// The thread reads snmpd.conf along "/snmp/etc:/snmp/share:/snmp/lib"
// (and $HOME/.snmp), keeps its persistent data in "/snmp/data" and logs to
// "/snmp/log".  It serves the system group, sysORTable, at, interfaces,
// ip, icmp, udp, snmp and VACM, and the objects the hook registers (no
// SMUX: it listens on no TCP port).  It
// installs no signal handlers and arms no alarm signal: other threads
// reach it only through qv_zel_snmpd_reconfig(), seen within half a
// second, and through the notification queue of the MIB layer.
//
// When the SNMP port cannot be opened the whole process ends with status
// 1 after "Server Exiting with code 1" (no exit handlers run).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lum/tcpip/address.h"

namespace lum::snmp { class config; }

// Stores the hook that creates the application's MIB objects; the agent
// thread calls it once, after the library's initialisation and before the
// standard modules and snmpd.conf.
void set_init_local_vars_handler(void (*hook)());
// Starts the agent thread with the options (words of the stand-alone
// agent's command line); 1 when the thread was created, else 0.
int snmpd_init(int priority, char const* options);
// The agent thread's body; its exit code.
int snmpd_main_task(int argc, char** argv);
// The standard modules the agent serves, in their order.
void init_agent_mib_modules();

namespace qv::zel::SNMP {

// The agent's folders, for the daemon's start-up.
inline constexpr char const* conf_path = "/snmp/etc/snmpd.conf";
inline constexpr char const* log_path = "/snmp/log";

// Makes "/var/tmp/snmp" and "/var/tmp/snmp/etc" (what "/snmp" links
// to); answers 0.
int setup_snmpd_paths();
// With conf_built 0 first writes snmpd.conf holding only
// "syslocation Not Configured".  Starts the agent, whose sysDescr.0 and
// sysName.0 are `description` and `name` from the start, and whose
// sysContact.0 and sysLocation.0 are empty unless snmpd.conf sets them.
// 1 when the agent thread was started, else 0.
int setup_qv_zel_snmpd(int conf_built, int priority, char const* description, char const* name);

// Asks the agent to re-read snmpd.conf (and send the restart
// notification); any thread.  Raises before the agent looks give one.
void qv_zel_snmpd_reconfig();
// The periodic loopback check, on what the interfaces say of the loopback
// address (invalid: not in use): a new address while the table's
// use-loopback is on rewrites snmpd.conf and reconfigures the agent.
void qv_zel_snmpd_check(lum::snmp::config& table, lum::tcpip::address const& loopback);

// The agent's system texts (at most 255 characters each): what it
// answers.  A text set here is the agent's within its next pass, and
// again after every reconfiguration unless snmpd.conf sets that text.
// sysName, sysContact and sysLocation take sets over SNMP as the library
// allows them (not for a text snmpd.conf set); what a set wrote is then
// the daemon's text the same way, within a pass.
enum class system_text { description, name, contact, location };
std::string get_system_text(system_text which);
void set_system_text(system_text which, std::string_view text);

// The agent thread's argument vector for an option string: "snmpd" and
// the string's words (runs of non-blanks).
struct task_arguments {
    task_arguments() = default;
    task_arguments(task_arguments&&) = default;
    task_arguments& operator=(task_arguments&&) = default;
    task_arguments(task_arguments const&) = delete;
    task_arguments& operator=(task_arguments const&) = delete;
    int argc = 0;
    std::vector<char*> argv;   // argc pointers into `words`, then null
    std::vector<char> words;
};
task_arguments make_task_arguments(char const* options);

// Tests: called on the agent thread at the start of every pass of its
// loop (null: none).
void set_pass_hook(void (*hook)());
// True while the agent loop runs.
bool agent_serving();
// Tests: ends the agent loop (the shutdown notification goes out) and
// waits up to `wait_ms` for the thread to end; true when it did.  The
// agent cannot be started again in this process.
bool stop_snmpd(unsigned long wait_ms);

}  // namespace qv::zel::SNMP
