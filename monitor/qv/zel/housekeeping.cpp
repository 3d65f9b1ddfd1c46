// The service's smaller operations: temperature, status lines, host name
// and hosts file, LAN bridge list, timed reboot and the reboot lock-out,
// the non-volatile log's settings file, the LAN, VPN and DSL status texts
// and the DSL module's power.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "lum/os/delay.h"
#include "lum/os/shell_quote.h"
#include "lum/platform/driver_files.h"
#include "qv/zel/dsl/connection.h"
#include "qv/zel/dsl/manager.h"
#include "qv/zel/interface/data.h"
#include "qv/zel/ipsec/manager.h"
#include "qv/zel/log.h"
#include "qv/zel/pptp_l2tp/manager.h"
#include "qv/zel/processes.h"
#include "qv/zel/service.h"
#include "qv/zel/snmp/traps.h"
#include "qv/zel/temperature.h"
#include "qv/zel/vpn/manager.h"

namespace qv::zel {

namespace {

constexpr char const* hosts_file = "/etc/config/hosts";
constexpr char const* timed_reboot_file = "/tmp/timed-reboot";
constexpr char const* nv_settings_file = "/etc/config/nv.conf";
constexpr char const* lan_device = "eth0";
constexpr char const* lan_bridge = "br0";   // the LAN's device while it is bridged
// The buffer has one byte more than this, so a full reading still ends in a zero.
constexpr std::size_t reading_size = 15;
constexpr int logged_move = 5000;   // millidegrees: a move this big is logged
constexpr unsigned long seconds_per_minute = 60;
// Applies only when the file is created, less the umask; an existing file keeps its mode.
constexpr mode_t settings_mode = 0700;

std::string dotted(std::uint32_t host_order) {
    in_addr a{htonl(host_order)};
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// The whole text into a file created or emptied; false when it would not open.
bool write_whole(char const* path, void const* data, std::size_t size) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, settings_mode);
    if (fd < 0)
        return false;
    // A short write also counts as failure. The old content is gone by then, as opening has
    // already emptied the file.
    bool const written = ::write(fd, data, size) == static_cast<ssize_t>(size);
    ::close(fd);
    return written;
}

// The interface's hardware address; zeros when it cannot be read.
void hardware_address(char const* device, unsigned char (&out)[6]) {
    // Cleared first, so each failure below leaves the zeros.
    std::memset(out, 0, sizeof out);
    // No traffic passes through this socket; the ioctl merely needs one to reach the interface.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    ifreq ifr{};
    // ifr starts zeroed and its last name byte is never written, so a longer name is cut but still
    // terminated.
    std::strncpy(ifr.ifr_name, device, IFNAMSIZ - 1);
    if (::ioctl(fd, SIOCGIFHWADDR, &ifr) == 0)
        std::memcpy(out, ifr.ifr_hwaddr.sa_data, sizeof out);
    ::close(fd);
}

// The word of the temperature e-mail's subject, with its blank.
std::string condition_word(temperature_condition c) {
    switch (c) {
    case temperature_condition::low: return "low ";
    case temperature_condition::high: return "high ";
    case temperature_condition::normal: break;
    }
    return "normal ";
}

}  // namespace

// ---------------------------------------------------------------- temperature

