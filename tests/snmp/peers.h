// The SNMP tests' real peers inside the device: Debian's command-line
// tools, snmptrapd as the trap receiver and snmpd as the reference agent,
// each daemon in a PID namespace of its own.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/checks.h"
#include "support/device.h"

namespace lum::test::snmp {

// Numeric identifiers, no MIB files, a second per try.
inline std::string tool(std::string const& command) {
    return command_output(command + " 2>&1");
}

inline std::string get(std::string const& community, std::string const& oids,
                       std::string const& host = "127.0.0.1") {
    return tool("snmpget -v2c -On -m '' -t 1 -r 2 -c " + community + " " + host + " " + oids);
}

inline std::string walk(std::string const& community, std::string const& oid,
                        std::string const& host = "127.0.0.1") {
    return tool("snmpwalk -v2c -On -m '' -t 1 -r 2 -c " + community + " " + host + " " + oid);
}

inline std::string set(std::string const& community, std::string const& assignment,
                       std::string const& host = "127.0.0.1") {
    return tool("snmpset -v2c -On -m '' -t 1 -r 2 -c " + community + " " + host + " " + assignment);
}

// One request, one try: for what must get no answer.
inline std::string get_once(std::string const& community, std::string const& oid,
                            std::string const& host = "127.0.0.1") {
    return tool("snmpget -v2c -On -m '' -t 1 -r 0 -c " + community + " " + host + " " + oid);
}

inline int count_of(std::string const& text, std::string const& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A daemon started in a PID namespace of its own, its output in a file;
// stopped with its namespace.
class peer {
public:
    peer(std::string const& command, std::string const& output) : output_(output) {
        pid_ = ::fork();
        if (pid_ == 0) {
            std::string line = "exec unshare --pid --fork --kill-child stdbuf -oL -eL " + command +
                               " >" + output + " 2>&1";
            ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    // unshare ignores SIGTERM while it waits; its end kills the daemon.
    ~peer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    peer(peer const&) = delete;
    peer& operator=(peer const&) = delete;

    std::string text() const { return read_file(output_); }
    int count(std::string const& what) const { return count_of(text(), what); }
    // Waits until `what` was printed `n` times.
    bool wait_for(std::string const& what, int n = 1, int ms = lum::test::patience_ms) const {
        return eventually([&] { return count(what) >= n; }, ms);
    }

private:
    pid_t pid_ = -1;
    std::string output_;
};

// snmptrapd on 127.0.0.1:162, taking every notification.  Each one is two
// lines: the sender, then the bindings separated by tabs.
class trap_receiver : public peer {
public:
    trap_receiver()
        : peer(start_command(), "/tmp/snmptrapd.out") {
        ready = wait_for("NET-SNMP version");
    }
    bool ready = false;

private:
    static std::string start_command() {
        std::ofstream("/tmp/snmptrapd.conf") << "disableAuthorization yes\n";
        return "snmptrapd -f -Lo -On -m '' -C -c /tmp/snmptrapd.conf udp:127.0.0.1:162";
    }
};

// Notification identifiers as the receiver prints them.
inline constexpr char const* cold_start = "OID: .1.3.6.1.6.3.1.1.5.1";
inline constexpr char const* restart = "OID: .1.3.6.1.4.1.8072.4.0.3";
inline constexpr char const* shutdown = "OID: .1.3.6.1.4.1.8072.4.0.2";

// Debian's agent, limited to the modules ours serves; the library's module
// list names what init_ifTable and init_vacm_vars bring along (ifXTable,
// vacm_conf) itself.
inline constexpr char const* reference_modules =
    "system_mib,sysORTable,at,ifTable,ifXTable,snmp_mib,icmp,ip,udp,vacm_vars,vacm_conf";

inline std::string reference_agent_command(std::string const& conf, std::string const& address) {
    return std::string("/usr/sbin/snmpd -f -Lo -C -c ") + conf + " -I " + reference_modules +
           " -p /tmp/reference-snmpd.pid udp:" + address;
}

}  // namespace lum::test::snmp
