// The IPsec manager: four tunnel groups, each a primary and a secondary
// tunnel (interfaces 7 to 14, "ipsec+"), run through the pluto tools.
// Made by the service only where /bin/ipsec exists, and never deleted.
//
// Supervision runs on the monitor thread: every `Check` rewrites
// /etc/config/ipsec.conf and ipsec.secrets while a tunnel is active,
// restarts the tools only when forced or when pluto is gone, reads
// "ipsec auto --status" and drives the "ipsec auto" commands.  The
// manager mutex (recursive) guards the settings: the web handlers and
// `Control` take it, and so does `Check` for its whole cycle, so a page
// waits while a cycle runs a command.
#pragma once

#include <functional>
#include <list>
#include <ostream>
#include <string>

#include "lum/configs/element.h"
#include "lum/os/mutex.h"
#include "qv/zel/firewall/service_access.h"
#include "qv/zel/interface/aggregate_interface.h"
#include "qv/zel/ipsec/tunnel_group.h"
#include "qv/zel/process.h"

namespace qv::zel {
enum class service_controls;
}

namespace qv::zel::ipsec {

constexpr char const* CONF_PATH = "/etc/config/ipsec.conf";
constexpr char const* SECRETS_PATH = "/etc/config/ipsec.secrets";
constexpr char const* STATUS_PATH = "/tmp/ipsec.status";
constexpr char const* STATUS_FILE_STEM = "/tmp/ipsec.s.";
constexpr char const* PLUTO_COMMAND = "/bin/pluto --nofork";

// "ipsec auto --up <name, shell-quoted> &", the start map's key.
std::string UpCommand(std::string const& name);

class Manager {
public:
    // The clock and the wait before a per-connection file is read (tests
    // inject both).
    struct timing {
        std::function<unsigned long()> uptime;   // none: lum::os::uptime
        unsigned long status_file_wait_us = STATUS_FILE_WAIT_US;
    };

    explicit Manager(arena& a);
    ~Manager();
    Manager(Manager const&) = delete;
    Manager& operator=(Manager const&) = delete;

    void Update();
    void Finalise();
    void EvaluateValid();
    void SetUpFirewall();

    bool IPSecEnable() const { return enable_; }
    void IPSecEnable(bool on) { enable_ = on; }
    bool NatTraversalEnable() const { return nat_t_; }
    void NatTraversalEnable(bool on) { nat_t_ = on; }
    int NatKeepaliveSeconds() const { return keepalive_; }
    void NatKeepaliveSeconds(int s) { keepalive_ = s; }
    int MTU() const { return mtu_; }
    void MTU(int mtu) { mtu_ = mtu; }
    int TunnelGroupSize() const { return GROUPS; }
    TunnelGroup* GetTunnelGroup(int n);
    TunnelGroup const* GetTunnelGroup(int n) const;
    IPSecTunnel* FindTunnel(std::string const& name, int& map) const;
    static bool ValidateRedundancyModelMode(int mode) { return mode >= 0 && mode <= 2; }
    static bool ConvertRedundancyModelMode(int mode, RedundancyModelMode& out);

    // The files.
    bool BuildConfig() const;
    bool ListInterfacesInUse(std::string& text) const;
    // What BuildConfig writes, as texts.
    void ConfigTexts(std::string& conf, std::string& secrets) const;

    // Supervision.
    void Start();
    void Check(watchdog::thread_watch& watch);
    void interface_event(interface::data const& entry, unsigned long events);
    int Errored() const;
    void StatusLogging(std::ostream& out) const;
    void Control(service_controls control, char const* name);
    void GetStatusString(std::string& out, bool multi_line) const;
    void Restart();
    void Stop() { started_ = false; }
    void StopIPSec();
    bool UpdateConnectedStatus();
    void BuildConfigAndStartIPSec(watchdog::thread_watch& watch, bool force);
    void GetRawStatusString(std::string& out) const;
    bool Started() const { return started_; }
    bool PlutoRunning() const { return pluto_running_; }

    // Runs a command through the manager's handle and waits for it.
    void Run(std::string const& command);
    // Starts "ipsec auto --up <quoted name> &" in a group of its own,
    // unless the start map shows the last one still running; false when
    // nothing started.
    bool StartUp(std::string const& name, StartMap& starts);
    unsigned long Now() const;
    arena& Arena() const { return arena_; }
    lum::os::mutex& mutex() { return lock_; }
    void set_timing(timing t) { timing_ = std::move(t); }
    unsigned long StatusFileWait() const { return timing_.status_file_wait_us; }
    // Tunnels that could not be written at the last rebuild, one line each.
    std::string const& Refused() const { return refused_; }
    firewall::service_access const& Access() const { return access_; }

private:
    void ReadGlobals();
    void KillStarts();
    void PruneStarts();

    arena& arena_;
    bool enable_ = false;
    bool nat_t_ = true;
    int keepalive_ = 45;   // seconds
    int mtu_ = 0;          // 0 none
    lum::configs::element globals_;
    firewall::service_access access_;
    interface::aggregate_interface aggregate_;
    process commands_;
    std::string interfaces_in_use_;
    mutable std::string refused_;
    mutable lum::os::mutex lock_;

    bool rebuild_ = false;
    bool started_ = false;
    bool pluto_running_ = false;
    unsigned long pluto_checked_ = 0;   // uptime
    unsigned long good_status_ = 0;     // uptime
    StartMap starts_;
    timing timing_;

    std::list<TunnelGroup> groups_;
};

}  // namespace qv::zel::ipsec