void service::read_temperature() {
    // Without a sensor nothing is touched, not even temperature_valid.
    if (!datastore_.temperature_sensor_present)
        return;
    namespace files = lum::platform::driver_files;
    char text[reading_size + 1] = {};
    ssize_t n = -1;
    int fd = files::open(temperature_input(temperature_sensor_address_).c_str(), O_RDONLY);
    if (fd >= 0) {
        n = files::read(fd, text, reading_size);
        files::close(fd);
    }
    // A failed or empty read only marks the reading invalid. The last value, the extremes and the
    // alarm stay as they were, so one bad read raises or ends no alarm.
    if (n <= 0) {
        datastore_.temperature_valid = false;
        return;
    }
    datastore_.temperature_valid = true;
    // Parsing stops at the first non-digit, so "23500\n" gives 23500, in millidegrees.
    int const value = static_cast<int>(std::strtol(text, nullptr, 10));
    datastore_.temperature_min = std::min(datastore_.temperature_min, value);
    datastore_.temperature_max = std::max(datastore_.temperature_max, value);
    datastore_.temperature = value;

    temperature_condition const condition = judge_temperature(
        value, datastore_.lower_temperature, datastore_.upper_temperature);
    // The alarm is told of normal readings too, so it can see a condition end. The result is a bit
    // mask indexed by event kind: a kind numbered 2 is due when bit 4 is set. The trap limiter is
    // asked only when the trap bit is set.
    unsigned long const notify =
        datastore_.temperature_alarm.set_state(condition != temperature_condition::normal);
    // SMS is not served.
    if ((notify & (1ul << events::snmp_trap)) && datastore_.trap_limiter.can_event())
        snmp::send_temp_trap(value);
    // The DNP3 event and the e-mail do not depend on the trap limiter, so they still go out when
    // it holds the trap back.
    if (notify & (1ul << events::dnp3_event))
        arena_.dnp3.temp_event();
    if (notify & (1ul << events::email))
        arena_.email.system_event("Temperature " + condition_word(condition) + temp_to_string(value));

    // Compares with the last logged value, not the last reading, so slow drift is caught too:
    // after 20000 is logged, 22000 and 24900 pass silently and 25000 is logged. The wider type
    // keeps the difference from overflowing.
    if (log::enabled(log::SYS) && std::abs(static_cast<long long>(value) -
                                           last_logged_temperature_) >= logged_move) {
        log::writer << "SYS: temperature: " << temp_to_string(value) << std::endl;
        last_logged_temperature_ = value;
    }
}

// Returns true only when it has logged, which tells the caller that a new interval begins. With an
// interval of 5 that takes 300 seconds since last.
bool service::status_logging(unsigned long last) {
    int const interval = datastore_.status_log_interval_min;
    // An interval below 1 turns the logging off, and is ruled out before the cast, which would
    // make a negative number huge.
    if (!log::enabled(log::STATUS) || interval < 1 ||
        lum::os::elapsed(last) < static_cast<unsigned long>(interval) * seconds_per_minute)
        return false;
    log::writer << "STATUS: SYS: uptime " << lum::os::uptime() << ", temp "
                << temp_to_string(datastore_.temperature) << std::endl;
    managers_status_logging(log::writer);
    return true;
}

// ---------------------------------------------------------------- host name

void service::hostname_handler() {
    std::string name = datastore_.host_name;
    // The name ends at its first blank or unprintable character: "site 7" becomes "site". The cast
    // matters because the ctype functions are undefined for negative char values.
    auto const cut = std::find_if(name.begin(), name.end(), [](char c) {
        auto const u = static_cast<unsigned char>(c);
        return std::isspace(u) || !std::isprint(u);
    });
    name.erase(cut, name.end());
    // Builds a name from the last three bytes of the hardware address: prefix "modem" and an
    // address ending in 33:44:55 give "modem-33-44-55". If the address cannot be read, the name
    // ends in "-00-00-00".
    if (name.empty()) {
        unsigned char mac[6];
        hardware_address(lan_device, mac);
        char made[64];
        std::snprintf(made, sizeof made, "%s-%02x-%02x-%02x",
                      arena_.branding.get_hostname_prefix(), mac[3], mac[4], mac[5]);
        name = made;
        datastore_.host_name = name;   // saved with the next save
    }
    // Written before the name is set, so that the new host name already resolves locally; if the
    // file fails, the system keeps its old name.
    std::string const hosts = "127.0.0.1 localhost " + name + "\n";
    if (!write_whole(hosts_file, hosts.data(), hosts.size()))
        return;
    ::sethostname(name.c_str(), name.size());
}

// ---------------------------------------------------------------- LAN

