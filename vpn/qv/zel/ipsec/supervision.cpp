// The supervision cycle: the files, pluto, the "ipsec auto" commands, the
// connection state and the tunnels' interface entries.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "lum/os/delay.h"
#include "lum/os/shell_quote.h"
#include "qv/reporters.h"
#include "qv/zel/arena.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/ipsec/manager.h"
#include "qv/zel/ipsec/status_lines.h"
#include "qv/zel/processes.h"
#include "qv/zel/root_services.h"
#include "qv/zel/service_controls.h"
#include "qv/zel/temp_file.h"
#include "qv/zel/watchdog.h"

namespace qv::zel::ipsec {

namespace {

constexpr std::size_t STATUS_CHUNK = 128;
constexpr std::size_t UPDOWN_CHUNK = 64;
constexpr std::size_t RAW_CHUNK = 1024;
constexpr std::size_t PID_CHUNK = 16;
constexpr std::uint32_t STATE_AND_ADDRESS = interface::EVENT_STATE | interface::EVENT_ADDRESS;
// Netmask and gateway changes are left out because they matter only to some tunnels and are tested
// separately where they do.
constexpr unsigned long PHYSICAL_EVENTS =
    interface::EVENT_STATE | interface::EVENT_ADDRESS | interface::EVENT_EXTERNAL;

// A missing file and an empty one both give an empty string. The chunk is the size of one read,
// not a limit on the text.
std::string ReadWhole(char const* path, std::size_t chunk) {
    std::string text;
    FILE* f = std::fopen(path, "r");
    if (!f)
        return text;
    std::string buffer(chunk, '\0');
    while (std::size_t const n = std::fread(&buffer[0], 1, chunk, f))
        text.append(buffer, 0, n);
    std::fclose(f);
    return text;
}

std::string Cmdline(std::string const& pid) {
    std::string text;
    std::ifstream in("/proc/" + pid + "/cmdline");
    // The kernel separates the arguments with NULs, so the read must not stop at them or at a
    // newline. "ipsec\0auto\0--up\0x\0" becomes "ipsec auto --up x", which is the spacing
    // GroupRunsUp searches for.
    std::getline(in, text, '\xff');
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    for (char& c : text)
        if (c == '\0')
            c = ' ';
    return text;
}

// The fields of /proc/<pid>/stat (after the command's ")") that tell a
// process's group and whether it is ending; a group of -1 when it is gone.
struct StatFields {
    char state = '\0';
    int group = -1;
    unsigned long flags = 0;
};

constexpr char ZOMBIE = 'Z', DEAD = 'X';
constexpr unsigned long PF_EXITING = 0x4;   // the kernel's flag of an ending task

// Of a process whose command line reads empty: it is between two programs
// (an exec has dropped the old one and not yet loaded the new), not ending.
bool BetweenPrograms(StatFields const& stat) {
    return stat.state != ZOMBIE && stat.state != DEAD && !(stat.flags & PF_EXITING);
}

StatFields StatOf(std::string const& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat;
    std::getline(in, stat);
    StatFields out;
    // The command name in parentheses may itself hold spaces or a ")", so the fields are counted
    // from the last one.
    std::size_t const close = stat.rfind(')');
    if (close == std::string::npos)
        return out;
    std::istringstream fields(stat.substr(close + 1));
    int parent = 0, session = 0, tty = 0, terminal_group = 0;
    fields >> out.state >> parent >> out.group >> session >> tty >> terminal_group >> out.flags;
    return out;
}

// A stored group id names our start only while a member of that group
// still runs an "ipsec auto --up" (the shell, the ipsec script or what it
// runs); a reused id is left alone.  A member caught between two of those
// programs counts as running it.
bool GroupRunsUp(int group) {
    bool found = false;
    if (DIR* d = ::opendir("/proc")) {
        while (dirent* e = ::readdir(d)) {
            std::string const pid = e->d_name;
            if (pid.empty() || pid[0] < '1' || pid[0] > '9')
                continue;
            StatFields const stat = StatOf(pid);
            // A process that ended since readdir has group -1 and so never matches a stored id,
            // which is above 0.
            if (stat.group != group)
                continue;
            std::string const cmdline = Cmdline(pid);
            if (cmdline.empty() ? BetweenPrograms(stat)
                                : cmdline.find("ipsec") != std::string::npos &&
                                      cmdline.find("auto --up") != std::string::npos) {
                found = true;
                break;
            }
        }
        ::closedir(d);
    }
    return found;
}

// Starts a command that puts its program in the background (it ends in
// " &") in a process group of its own, and answers the group's id, or 0.
// The shell leads the group and writes its pid down; the spawner reports
// the same pid.  Never found by command line: a program between the shell,
// the wrapper and what the wrapper execs has none for a moment, and a start
// taken for ended is made a second time.
int StartInOwnGroup(std::string const& command) {
    std::string const pid_file = short_lived_unique_temp_file();
    // The command already ends in " &", so the line reads "ipsec auto --up 'x' & echo $$ > file"
    // and the shell goes on to the echo without waiting for the up. Without a temp file the
    // command runs as it is, and the spawner's pid is the sole source of the id.
    std::string const line = pid_file.empty() ? command : command + " echo $$ > " + pid_file;
    process up;
    up.start(line.c_str(), 0, true);
    int group = static_cast<int>(up.get_pid());
    if (!pid_file.empty()) {
        // An empty or missing pid file reads as 0, the value for an unknown group.
        if (group == 0)
            group = std::atoi(ReadWhole(pid_file.c_str(), PID_CHUNK).c_str());
        std::remove(pid_file.c_str());
    }
    return group > 0 ? group : 0;
}

// Callers change the interface entry under its lock and call this after releasing it.
void Wake() { interface::manager::wake_signaler(); }

// An "up" through the start map, at most UP_ATTEMPTS times, then again
// once UP_PAUSE_SECONDS have passed since the last.
void StartCounted(Manager& m, std::string const& name, int& tries, unsigned long& tried_at,
                  StartMap& starts) {
    unsigned long const now = m.Now();
    // A try is counted only if StartUp really started something, so a start still running uses
    // none up. Once the tries are spent, the call that finds the pause over just resets the
    // counter, and the next call makes the new start.
    if (tries < UP_ATTEMPTS) {
        if (m.StartUp(name, starts)) {
            ++tries;
            tried_at = now;
        }
    } else if (now - tried_at >= UP_PAUSE_SECONDS) {
        tries = 0;
    }
}

}  // namespace

unsigned long Manager::Now() const { return timing_.uptime ? timing_.uptime() : lum::os::uptime(); }

void Manager::Run(std::string const& command) { commands_.start(command.c_str()); }

bool Manager::StartUp(std::string const& name, StartMap& starts) {
    std::string const command = UpCommand(name);
    // The whole command text is the key, so one connection has at most one start in the map. The
    // entry stays until PruneStarts or KillStarts drops it; one stored with group 0 blocks a
    // second start just until the next prune.
    if (command.size() >= START_COMMAND_SIZE || starts.count(command))
        return false;
    starts[command] = StartInOwnGroup(command);
    return true;
}

void Manager::KillStarts() {
    // A negative pid signals the whole group, the shell and what it started alike. The test for a
    // group above 0 is essential, since kill(0) would hit this process's own group.
    for (auto const& [command, group] : starts_)
        if (group > 0 && GroupRunsUp(group))
            ::kill(-group, SIGKILL);
    starts_.clear();
}

void Manager::PruneStarts() {
    // Signal 0 merely probes whether the group exists, which spares the walk through /proc for
    // groups that are gone. Entries with no known group are dropped too, so their connection can
    // be started again.
    for (auto i = starts_.begin(); i != starts_.end();)
        if (i->second <= 0 || ::kill(-i->second, 0) != 0 || !GroupRunsUp(i->second))
            i = starts_.erase(i);
        else
            ++i;
}

void Manager::Start() {
    // Runs before the mutex is taken, so pages do not wait for the modules to load. Pluto itself
    // is not started here: rebuild_ makes the next Check do that.
    Run("sh /etc/insmod-ipsec");
    lum::os::mutex_guard lock(lock_);
    for (TunnelGroup& g : groups_)
        g.Start(arena_);
    rebuild_ = true;
    started_ = true;
    pluto_checked_ = Now();
}

void Manager::Restart() {
    lum::os::mutex_guard lock(lock_);
    for (TunnelGroup& g : groups_)
        g.RequestRestart();
    // No command runs here; the next Check turns the flag into a forced restart.
    rebuild_ = true;
}

void Manager::StopIPSec() {
    // Takes no lock itself; Check calls it with the mutex held. It may be called every cycle,
    // because with pluto already stopped it runs no command and just clears the restart requests.
    if (pluto_running_) {
        Run("ipsec setup --stop");
        KillStarts();
        pluto_running_ = false;
    }
    for (TunnelGroup& g : groups_)
        g.ClearRestart();
}

void Manager::Check(watchdog::thread_watch& watch) {
    lum::os::mutex_guard lock(lock_);
    // A disabled manager whose pluto still runs passes this test, and BuildConfigAndStartIPSec
    // then stops it.
    if (!started_ || (!enable_ && !pluto_running_)) {
        StopIPSec();
        return;
    }
    // The request is consumed here, so one Restart forces one restart and not one per cycle.
    bool force = rebuild_;
    rebuild_ = false;
    // A single unhealthy cycle does nothing. Only when no healthy one has come for more than
    // INCONSISTENT_SECONDS is a restart forced, and that restart resets good_status_, so the
    // tunnels get a full new period to come up.
    if (UpdateConnectedStatus()) {
        good_status_ = Now();
    } else if (Now() - good_status_ > INCONSISTENT_SECONDS) {
        std::cout << "IPSEC: status is inconsistent, restarting" << std::endl;
        force = true;
    }
    for (TunnelGroup& g : groups_)
        g.EvaluateRedundancy(arena_, force);
    BuildConfigAndStartIPSec(watch, force);
}

void Manager::BuildConfigAndStartIPSec(watchdog::thread_watch& watch, bool force) {
    if (!enable_ && !pluto_running_)
        qv::__qv_assert_failed(__FILE__, __LINE__, "BuildConfigAndStartIPSec");
    bool any_active = false;
    for (TunnelGroup const& g : groups_)
        any_active = any_active || g.GroupActive(arena_);
    if (!enable_ || !any_active) {
        StopIPSec();
        return;
    }
    std::string interfaces;
    if (!ListInterfacesInUse(interfaces)) {
        std::cout << "IPSEC: no available interfaces." << std::endl;
        StopIPSec();
        return;
    }
    // The list is remembered before the restart, so a changed set of interfaces forces it once and
    // not again while the set stays the same.
    if (interfaces != interfaces_in_use_) {
        interfaces_in_use_ = interfaces;
        force = true;
    }
    if (!BuildConfig()) {
        qv::__qv_assert_failed(__FILE__, __LINE__, "BuildConfigAndStartIPSec");
        return;
    }
    // The process list is searched only every PLUTO_CHECK_SECONDS. If pluto is gone, the cleared
    // flag leads straight into the restart below, in the same cycle.
    if (pluto_running_ && Now() - pluto_checked_ > PLUTO_CHECK_SECONDS) {
        pluto_checked_ = Now();
        pluto_running_ = check_process(PLUTO_COMMAND) != 0;
        if (!pluto_running_)
            std::cout << "IPSEC: restarting ipsec process" << std::endl;
    }
    bool restarted = false;
    // The order matters: starts made against the old pluto are killed once the new one is ready,
    // and the status is then read again so that links lost in the restart are seen as down before
    // StartIPSec decides what to do. The result of that reading is ignored, since tunnels can
    // hardly be up yet; good_status_ is set instead.
    if (force || !pluto_running_) {
        watch.toggle();
        Run("ipsec setup --restart");
        watch.toggle();
        Run("ipsec auto --ready");
        pluto_running_ = true;
        KillStarts();
        UpdateConnectedStatus();
        good_status_ = Now();
        restarted = true;
    }
    // Must come before StartIPSec: an ended start still in the map would block the retry of its
    // connection for another cycle.
    PruneStarts();
    // Shared by all groups, so the secrets are reread at most once per cycle however many tunnels
    // restart.
    bool reread_done = false;
    for (TunnelGroup& g : groups_)
        g.StartIPSec(arena_, watch, commands_, starts_, restarted, reread_done);
}

bool Manager::UpdateConnectedStatus() {
    bool any_enabled = false;
    for (TunnelGroup const& g : groups_)
        any_enabled = any_enabled || g.Enabled();
    bool changed = false;
    // Nothing can be connected here, so the links are set down without asking the tools. The
    // answer is true because this is an expected state and must not run up the time towards a
    // forced restart.
    if (!pluto_running_ || !any_enabled) {
        for (TunnelGroup& g : groups_)
            g.SetAllLinksDown(arena_, changed);
        if (changed) {
            Run("/bin/ip route flush cache");
            Run("conntrack -F");
        }
        return true;
    }
    Run(std::string("ipsec auto --status > ") + STATUS_PATH);
    FILE* f = std::fopen(STATUS_PATH, "r");
    if (!f) {
        std::cout << "IPSEC: unable to read tunnel connection status" << std::endl;
        return false;
    }
    // The reading works by mark and sweep: the seen marks are cleared, each matching line sets
    // one, and the finish step compares them with the old state. It begins only after the file has
    // opened, so an unreadable status leaves the links as they were.
    for (TunnelGroup& g : groups_)
        g.UpdateConnectedStatusStart();
    auto take = [&](std::string const& line) {
        StatusLine const s = ParseStatusLine(line);
        if (s.name.empty())
            return;
        // A map of 0 or more names a traffic map's connection, and -1 the tunnel's own phase 1
        // connection. An IPsec SA reported under the latter therefore counts as phase 1.
        int map = -1;
        if (s.ipsec_sa) {
            if (IPSecTunnel* t = FindTunnel(s.name, map)) {
                if (map >= 0)
                    t->UpdateConnectedStatusMarkPhase2AsUp(arena_, map, s.sa);
                else
                    t->UpdateConnectedStatusMarkPhase1AsUp(arena_, s.sa);
            }
        } else if (s.isakmp_sa) {
            if (IPSecTunnel* t = FindTunnel(s.name, map); t && map == -1)
                t->UpdateConnectedStatusMarkPhase1AsUp(arena_, s.sa);
        }
    };
    // Reads cut lines at arbitrary places, so the unfinished tail waits for the next chunk: a
    // 200-byte line arrives as 128 and then 72 bytes and is parsed once. A tail without a newline
    // is parsed after the loop.
    std::string pending;
    char chunk[STATUS_CHUNK];
    while (std::size_t const n = std::fread(chunk, 1, sizeof chunk, f)) {
        pending.append(chunk, n);
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            take(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
    if (!pending.empty())
        take(pending);
    std::fclose(f);
    bool healthy = false;
    for (TunnelGroup& g : groups_)
        g.UpdateConnectedStatusFinish(arena_, changed, healthy);
    if (changed) {
        Run("/bin/ip route flush cache");
        Run("conntrack -F");
    }
    return healthy;
}

void Manager::interface_event(interface::data const& entry, unsigned long events) {
    lum::os::mutex_guard lock(lock_);
    if (!started_ || !enable_)
        return;
    for (TunnelGroup& g : groups_)
        g.InterfaceEvent(entry, events);
}

int Manager::Errored() const {
    lum::os::mutex_guard lock(lock_);
    if (!enable_)
        return 0;
    if (!started_)
        return 2;
    // The worst group wins: answers of 0, 1, 0, 0 give 1, and a single 2 ends the search.
    int answer = 0;
    for (TunnelGroup const& g : groups_) {
        int const e = g.Errored();
        if (e == 2)
            return 2;
        if (e == 1)
            answer = 1;
    }
    return answer;
}

void Manager::StatusLogging(std::ostream& out) const {
    lum::os::mutex_guard lock(lock_);
    if (!enable_)
        return;
    for (TunnelGroup const& g : groups_)
        if (g.Enabled())
            g.StatusLogging(out);
}

void Manager::Control(service_controls control, char const* name) {
    lum::os::mutex_guard lock(lock_);
    std::string const wanted = name ? name : "";
    // 0 disables, while 1 and 2 both enable; another value asserts for each group that matches.
    int const c = static_cast<int>(control);
    for (TunnelGroup& g : groups_) {
        if (wanted != "ALL" && wanted != g.Label())
            continue;
        if (c == 0)
            g.Enable(false);
        else if (c == 1 || c == 2)
            g.Enable(true);
        else
            qv::__qv_assert_failed(__FILE__, __LINE__, "TunnelGroupControl");
    }
}

void Manager::GetStatusString(std::string& out, bool multi_line) const {
    lum::os::mutex_guard lock(lock_);
    if (!enable_)
        return;
    // The text is appended to what the caller already has. On a single line, groups a and b give
    // "IPsec: a:<status>,b:<status>", with ", " in front if the string was not empty; otherwise
    // each group gets a line "a: <status>".
    bool first = true;
    for (TunnelGroup const& g : groups_) {
        IPSecTunnel const& t = g.GetActive();
        if (!t.Enabled())
            continue;
        if (!multi_line) {
            if (first) {
                if (!out.empty())
                    out += ", ";
                out += "IPsec: ";
            } else {
                out += ",";
            }
        }
        first = false;
        out += t.GroupLabel() + ":";
        if (multi_line)
            out += " ";
        out += g.StatusStr(true);
        if (multi_line)
            out += "\n";
    }
}

void Manager::GetRawStatusString(std::string& out) const {
    out.clear();
    if (!started_ || !enable_ || !pluto_running_)
        return;
    // Has its own process handle and a file of its own, so it does not overwrite the STATUS_PATH
    // file that a supervision cycle may be reading.
    std::string const path = short_lived_unique_temp_file();
    process status;
    status.start(("ipsec auto --status > " + lum::os::shell_quote(path)).c_str());
    out = ReadWhole(path.c_str(), RAW_CHUNK);
    std::remove(path.c_str());
}

// ---- one tunnel

void IPSecTunnel::SetRequestedConnectionLevel(ConnectionLevel level) {
    // Asking for the current level again changes nothing. A real change stays flagged until the
    // next StartIPSec has acted on it.
    if (level != level_) {
        level_ = level;
        level_changed_ = true;
    }
}

void TrafficMap::Check(Manager& m, bool connected, int startup, StartMap& starts) {
    // An empty requested_name means StartIPSec has not set this connection up, so there is nothing
    // to start.
    if (connected || startup != STARTUP_START || requested_name.empty() || !enabled)
        return;
    StartCounted(m, requested_name, attempts, attempt_time, starts);
}

void TrafficMap::MarkRequestedLinkUp(std::string const& name, unsigned long now) {
    // The name is kept so that a later delete uses the one pluto was given, even if the settings
    // yield another by then. The zeroed counter grants a full set of tries.
    requested_name = name;
    attempts = 0;
    attempt_time = now;
}

void TrafficMap::MarkRequestedLinkDown(unsigned long now) {
    requested_name.clear();
    attempts = 0;
    attempt_time = now;
}

void IPSecTunnel::StartIPSec(arena& a, watchdog::thread_watch& watch, process& commands,
                             StartMap& starts, bool restarted, bool& reread_done) {
    Manager& m = group_.Owner();
    bool const active = TunnelActive(a);
    bool const want2 = active && level_ == LEVEL_FULL;
    bool const want1 = active && level_ == LEVEL_PHASE1;
    // With rx set, pluto either has no connections or has outdated ones, so everything is deleted
    // and added again. Deletes come first, then adds and routes, then the starts.
    bool const rx = restarted || restart_;
    auto run = [&](std::string const& c) { commands.start(c.c_str()); };
    unsigned long const now = m.Now();
    if (rx || (!want2 && (Connected() || level_changed_))) {
        for (TrafficMap& map : maps)
            if (!map.requested_name.empty()) {
                run("ipsec auto --delete " + lum::os::shell_quote(map.requested_name));
                map.MarkRequestedLinkDown(now);
            }
    }
    // This also runs on a move from LEVEL_PHASE1 to LEVEL_FULL, since want1 is then false and
    // level_changed_ is set: the phase 1 connection makes way for those of the maps.
    if (rx || (!want1 && (phase1_up_ || level_changed_))) {
        run("ipsec auto --delete " + lum::os::shell_quote(GroupLabel()));
        attempts = 0;
        attempt_time = now;
        // Pluto keeps the secrets in memory, so the rewritten file has no effect until it is told
        // to read it again.
        if (rx && !reread_done) {
            watch.toggle();
            run("ipsec auto --rereadall");
            reread_done = true;
        }
    }
    if (want1) {
        if (rx || level_changed_ || (phase1_changed_ && !phase1_up_)) {
            watch.toggle();
            run("ipsec auto --add " + lum::os::shell_quote(GroupLabel()));
        }
        if (!phase1_up_ && startup == STARTUP_START) {
            watch.toggle();
            StartCounted(m, GroupLabel(), attempts, attempt_time, starts);
        }
    }
    if (want2) {
        // After a mere loss of the link the connections are still loaded, so they are only routed
        // again and given fresh tries; the add is kept for a restart or a change of level.
        if (rx || level_changed_ || (link_changed_ && !Connected())) {
            for (int i = 0; i < MAPS; ++i) {
                // Transport mode uses map 0 alone, whatever the enabled flags say; otherwise each
                // enabled map has its own connection. The status code below applies the same rule,
                // and the two must agree.
                if (mode == MODE_TRANSPORT ? i != 0 : !maps[i].enabled)
                    continue;
                std::string const name = ConnectionName(i);
                if (name.empty())
                    continue;
                if (rx || level_changed_) {
                    watch.toggle();
                    run("ipsec auto --add " + lum::os::shell_quote(name));
                }
                if (!clear_route)
                    run("ipsec auto --route " + lum::os::shell_quote(name));
                maps[i].MarkRequestedLinkUp(name, now);
            }
        }
        if (!Connected() && startup == STARTUP_START)
            for (TrafficMap& map : maps) {
                watch.toggle();
                map.Check(m, Connected(), startup, starts);
            }
    }
    // Cleared even if the tunnel is inactive, so that each change is acted on in one cycle only.
    level_changed_ = restart_ = phase1_changed_ = link_changed_ = false;
}

void IPSecTunnel::InterfaceEvent(interface::data const& entry, unsigned long events) {
    if (!Enabled())
        return;
    if (physical.iface == UNSET_INTERFACE)
        qv::__qv_assert_failed(__FILE__, __LINE__, "InterfaceEvent");
    // A new gateway matters only if the next hop is taken from it. The handler just sets restart_,
    // and the next StartIPSec does the work, so several events between two cycles cost one
    // restart.
    if (static_cast<int>(entry.id) == physical.iface &&
        ((events & PHYSICAL_EVENTS) != 0 ||
         ((events & interface::EVENT_GATEWAY) != 0 && physical.nexthop_type == NEXTHOP_GATEWAY))) {
        restart_ = true;
        return;
    }
    for (TrafficMap const& map : maps)
        if (map.enabled && map.EvaluateInterfaceEvent(entry, events)) {
            restart_ = true;
            return;
        }
}

bool TrafficMap::EvaluateInterfaceEvent(interface::data const& entry, unsigned long events) const {
    int const id = static_cast<int>(entry.id);
    // The local type decides which interfaces the map depends on. A netmask change on the LAN
    // restarts a tunnel with a type 1 map but not one with type 5, and unlisted types ignore all
    // events.
    switch (local_type) {
    case 0:
        return (id == interface::CELLULAR || id == interface::WAN_PORT ||
                id == interface::DSL_FIRST) &&
               (events & PHYSICAL_EVENTS) != 0;
    case 5: return id == interface::LAN && (events & PHYSICAL_EVENTS) != 0;
    case 1:
        return id == interface::LAN && (events & (PHYSICAL_EVENTS | interface::EVENT_NETMASK)) != 0;
    default: return false;
    }
}

void IPSecTunnel::UpdateConnectedStatusStart() {
    phase1_seen_ = false;
    for (TrafficMap& map : maps)
        map.UpdateConnectedStatusStart();
}

void IPSecTunnel::UpdateConnectedStatusMarkPhase1AsUp(arena&, int sa) {
    // A different SA number means new keys, so key_time moves: 5 followed by 5 leaves it alone, 5
    // followed by 9 resets it.
    if (sa != last_ike_sa_) {
        last_ike_sa_ = sa;
        key_time = group_.Owner().Now();
    }
    phase1_seen_ = true;
}

void IPSecTunnel::UpdateConnectedStatusMarkPhase2AsUp(arena& a, int map, int sa) {
    if (map < 0) {
        qv::__qv_assert_failed(__FILE__, __LINE__, "UpdateConnectedStatusMarkPhase2AsUp");
        return;
    }
    // The mark must land on map 0, the one map the finish step looks at in transport mode.
    if (mode == MODE_TRANSPORT)
        map = 0;
    TrafficMap& m = maps[map];
    if (sa != m.last_sa) {
        m.last_sa = sa;
        key_time = group_.Owner().Now();
    }
    m.seen = true;
    ReadStatusFile(a, map);
}

void IPSecTunnel::ReadStatusFile(arena&, int map) {
    std::string const name = ConnectionName(map);
    if (name.empty())
        return;
    std::string const path = STATUS_FILE_STEM + name;
    // Often there is no file, because each one is removed once read and is gone until the script
    // writes another. This early return also keeps the delay below from being paid in every cycle.
    if (::access(path.c_str(), F_OK) != 0)
        return;
    lum::os::delay(group_.Owner().StatusFileWait());
    UpdownFile const f = ParseUpdownFile(ReadWhole(path.c_str(), UPDOWN_CHUNK));
    std::remove(path.c_str());
    if (!entry_)
        return;
    lum::tcpip::address const source(f.source), me(f.me);
    TrafficMap const& m = maps[map];
    {
        lum::os::mutex_guard lock(entry_->lock);
        if (f.interface)
            entry_->device_name = "ipsec+";
        // The tunnel's own end serves as the local address only for maps of local type 0, or for
        // map 0 in transport mode. A source address, when given and not zero, wins over it; with
        // neither, the stored address stays as it is.
        bool const me_counts = map == 0 ? (mode == MODE_TRANSPORT || m.local_type == 0)
                                        : m.local_type == 0;
        lum::tcpip::address const* chosen = source.is_valid_and_nonzero() ? &source
                                            : me_counts && me.is_valid()   ? &me
                                                                           : nullptr;
        if (chosen) {
            // Map 0 has its own field and the others are shifted by one, so map 3 goes to
            // further_addresses[2]. An address beyond the list's size is dropped.
            if (map == 0)
                entry_->live_address = *chosen;
            else if (static_cast<std::size_t>(map - 1) < entry_->further_addresses.size())
                entry_->further_addresses[static_cast<std::size_t>(map - 1)] = *chosen;
        }
        entry_->pending_events = STATE_AND_ADDRESS;
    }
    Wake();
}

void IPSecTunnel::UpdateConnectedStatusFinish(arena& a, bool& link_changed, bool& healthy) {
    // Forgetting the number makes a returning SA count as new even if pluto gives it the same one.
    if (!phase1_seen_)
        last_ike_sa_ = -1;
    if (phase1_seen_ != phase1_up_) {
        phase1_changed_ = true;
        phase1_up_ = phase1_seen_;
    }
    // The link is up only if every map in use was seen: with maps 0 and 2 enabled and just 0 seen,
    // it is down. The count is needed because with no map in use the loop would leave up true.
    bool up = true;
    int counted = 0;
    for (int i = 0; i < MAPS; ++i) {
        TrafficMap& m = maps[i];
        if (mode == MODE_TRANSPORT ? i != 0 : !m.enabled)
            continue;
        ++counted;
        if (!m.seen)
            m.last_sa = -1;
        m.up = m.seen;
        up = up && m.seen;
    }
    up = up && counted > 0;
    if (up)
        SetLinkUp(a, link_changed);
    else
        SetLinkDown(a, link_changed);
    // This is set but never cleared, so one good tunnel makes the whole cycle healthy. A tunnel
    // that does not start itself counts even while down, as waiting is normal for it.
    if (enabled && level_ != LEVEL_NONE && (up || startup != STARTUP_START || phase1_seen_))
        healthy = true;
}

void IPSecTunnel::SetLinkUp(arena&, bool& changed) {
    if (Connected())
        return;
    // Only the change to up gets this far, so connected_since keeps the moment the link came up
    // while key_time moves on with each new SA.
    connected_since = key_time = group_.Owner().Now();
    link_changed_ = changed = true;
    group_.NotifyTunnelUp(this);
    if (entry_) {
        lum::os::mutex_guard lock(entry_->lock);
        entry_->pending_events = STATE_AND_ADDRESS;
        entry_->state = interface::UP;
    }
    Wake();
}

void IPSecTunnel::SetLinkDown(arena&, bool& changed) {
    if (!Connected())
        return;
    connected_since = key_time = 0;
    link_changed_ = changed = true;
    group_.NotifyTunnelDown(this);
    if (entry_) {
        lum::os::mutex_guard lock(entry_->lock);
        entry_->pending_events = interface::EVENT_STATE;
        entry_->state = interface::DOWN;
    }
    Wake();
}

int IPSecTunnel::Errored() const {
    if (!Enabled())
        return 0;
    // 2 is kept for a tunnel that should connect by itself and has not; one that is connected or
    // merely waiting gives 1.
    return Connected() || startup != STARTUP_START ? 1 : 2;
}

void IPSecTunnel::GetAllIPAddresses(std::string& out) const {
    out.clear();
    if (!entry_)
        return;
    lum::os::mutex_guard lock(entry_->lock);
    auto add = [&](lum::tcpip::address const& a) {
        // An invalid or zero address means none has been learned yet, so it is left out of the
        // list.
        if (!a.is_valid_and_nonzero())
            return;
        std::string const text = a.get_address_str();
        if (out == text || out.find(text + ", ") == 0 || out.find(", " + text) != std::string::npos)
            return;
        out += (out.empty() ? "" : ", ") + text;
    };
    if (mode == MODE_TRANSPORT) {
        add(entry_->live_address);
        return;
    }
    for (int i = 0; i < MAPS; ++i) {
        if (!maps[i].enabled)
            continue;
        // The same shift by one as in ReadStatusFile, where these addresses are stored.
        if (i == 0)
            add(entry_->live_address);
        else if (static_cast<std::size_t>(i - 1) < entry_->further_addresses.size())
            add(entry_->further_addresses[static_cast<std::size_t>(i - 1)]);
    }
}

}  // namespace qv::zel::ipsec
