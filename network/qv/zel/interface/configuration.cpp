// Applying the stored settings with ifconfig, ip, route and dhcpcd.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "lum/os/delay.h"
#include "qv/reporters.h"
#include "qv/zel/arena.h"
#include "qv/zel/interface/files.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/processes.h"

namespace qv::zel::interface {

namespace {

constexpr char const* assert_source = "../interface";
constexpr char const* loopback_alias = "127.0.0.1";
constexpr char const* loopback_alias_mask = "255.0.0.0";
// With this mask the network is the address itself, so a point-to-point link needs no network
// route.
constexpr unsigned long host_netmask = 0xFFFFFFFF;
constexpr bool wait_for_end = true;

// The attribute lets the compiler check arguments against the pattern; callers must pass c_str()
// for %s and cast the MTU to int for %d.
std::string format(char const* pattern, ...) __attribute__((format(printf, 1, 2)));

std::string format(char const* pattern, ...) {
    char line[256];   // the launcher takes 255 characters
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(line, sizeof line, pattern, args);
    va_end(args);
    return line;
}

// Returns a temporary: its c_str() is valid to the end of the full expression, enough for one
// format call but not for keeping the pointer.
std::string text(lum::tcpip::address const& a) { return a.get_address_str(); }

std::string dhcp_client_pid_file(data const& e) {
    return std::string(files::dhcp_client_pid) + e.device_name + ".pid";
}

// Compares with the live values rather than the last applied ones, so an address changed on the
// device by other means is set again.
bool same_addresses(data const& e) {
    return e.live_address == e.address && e.live_netmask == e.netmask;
}

}  // namespace

// Holds the registry lock for the whole pass, including the commands and delays. force reaches
// only the loopback entry; other entries are compared with their state regardless.
void manager::set_configuration(bool force) {
    lum::os::mutex_guard g(lock_);
    for (auto const& [id, entry] : registry_) {
        data& e = *entry;
        if (!e.active)
            continue;
        // The configure functions decide from the live state and addresses, so these are refreshed
        // first.
        evaluate_interface(&e);
        if (!e.configurable && !e.owner_configured)
            continue;
        if (e.id == LOOPBACK)
            configure_loopback(e, force);
        else
            configure_other(e);
        // Must follow the configure call, which compares the old applied mode with the wanted one.
        // Set earlier, a change from DHCP to static with equal addresses would look already
        // applied and the client would be left running.
        e.applied_mode = e.mode;
        // applied_mtu starts at 0, so the first pass sets any nonzero MTU even if it is the
        // device's default.
        if (e.mtu != e.applied_mtu) {
            e.applied_mtu = e.mtu;
            run(format("%s %s mtu %d", tools::ifconfig, e.device_name.c_str(),
                       static_cast<int>(e.mtu)));
        }
        evaluate_interface(&e);
    }
}

void manager::configure_loopback(data& e, bool force) {
    char const* device = e.device_name.c_str();
    std::string const flush = format("%s flush dev %s", tools::ip_addr, device);
    std::string const alias = format("%s %s:1 %s netmask %s up", tools::ifconfig, device,
                                     loopback_alias, loopback_alias_mask);
    switch (e.mode) {
    case MODE_STATIC:
        if (!force && e.applied_mode == MODE_STATIC && same_addresses(e))
            return;
        run(flush);
        run(format("%s %s %s netmask %s up", tools::ifconfig, device, text(e.address).c_str(),
                   text(e.netmask).c_str()));
        run(alias);
        return;
    case MODE_DHCP:
        // No DHCP client on the loopback device.
        qv::__qv_assert_failed(assert_source, __LINE__, "set_configuration");
        return;
    case MODE_OFF:
        if (!force && e.applied_mode == MODE_OFF)
            return;
        run(flush);
        run(format("%s %s up", tools::ifconfig, device));
        run(alias);
        return;
    default:
        return;
    }
}

void manager::configure_other(data& e) {
    char const* device = e.device_name.c_str();
    switch (e.mode) {
    case MODE_OFF:
        if (e.state != UP)
            return;
        // The client is ended before the device goes down so that it cannot configure it again,
        // and the pid file is removed only afterwards because the kill reads it.
        stop_dhcp_client(e);
        std::remove(dhcp_client_pid_file(e).c_str());
        run(format("%s %s down", tools::ifconfig, device));
        lan_power(e, false);
        return;
    case MODE_STATIC:
        if (e.state != DOWN && e.applied_mode == MODE_STATIC && same_addresses(e))
            return;
        // Power comes on before any command touches the device; the off case cuts it last.
        lan_power(e, true);
        if (stop_dhcp_client(e)) {
            std::remove(dhcp_client_pid_file(e).c_str());
            lum::os::delay(timing_.settle_us);
        }
        // May take the device down, so it runs before the ifconfig call that assigns the address
        // and thereby brings the device up.
        check_mac(&e);
        if (e.point_to_point) {
            run(format("%s %s %s dstaddr %s", tools::ifconfig, device, text(e.address).c_str(),
                       text(e.gateway).c_str()));
            if (e.netmask.get_host_address() != host_netmask) {
                lum::tcpip::address network(e.address.get_host_address() &
                                                e.netmask.get_host_address(),
                                            0);
                run(format("%s add -net %s netmask %s dev %s", tools::route,
                           text(network).c_str(), text(e.netmask).c_str(), device));
            }
        } else {
            run(format("%s %s %s netmask %s", tools::ifconfig, device, text(e.address).c_str(),
                       text(e.netmask).c_str()));
        }
        return;
    case MODE_DHCP: {
        if (e.state != DOWN && e.applied_mode == MODE_DHCP)
            return;
        lan_power(e, true);
        run(format("%s %s 0.0.0.0", tools::ifconfig, device));
        lum::os::delay(timing_.settle_us);
        run(format("%s %s down", tools::ifconfig, device));
        check_mac(&e);
        lum::os::delay(timing_.settle_us);
        std::string const files = std::string(files::dhcp_client_files) + e.device_name;
        // Removes what an earlier client run left for this device, so the new one starts without
        // it.
        std::remove((files + ".info").c_str());
        std::remove((files + ".cache").c_str());
        build_dhcp_up_script(&e);
        // The script just built is passed by path. The trailing & puts the client in the
        // background; otherwise this call could wait on it with the registry lock held.
        run(format("%s -R -G -t 0 -c %s%s %s &", tools::dhcp_client, files::dhcp_up_script,
                   device, device));
        return;
    }
    default:
        return;
    }
}

// Waits for the process to end, so callers can remove the pid file and reconfigure the device
// without the old client interfering.
bool manager::stop_dhcp_client(data const& e) {
    return kill_process_by_pid_file(dhcp_client_pid_file(e).c_str(), wait_for_end);
}

void manager::lan_power(data const& e, bool on) {
    if (e.id == LAN && arena_.unit)
        arena_.unit->LANPowerControl(on);
}

void manager::check_mac(data* entry) {
    data& e = *entry;
    mac_address const none{};
    if (e.configured_mac == none)
        return;
    auto requests = probe_->open();
    if (!requests)
        return;
    mac_address current{};
    // Linux device names hold at most 15 characters plus the terminator. If current stays all zero
    // it differs from the configured address, which is then set.
    requests->hardware(e.device_name.substr(0, 15), current);
    if (current == e.configured_mac)
        return;
    char const* device = e.device_name.c_str();
    auto const& m = e.configured_mac;
    // Many drivers refuse a new hardware address while the device is up. It is left down here, and
    // the caller's later steps bring it up.
    run(format("%s %s down", tools::ifconfig, device));
    run(format("%s %s hw ether %02x:%02x:%02x:%02x:%02x:%02x", tools::ifconfig, device, m[0],
               m[1], m[2], m[3], m[4], m[5]));
}

}  // namespace qv::zel::interface
