// What the interface registry's tests share: a root service of their own
// per scenario, shell commands in the device and in its peers'
// namespaces, the device's spawner with its log, and peer daemons.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/own_service.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/ipsec/manager.h"
#include "qv/zel/pptp_l2tp/manager.h"
#include "qv/zel/vpn/manager.h"
#include "qv/zel/process.h"
#include "qv/zel/processes.h"
#include "qv/zel/service.h"
#include "support/checks.h"
#include "support/device.h"

namespace lum::test::network {

using qv::zel::interface::data;
using qv::zel::interface::manager;

// The exit status of a shell command line run in the device.
inline int sh(std::string const& command) {
    int const status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The same in a peer's network namespace ("lan", "wan").
inline int in_peer(char const* ns, std::string const& command) {
    return sh("ip netns exec " + std::string(ns) + " sh -c '" + command + "'");
}

inline std::string output(std::string const& command) { return command_output(command); }

struct service_options {
    std::string factory_data;   // LUM_FACTORY_DATA; empty: the device's own
    bool keep_flash = false;    // the flash the scenario before left (a restart)
    int child_bound_ms = 0;     // the scenario's bound; 0: own_service's
};

// Runs scenario(service) in a child process over a fresh flash (the
// daemon tests' own service), with the registry's and the launcher's
// waits short.
template <typename Scenario>
void with_service(service_options const& options, Scenario scenario) {
    constexpr int ppp_link_first = 30;   // "ppp30", port S0's
    lum::test::own_service_options own;
    own.factory_data = options.factory_data;
    own.keep_flash = options.keep_flash;
    if (options.child_bound_ms)
        own.child_bound_ms = options.child_bound_ms;
    own.before = [] {
        qv::zel::set_kill_poll_interval(20000);
        qv::zel::process_manager::set_timing({300000, 100000, 20000});
    };
    lum::test::with_own_service(own, [&](qv::zel::service& s) {
        s.get_arena().interface_registry.set_timing({1000});
        // The device has /bin/pptp, /bin/openvpn and /bin/ipsec: the
        // registry's tests see it without the PPTP/L2TP tunnels', the SSL
        // VPN's and the IPsec tunnels' entries.
        s.get_arena().pptp_l2tp.reset();
        s.get_arena().ssl_vpn.reset();
        s.get_arena().ipsec.reset();
        // Nor the serial ports' PPP links (ids 30 on), idle in these tests.
        for (unsigned n = 0; n < s.get_arena().serial.port_count(); ++n)
            s.get_arena().interface_registry.delete_interface(ppp_link_first + static_cast<int>(n));
        scenario(s);
    });
}

template <typename Scenario>
void with_service(Scenario scenario) {
    with_service(service_options{}, scenario);
}

inline bool exists(std::string const& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

inline mode_t mode_of(std::string const& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

inline void write_file(std::string const& path, std::string const& text) {
    std::ofstream(path, std::ios::trunc) << text;
}

inline bool has(std::string const& text, std::string const& part) {
    return text.find(part) != std::string::npos;
}

// A tun device held open while it lives, so that it runs once it is up.
class tun_device {
public:
    explicit tun_device(char const* name) {
        fd_ = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        ifreq r{};
        r.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strncpy(r.ifr_name, name, IFNAMSIZ - 1);
        ok_ = fd_ >= 0 && ::ioctl(fd_, TUNSETIFF, &r) == 0;
    }
    ~tun_device() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    tun_device(tun_device const&) = delete;
    tun_device& operator=(tun_device const&) = delete;
    bool ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
};

// The device's spawner (/bin/spawner) with its log, connected to the
// launcher of this process while it lives.
class spawner {
public:
    spawner() {
        std::remove(log_path);
        ::unlink("/tmp/proc-skt");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl("/bin/spawner", "/bin/spawner", "--log", log_path, nullptr);
            ::_exit(127);
        }
        ready_ = eventually([] {
            struct stat s;
            return ::stat("/tmp/proc-skt", &s) == 0 && S_ISSOCK(s.st_mode);
        });
        qv::zel::process handle;   // makes the launcher, which connects at once
        ready_ = ready_ && eventually([] { return qv::zel::_process_manager.load()->connected(); });
    }
    ~spawner() { lum::test::stop_child(pid_); }
    spawner(spawner const&) = delete;
    spawner& operator=(spawner const&) = delete;
    bool ready() const { return ready_; }

    struct run {
        std::string command;
        int status;   // the exit code, -1 while it runs
    };
    // The commands started since the spawner began (or the last forget),
    // in order.
    std::vector<run> runs() const {
        std::vector<run> all;
        std::map<unsigned, std::size_t> by_id;
        std::istringstream log(read_file(log_path));
        for (std::string line; std::getline(log, line);) {
            std::istringstream words(line);
            std::string what;
            unsigned id = 0;
            words >> what >> id;
            if (what == "start") {
                std::string command;
                std::getline(words >> std::ws, command);
                if (id >= skip_below_)
                    by_id[id] = all.size(), all.push_back({command, -1});
            } else if (what == "end" && by_id.count(id)) {
                words >> all[by_id[id]].status;
            }
        }
        return all;
    }
    std::vector<std::string> commands() const {
        std::vector<std::string> c;
        for (auto const& r : runs())
            c.push_back(r.command);
        return c;
    }
    // Runs started so far are not shown any more.
    void forget() {
        std::istringstream log(read_file(log_path));
        for (std::string line; std::getline(log, line);) {
            std::istringstream words(line);
            std::string what;
            unsigned id = 0;
            if (words >> what >> id && what == "start")
                skip_below_ = id + 1;
        }
    }

    static constexpr char const* log_path = "/tmp/spawner.log";

private:
    pid_t pid_ = -1;
    bool ready_ = false;
    unsigned skip_below_ = 0;
};

// A command line of a firewall reload (they run on interface events).
inline bool firewall_command(std::string const& command) {
    return command.rfind("/bin/iptables ", 0) == 0 || command.rfind("/bin/sh /etc/iptables-gw", 0) == 0 ||
           command.rfind("sh /etc/iptables-gw-once", 0) == 0 || command == "conntrack -F";
}

// A command line of the routes the monitor re-applies after each reload.
inline bool routes_command(std::string const& command) {
    for (char const* tool : {"route ", "/sbin/route ", "/bin/ip rule ", "/bin/ip route ", "/bin/tc "})
        if (command.rfind(tool, 0) == 0)
            return true;
    return false;
}

// Starts argv[0] with argv, its output into `log` when one is named; the
// child's pid.
inline pid_t start_program(std::vector<std::string> argv, std::string const& log = "") {
    pid_t const pid = ::fork();
    if (pid == 0) {
        if (!log.empty()) {
            std::FILE* out = std::freopen(log.c_str(), "w", stdout);
            (void)out;
            ::dup2(1, 2);
        }
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// A daemon of a peer: run by its Debian path in a peer namespace, in a PID
// namespace of its own (so that no kill by name or pid file of the
// firmware reaches it), with its files under /run/sim/peers/<name>/.
class peer {
public:
    peer(std::string name, char const* ns, std::vector<std::string> command)
        : dir_("/run/sim/peers/" + name) {
        std::filesystem::create_directories(dir_);
        std::vector<std::string> argv = {"/usr/bin/ip",  "netns",    "exec",        ns,
                                         "/usr/bin/unshare", "--pid", "--fork", "--mount-proc",
                                         "--kill-child"};
        argv.insert(argv.end(), command.begin(), command.end());
        pid_ = start_program(argv);
    }
    ~peer() { stop(); }
    peer(peer const&) = delete;
    peer& operator=(peer const&) = delete;

    void stop() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);   // its namespace's processes go with it
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    std::string const& dir() const { return dir_; }
    std::string file(char const* name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
    pid_t pid_ = -1;
};

// A program of the unit itself, ended by its pid (stop_child) when this
// goes; its output into `log` when one is named.
class program {
public:
    explicit program(std::vector<std::string> argv, std::string const& log = "")
        : pid_(start_program(std::move(argv), log)) {}
    ~program() { lum::test::stop_child(pid_); }
    program(program const&) = delete;
    program& operator=(program const&) = delete;

private:
    pid_t pid_;
};

// The ports as sim/device made them: up, no addresses, default MTU, no
// DHCP client and none of the registry's files left; the loopback as it
// came.
inline void reset_ports() {
    sh("pkill -x udhcpc; for d in eth0 eth1; do ip addr flush dev $d; ip link set $d mtu 1500 up;"
       " done; ip -n lan link set lan0 up; ip -n wan link set wan0 up;"
       " ip addr flush dev lo; ip addr add 127.0.0.1/8 dev lo;"
       " rm -rf /tmp/ifev.* /tmp/dhcp-up.* /tmp/ifaceev /etc/config/dhcpcd-* /var/run/dhcpcd-*");
}

}  // namespace lum::test::network