bool service::bridge_to_lan(std::string const& device, bool add) {
    lum::os::mutex_guard g(request_mutex_);
    auto const found = std::find(lan_bridge_.begin(), lan_bridge_.end(), device);
    // Adding a device already there or removing an absent one changes nothing, so no rebuild is
    // requested.
    if (add == (found != lan_bridge_.end()))
        return false;
    if (add)
        lan_bridge_.push_back(device);
    else
        lan_bridge_.erase(found);
    lan_bridge_changed_ = true;
    return true;
}

// Returns a copy, which the caller can walk without the mutex.
std::list<std::string> service::lan_bridge_members() {
    lum::os::mutex_guard g(request_mutex_);
    return lan_bridge_;
}

// Applies the list kept by bridge_to_lan to the system, and does nothing unless it changed since
// the last call. The bridge is rebuilt from nothing each time, so a removed member needs no
// command of its own.
void service::setup_lan_bridge() {
    std::list<std::string> members;
    {
        // Flag and list are taken together under the mutex, and the commands run without it. A
        // change that arrives meanwhile sets the flag again and is handled by the next call.
        lum::os::mutex_guard g(request_mutex_);
        if (!lan_bridge_changed_)
            return;
        lan_bridge_changed_ = false;
        members = lan_bridge_;
    }
    auto& registry = arena_.interface_registry;
    interface::data* lan = registry.find_interface(interface::LAN);
    auto run = [this](std::string const& command) { launcher_2_.start(command.c_str()); };
    // Takes the registry's mutex before the entry's lock; other code that needs both must keep
    // this order to avoid a deadlock.
    auto lan_device_becomes = [&](char const* device) {
        if (!lan)
            return;
        lum::os::mutex_guard g(registry.mutex());
        lum::os::mutex_guard held(lan->lock);
        lan->device_name = device;
    };
    std::string const port = lan_device;
    if (members.empty()) {
        // With no members and the LAN not on the bridge there is nothing to undo.
        if (!lan || lan->device_name != lan_bridge)
            return;
        // A bridge has to be down before brctl can delete it.
        run(std::string("ifconfig ") + lan_bridge + " down");
        run("ifconfig " + port + " down");
        run(std::string("brctl delbr ") + lan_bridge);
        run("ifconfig " + port + " 0.0.0.0 -promisc up");
        run("ifconfig " + port + " down");
        // The device name changes before the configuration is requested, so the LAN's settings go
        // to the port and no longer to the deleted bridge.
        lan_device_becomes(lan_device);
        request_interface_config_set();
        return;
    }
    run(std::string("ifconfig ") + lan_bridge + " down");
    run(std::string("brctl delbr ") + lan_bridge);
    run(std::string("brctl addbr ") + lan_bridge);
    // With no forwarding delay the ports pass traffic as soon as they join.
    run(std::string("brctl setfd ") + lan_bridge + " 0");
    run(std::string("brctl addif ") + lan_bridge + " " + port);
    // The port gives up its address because the LAN's address belongs on the bridge from now on.
    run("ifconfig " + port + " 0.0.0.0 promisc up");
    // The members' names come from their managers' settings.
    for (auto const& member : members) {
        // Quoted so that an odd name stays one word in both commands.
        std::string const device = lum::os::shell_quote(member);
        run(std::string("brctl addif ") + lan_bridge + " " + device);
        run("ifconfig " + device + " 0.0.0.0 promisc up");
    }
    lan_device_becomes(lan_bridge);
    request_interface_config_set();
    interface::manager::wake_signaler();
}

// Prints the configured address, not the live one, and nothing when there is no LAN.
void service::print_lan_address() {
    if (auto const lan = arena_.interfaces->lan())
        std::cout << "LAN IP address is " << dotted(lan->configured_address) << std::endl;
}

void service::iface_status_as_string(std::string& text, bool vpn, bool lines) {
    if (vpn) {
        if (arena_.ssl_vpn)
            arena_.ssl_vpn->status_as_string(text, lines);
        if (arena_.ipsec)
            arena_.ipsec->GetStatusString(text, lines);
        if (arena_.pptp_l2tp)
            arena_.pptp_l2tp->status_as_string(text, lines);
        return;
    }
    auto const lan = arena_.interfaces->lan();
    if (!lan)
        return;
    text = "LAN:";
    if (lines)
        text += " ";
    text += lan->up ? "Up (" + dotted(lan->address) + ")" : std::string("Down");
    if (lines)
        text += "\n";
}

