/*
 * Keeps the configured tunnels running by polling: setting changes and control calls leave flags,
 * and `check` acts on them later. A full pass tears down, starts PPTP, starts L2TP, withdraws
 * credentials and then follows the links. The tear-down only reads the restart requests and the
 * two start steps consume them, so it has to come first. The steps under `check` count on its
 * holding `lock_`; an interface entry's own lock is taken inside that one, never the other way
 * round.
 */
#include "qv/zel/pptp_l2tp/manager.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "lum/os/delay.h"
#include "lum/os/shell_quote.h"
#include "qv/zel/arena.h"
#include "qv/zel/interface/loopback_check.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/ppp/password_handler.h"
#include "qv/zel/ppp/update_dns.h"
#include "qv/zel/pptp_l2tp/files.h"
#include "qv/zel/processes.h"

namespace qv::zel::pptp_l2tp {

namespace {

constexpr int light_checks_between = 3;   // light checks after each full one
constexpr char const* l2tpd_name = "/bin/l2tpd";
constexpr char const* config_folder = "/tmp/config";
constexpr bool wait_for_end = true;
constexpr int operation_stop = 0, operation_start = 1, operation_restart = 2;

std::string pptp_pid_file(int n) { return "/var/run/pptp." + std::to_string(n) + ".pid"; }
std::string pppd_pid_file(int id) { return "/var/run/ppp" + std::to_string(id) + ".pid"; }

// One number serves as registry id, pppd unit and pid file name: n = 1 gives 21, "ppp21" and
// "/var/run/ppp21.pid".
int interface_id(int n) { return interface::PPTP_L2TP_FIRST + n; }

void stop_l2tpd() { kill_process(l2tpd_name, wait_for_end, "PPTP", false); }

}  // namespace

manager::manager(arena& a) : arena_(a), common_(a.config, "pptp-conf-common", "") {
    for (int n = 0; n < tunnels; ++n) {
        tunnels_.push_back(std::make_unique<tunnel_config>(a.config, n));
        std::string const device = "ppp" + std::to_string(interface_id(n));
        links_[n].entry = a.interface_registry.register_interface(
            interface_id(n), "XXX", device.c_str(), interface::interface_class::vpn, false);
        // The handler keeps this pointer. `links_` is an array inside an object that cannot be
        // copied or moved, so the address holds until the destructor unregisters it.
        a.ppp_secrets.register_entry(&links_[n].credential);
    }
    copy_to_entries();
}

manager::~manager() {
    for (int n = 0; n < tunnels; ++n) {
        arena_.ppp_secrets.unregister_entry(&links_[n].credential);
        arena_.interface_registry.delete_interface(interface_id(n));
    }
}

unsigned long manager::now() const {
    return timing_.uptime ? timing_.uptime() : lum::os::uptime();
}

unsigned long manager::connected_seconds(int n) {
    lum::os::mutex_guard g(lock_);
    tunnel_config const& t = *tunnels_[static_cast<std::size_t>(n)];
    unsigned long const at = now();
    // The comparison guards the unsigned subtraction: up at 100 and now 160 gives 60, while a
    // clock behind `up_since` gives 0 instead of a huge number.
    return t.connected && at > t.up_since ? at - t.up_since : 0;
}

void manager::copy_to_entries() {
    for (int n = 0; n < tunnels; ++n) {
        interface::data* entry = links_[n].entry;
        if (!entry)
            continue;
        lum::os::mutex_guard g(entry->lock);
        entry->display_name = tunnels_[n]->name;
        entry->active = tunnels_[n]->valid;
    }
}

void manager::update() {
    lum::os::mutex_guard g(lock_);
    // Reset first, so a record without the 'l' key means off rather than the previous setting.
    use_loopback_ = false;
    char* value = nullptr;
    char* next = nullptr;
    while (char const key = lum::configs::tokenise_element(common_, ';', value, next))
        if (key == 'l')
            use_loopback_ = std::strtol(value, nullptr, 10) != 0;
    // A tunnel stored as not valid stays so even if its settings would pass, as `validate` is
    // called only to confirm a set flag.
    for (auto& t : tunnels_) {
        t->update();
        // A stored valid flag holds only for settings that still pass (an
        // imported record may carry anything).
        if (t->valid)
            t->validate();
    }
    copy_to_entries();
    change_request_ = true;
}

void manager::finalise() {
    lum::os::mutex_guard g(lock_);
    common_.formatted_set("l=%d", use_loopback_ ? 1 : 0);
    for (auto& t : tunnels_)
        t->finalise();
    copy_to_entries();
    change_request_ = true;
}

void manager::control(int operation, char const* name) {
    lum::os::mutex_guard g(lock_);
    // A null name matches no tunnel.
    bool const all = name && std::strcmp(name, "ALL") == 0;
    for (auto& t : tunnels_) {
        if (!t->valid || !(all || (name && t->name == name)))
            continue;
        if (operation == operation_start || operation == operation_restart)
            t->enabled = true;
        else if (operation == operation_stop)
            t->enabled = false;
        // Reached for an unknown operation too, which restarts the tunnel with `enabled` as it
        // was. `change_request_` is not set here, so up to three light checks may pass before the
        // request is served.
        t->restart_request = true;
    }
}

int manager::errored() {
    lum::os::mutex_guard g(lock_);
    constexpr int unused = 0, running = 1, fault = 2;
    int state = unused;
    for (auto& t : tunnels_) {
        if (!t->active())
            continue;
        // One active tunnel that is down decides the answer, whatever the others do; a tunnel
        // still connecting counts as down.
        if (!t->connected)
            return fault;
        state = running;
    }
    return state;
}

void manager::status_logging(std::ostream& out) {
    lum::os::mutex_guard g(lock_);
    for (int n = 0; n < tunnels; ++n) {
        tunnel_config const& t = *tunnels_[n];
        if (!t.active())
            continue;
        out << "STATUS: PPTP: " << t.name << ": state ";
        if (t.connected && links_[n].entry) {
            lum::tcpip::address address;
            {
                // The address is copied out so that the entry's lock is not held while the stream
                // is written.
                lum::os::mutex_guard held(links_[n].entry->lock);
                address = links_[n].entry->live_address;
            }
            out << "up, IP " << address << ", uptime " << now() - t.up_since;
        } else {
            out << "down";
        }
        out << std::endl;
    }
}

void manager::status_as_string(std::string& out, bool multi_line) {
    lum::os::mutex_guard g(lock_);
    bool first = true;
    for (auto& t : tunnels_) {
        if (!t->active())
            continue;
        char const* state = t->connected ? "Up" : "Down";
        if (multi_line) {
            out += t->name + ": " + state + "\n";
            continue;
        }
        // The heading is added once, before the first active tunnel: "x" with tunnels a up and b
        // down becomes "x, PPTP: a:Up,b:Down". With no active tunnel the text stays as it came.
        if (first) {
            if (!out.empty())
                out += ", ";
            out += "PPTP: ";
            first = false;
        } else {
            out += ",";
        }
        out += t->name + ":" + state;
    }
}

void manager::check() {
    lum::os::mutex_guard g(lock_);
    // Without a change the counter goes 0, 1, 2 through three light checks, and the fourth call
    // finds 3 and does the full pass.
    if (!change_request_ && light_checks_ < light_checks_between) {
        ++light_checks_;
        follow_links();
        return;
    }
    light_checks_ = 0;
    change_request_ = false;
    full_check();
}

void manager::full_check() {
    ::mkdir(config_folder, 0755);
    tear_down_restarted();
    check_pptp();
    check_l2tp();
    withdraw_inactive_credentials();
    follow_links();
}

void manager::stop_pppd(int n) {
    kill_process_by_pid_file(pppd_pid_file(interface_id(n)).c_str(), wait_for_end);
}

void manager::tear_down_restarted() {
    for (int n = 0; n < tunnels; ++n) {
        // Inactive tunnels are torn down as well; this is how a stop through `control` takes
        // effect.
        if (!tunnels_[n]->restart_request)
            continue;
        link& l = links_[n];
        // The link's flags tell how the tunnel was started, whatever its type is now, so a tunnel
        // switched from PPTP to L2TP still has its old process ended.
        if (l.pptp_started) {
            kill_process_by_pid_file(pptp_pid_file(n).c_str(), wait_for_end);
            l.pptp_started = false;
        }
        if (l.in_l2tpd_conf) {
            // The one daemon carries all L2TP tunnels, so the others drop too; `check_l2tp` then
            // finds it gone and starts it again for those active.
            stop_l2tpd();
            l.in_l2tpd_conf = false;
        }
        stop_pppd(n);
    }
}

bool manager::build(int n) {
    tunnel_config const& t = *tunnels_[n];
    if (!write_private_file(options_path(t, n).c_str(), options_text(t, interface_id(n))))
        return false;
    write_up_script();
    ppp::password_entry& c = links_[n].credential;
    c.flags = ppp::password_entry::chap | ppp::password_entry::pap;
    c.enabled = true;
    // pppd looks the secret up by these two words, so they must equal the "name" and "remotename"
    // lines of the options file.
    c.client = login_name(t);
    c.server = t.name;
    c.secret = t.password;
    // The files are written from the entries as they stand, so the credential must be complete by
    // now.
    arena_.ppp_secrets.rebuild_files();
    return true;
}

void manager::check_pptp() {
    for (int n = 0; n < tunnels; ++n) {
        tunnel_config& t = *tunnels_[n];
        if (t.type != PPTP)
            continue;
        // Read and cleared in one step, and before the test for active, so a disabled tunnel does
        // not carry an old request along.
        bool const restart = t.restart_request.exchange(false);
        if (!t.active())
            continue;
        // A pptp process that still runs is left alone even when its link is down.
        if (!restart && check_process_by_pid_file(pptp_pid_file(n).c_str()) != 0)
            continue;
        build(n);
        stop_pppd(n);
        // Spent with `lock_` held: at the default pause, three PPTP tunnels started in one pass
        // keep other callers waiting 9 seconds for this alone.
        lum::os::delay(timing_.restart_pause_us);
        // Makes `follow_links` take the next UP as a new session, with fresh name servers and
        // start time.
        t.connected = false;
        // The host is what the web page took: one quoted word.
        std::string const command = "/bin/pptp " + lum::os::shell_quote(t.host) + " file " +
                                    options_path(t, n) + " &";
        commands_.start(command.c_str());
        links_[n].pptp_started = true;
    }
}

void manager::check_l2tp() {
    bool const running = check_process(l2tpd_name) != 0;
    bool any_active = false, restart = false;
    for (auto& t : tunnels_) {
        if (t->type != L2TP)
            continue;
        any_active = any_active || t->active();
        // The exchange stands on the left so that it runs for each L2TP tunnel; after `||` it
        // would be skipped once `restart` is true, and later requests would stay set.
        restart = t->restart_request.exchange(false) || restart;
    }
    if (!any_active) {
        stop_l2tpd();
        return;
    }
    bool const changed =
        interface::LoopbackIpCheck(arena_, "PPTP: ", running, use_loopback_, listen_address_);
    // One daemon reads one configuration, so a single reason, be it a changed address, a missing
    // process or a restart request, rebuilds all active L2TP tunnels.
    if (!changed && running && !restart)
        return;
    stop_l2tpd();
    std::vector<l2tp_section> sections;
    for (int n = 0; n < tunnels; ++n) {
        tunnel_config& t = *tunnels_[n];
        if (t.type != L2TP || !t.active())
            continue;
        sections.push_back({n, t.host});
        stop_pppd(n);
        t.connected = false;
        build(n);
        links_[n].in_l2tpd_conf = true;
    }
    write_private_file(l2tpd_conf_path, l2tpd_conf_text(listen_address_, sections));
    // A daemon still found after the stop is not started a second time.
    if (check_process(l2tpd_name) == 0) {
        std::string const command = std::string(l2tpd_name) + " -c " + l2tpd_conf_path + " -D &";
        commands_.start(command.c_str());
    }
}

// A tunnel that is no longer active takes its password out of the
// secrets files.
void manager::withdraw_inactive_credentials() {
    bool changed = false;
    for (int n = 0; n < tunnels; ++n) {
        ppp::password_entry& c = links_[n].credential;
        // `enabled` remembers what was last put in the files, so each withdrawal causes one
        // rewrite, shared by all tunnels withdrawn in the same pass.
        if (c.enabled && !tunnels_[n]->active()) {
            c.enabled = false;
            changed = true;
        }
    }
    if (changed)
        arena_.ppp_secrets.rebuild_files();
}

void manager::follow_links() {
    for (int n = 0; n < tunnels; ++n) {
        tunnel_config& t = *tunnels_[n];
        interface::data* entry = links_[n].entry;
        if (!t.active() || !entry)
            continue;
        std::uint32_t state;
        {
            // Released before `update_dns`, which takes the same lock itself.
            lum::os::mutex_guard held(entry->lock);
            state = entry->state;
        }
        // Acts only on the step from not connected to UP, so a link that stays up is not read
        // again. The servers are in the entry before the event announces them.
        if (!t.connected && state == interface::UP) {
            ppp::update_dns(entry);
            arena_.interface_registry.dns_event();
            t.up_since = now();
            t.connected = true;
        }
        // A state that is neither UP nor DOWN leaves `connected` as it was.
        if (state == interface::DOWN)
            t.connected = false;
    }
}

}  // namespace qv::zel::pptp_l2tp