void service::dsl_status_as_string(std::string& text) {
    if (!arena_.dsl)
        return;
    dsl::manager& m = *arena_.dsl;
    // Held to the end, so the line's data and the connections come from one moment.
    lum::os::mutex_guard g(m.get_mutex());
    dsl::data const& line = m.get_data();
    text += std::string("Line: ") + (line.line_up ? "Up" : "Down") + "\n";
    text += "State: " + line.status + "\n";
    text += "Sync down: " + std::to_string(line.sync_down) + "\n";
    text += "Sync up: " + std::to_string(line.sync_up) + "\n";
    for (int n = 0; n < m.count_connections(); ++n) {
        dsl::connection* c = m.get_connection(n);
        if (!c)
            continue;
        // Numbered from 1 by position, so a skipped connection leaves a gap and the others keep
        // their numbers.
        text += "Connection " + std::to_string(n + 1) + ": ";
        if (!c->connected()) {
            text += "Down\n";
            continue;
        }
        text += "Up";
        // A connection can be up without a usable address yet; then only "Up" is shown.
        if (c->entry() && c->entry()->address.is_valid_and_nonzero())
            text += " (" + c->entry()->address.get_address_str() + ")";
        text += "\n";
    }
}

void service::shutdown_dsl_module() {
    if (arena_.dsl)
        arena_.dsl->shutdown_module();
}

void service::start_dsl_module() {
    if (arena_.dsl)
        arena_.dsl->start();
}

// Every VPN manager present gets the same control and name, so each has to cope with a name that
// is not its own.
void service::vpn_control(service_controls control, char const* name) {
    if (arena_.ssl_vpn)
        arena_.ssl_vpn->control(static_cast<int>(control), name);
    if (arena_.ipsec)
        arena_.ipsec->Control(control, name);
    if (arena_.pptp_l2tp)
        arena_.pptp_l2tp->control(static_cast<int>(control), name);
}

// ---------------------------------------------------------------- reboots

void service::timed_reboot_setup(bool locked) {
    // While locked the file says "0" whatever the setting is; unlocking writes the setting back.
    std::string const text = locked ? "0" : std::to_string(datastore_.timed_reboot);
    // with its terminating zero, as the reader expects
    write_whole(timed_reboot_file, text.c_str(), text.size() + 1);
}

// Unlocking always succeeds. The mutex is held across the file write too, so reboot_lockout_ and
// the file change together.
bool service::lockout_reboots(bool lock) {
    lum::os::mutex_guard g(request_mutex_);
    if (!lock) {
        reboot_lockout_ = false;
        timed_reboot_setup(false);
        return true;
    }
    // A reboot already requested can no longer be locked out, and neither the flag nor the file is
    // changed.
    if (datastore_.reboot_request)
        return false;
    reboot_lockout_ = true;
    timed_reboot_setup(true);
    return true;
}

// ---------------------------------------------------------------- logging

void service::non_volatile_log_setup() {
    // A mask of 0 switches the categories off while the log is disabled, and the stored mask stays
    // for later.
    log::set_mask(datastore_.nv_log_enabled ? datastore_.nv_log_mask : 0);
    // The file is three 32-bit words in the machine's byte order: the enable flag, the size in
    // bytes and the reserved value. A size of 64 KB is stored as 65536.
    std::uint32_t const words[3] = {
        datastore_.nv_log_enabled ? 1u : 0u,
        static_cast<std::uint32_t>(datastore_.nv_log_size_kb) * 1024u,
        static_cast<std::uint32_t>(datastore_.nv_reserved)};
    if (!write_whole(nv_settings_file, words, sizeof words))
        return;
    // Signalled only after the new settings are in the file. The test for 0 matters: kill with pid
    // 0 would signal this process's own group.
    if (int pid = check_process("/bin/nvlogger"))
        ::kill(pid, SIGUSR1);
}

}  // namespace qv::zel
