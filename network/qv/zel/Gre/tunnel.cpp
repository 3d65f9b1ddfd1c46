/*
 * Turns a tunnel's settings into ip commands and keeps the registry entry in step. Settings arrive
 * from the record through Update or from the setters; Finalise writes them back. Start makes the
 * kernel device and sets the observer and keepalive going; TunnelUp and TunnelDown then handle
 * link and address, and Stop undoes it all. Most setters only mark the tunnel changed, and Reload
 * restarts it if so. Locks are taken in one order in the setters: the manager's, then the loop's
 * guard.
 */
#include "qv/zel/Gre/tunnel.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "qv/reporters.h"
#include "qv/zel/Gre/manager.h"
#include "qv/zel/arena.h"
#include "qv/zel/firewall/record_text.h"
#include "qv/zel/interface/data.h"
#include "qv/zel/interface/manager.h"

namespace qv::zel::Gre {

namespace {

constexpr std::size_t command_buffer = 128;   // a longer line is cut
constexpr int default_prefix = 24;            // a record without "n" nor a peer
constexpr std::uint32_t all_ones = 0xffffffff;

// Whole numbers of the record are unsigned decimals.
int read_whole(std::string const& text) {
    // strtoul accepts a minus sign, so a "-5" written by Finalise's %d wraps and comes back as -5.
    // Text without digits gives 0.
    return static_cast<int>(static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10)));
}

// The unsigned comparison catches both ends: 33 becomes 32, and -1, being huge as unsigned,
// becomes 32 too. 0 to 32 pass unchanged.
int held_prefix(int prefix) {
    return static_cast<unsigned>(prefix) > static_cast<unsigned>(prefix_limit) ? prefix_limit
                                                                                : prefix;
}

lum::tcpip::address mask_of(int prefix) {
    lum::tcpip::address mask;
    // For 24 the shift is 32 - 24 = 8, giving 0xffffff00. A prefix of 0 is handled apart, because
    // shifting a 32-bit value by 32 is undefined.
    mask.set_address(static_cast<unsigned long>(
        prefix <= 0 ? 0 : all_ones << (prefix_limit - held_prefix(prefix))));
    return mask;
}

}  // namespace

std::string clean_label(std::string const& label) {
    // The explicit length 4 puts the NUL into the search set; a plain literal would end before it.
    // With no match the whole label is kept.
    std::string out = label.substr(0, label.find_first_of(std::string(";\r\n\0", 4)));
    if (out.size() > label_limit)
        out.resize(label_limit);
    return out;
}

GreTunnel::GreTunnel(std::unique_ptr<lum::configs::element> record, arena& a,
                     lum::async::core& loop, int tunnel_id, raw_socket& socket)
    : id(tunnel_id), arena_(a), loop_(loop), record_(std::move(record)) {
    char device_name[16];
    std::snprintf(device_name, sizeof device_name, "gre%d", id + 1);
    // The label is still empty here; Update and Setup put it into the entry's display name later.
    // Tunnel id 0 has the device gre1.
    entry_ = a.interface_registry.register_interface(interface::GRE_FIRST + id, label.c_str(),
                                                     device_name, interface::interface_class::gre,
                                                     false);
    {
        lum::os::mutex_guard held(entry_->lock);
        entry_->externally_managed = true;
        entry_->route_by_device = true;
    }
    // The keepalive must exist before the observer, which is given the address of its link value.
    keepalive_ = std::make_unique<Keepalive>(*this, socket);
    observer_ = std::make_unique<InterfaceUpDown>(*this, &keepalive_->link, *entry_);
    // Replacing a missing record lets Update, Finalise and record() dereference it without a test.
    if (!QV_ASSERT(record_ != nullptr))
        record_ = std::make_unique<lum::configs::element>();
    keepalive_->set_core(loop_);
    loop_.insert_client(*keepalive_);
}

GreTunnel::~GreTunnel() {
    // Stop comes first because its commands read the device name through entry_. After
    // leave_device() it does nothing, and the kernel device survives.
    Stop();
    arena_.interface_registry.delete_interface(interface::GRE_FIRST + id);
    entry_ = nullptr;
    record_.reset();
    // The observer goes before the keepalive whose link it was given, and the keepalive leaves the
    // loop before it is destroyed.
    observer_.reset();
    loop_.remove_client(*keepalive_);
    keepalive_.reset();
}

void GreTunnel::say(std::string const& text) const {
    std::cout << "GRE " << label << ": " << text << std::endl;
}

void GreTunnel::say_debug(std::string const& text) const {
    if (debug)
        say(text);
}

void GreTunnel::run(char const* format, ...) {
    char line[command_buffer];
    va_list args;
    va_start(args, format);
    // At most 127 characters and the NUL fit; the rest of a longer command is dropped.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    commands_.start(line);
}

std::string const& GreTunnel::device() const { return entry_->device_name; }

std::string GreTunnel::network() const {
    return interfaceAddress.get_network_id_str(interfaceNetmask);
}

// Publishes the address to the readers of the entry. A disabled tunnel shows none, and one with a
// peer shows a /32 mask whatever its own prefix, since the link reaches a single host.
void GreTunnel::sync_address() {
    lum::os::mutex_guard held(entry_->lock);
    if (!enabled) {
        entry_->live_address.invalidate();
        entry_->live_netmask.invalidate();
        return;
    }
    entry_->live_address = interfaceAddress;
    entry_->live_netmask = has_peer() ? mask_of(prefix_limit) : mask_of(interfaceNetmask);
}

// Reads the record over the present settings: a key that is absent leaves its setting alone,
// except the prefix. The id under 'i' is not read back, as the constructor fixed it. The loop is
// parked throughout, so the keepalive does not see half of the new settings.
void GreTunnel::Update() {
    lum::async::core::guard paused(loop_);
    bool prefix_given = false;
    for (auto const& s : firewall::read_settings(record_->peek())) {
        switch (s.key) {
        case 'd': debug = read_whole(s.value) != 0; break;
        case 'e': enabled = read_whole(s.value) != 0; break;
        case 'l': label = clean_label(s.value); break;
        case 'r': tunnelRemoteIp.set_address(s.value); break;
        case 'a': tunnelLocalIp.set_address(s.value); break;
        case 't': interfaceAddress.set_address(s.value); break;
        case 'n':
            interfaceNetmask = held_prefix(read_whole(s.value));
            prefix_given = true;
            break;
        case 'p': interfacePeerIp.set_address(s.value); break;
        case 'x': ttl = read_whole(s.value); break;
        case 'k': keepaliveMaxIdleSecond = read_whole(s.value); break;
        case 'm': keepaliveRetry = read_whole(s.value); break;
        default: break;
        }
    }
    // Decided after the loop because 'p' follows 'n' in the record, so the peer is known only now.
    // Without 'n', a tunnel with a peer gets 32 and one without gets 24.
    if (!prefix_given)
        interfaceNetmask = has_peer() ? prefix_limit : default_prefix;
    entry_->display_name = label;
    sync_address();
}

void GreTunnel::Finalise() {
    record_->formatted_set("d=%d;e=%d;l=%s;i=%d;r=%s;a=%s;t=%s;n=%d;p=%s;x=%d;k=%d;m=%d",
                           debug ? 1 : 0, enabled ? 1 : 0, label.c_str(), id,
                           tunnelRemoteIp.get_address_str().c_str(),
                           tunnelLocalIp.get_address_str().c_str(),
                           interfaceAddress.get_address_str().c_str(), interfaceNetmask,
                           interfacePeerIp.get_address_str().c_str(), ttl,
                           keepaliveMaxIdleSecond, keepaliveRetry);
    entry_->display_name = label;
}

void GreTunnel::Setup(std::string const& new_label, bool on, std::string const& local,
                      std::string const& remote, std::string const& address, int netmask,
                      std::string const& peer) {
    lum::os::mutex_guard held(arena_.gre.mutex());
    {
        lum::async::core::guard paused(loop_);
        label = clean_label(new_label);
        enabled = on;
        tunnelLocalIp.set_address(local);
        tunnelRemoteIp.set_address(remote);
        interfaceAddress.set_address(address);
        interfaceNetmask = held_prefix(netmask);
        interfacePeerIp.set_address(peer);
        // Set even if the values are the same as before, so the next Reload restarts the tunnel.
        changed = true;
    }
    entry_->display_name = label;
    sync_address();
}

void GreTunnel::Enabled(bool on) {
    lum::os::mutex_guard held(arena_.gre.mutex());
    // An unchanged value returns before changed is set, so it causes no restart at the next
    // Reload.
    if (on == enabled)
        return;
    {
        lum::async::core::guard paused(loop_);
        enabled = on;
        changed = true;
    }
    sync_address();
}

// Takes no loop guard: the value is used when Start builds its ip command, so it reaches the
// device at the next Reload.
void GreTunnel::Ttl(int value) {
    lum::os::mutex_guard held(arena_.gre.mutex());
    ttl = value;
    changed = true;
}

void GreTunnel::KeepaliveMaxIdleSecond(int seconds) {
    lum::os::mutex_guard held(arena_.gre.mutex());
    lum::async::core::guard paused(loop_);
    keepaliveMaxIdleSecond = seconds;
    changed = true;
}

void GreTunnel::KeepaliveRetry(int count) {
    lum::os::mutex_guard held(arena_.gre.mutex());
    lum::async::core::guard paused(loop_);
    keepaliveRetry = count;
    changed = true;
}

void GreTunnel::InterfaceNetmask(int prefix) {
    lum::os::mutex_guard held(arena_.gre.mutex());
    interfaceNetmask = held_prefix(prefix);
}

void GreTunnel::Debug(bool on) {
    lum::os::mutex_guard held(arena_.gre.mutex());
    lum::async::core::guard paused(loop_);
    debug = on;
}

void GreTunnel::ClearStats() {
    lum::async::core::guard paused(loop_);
    keepalive_->ClearStats();
}

KeepaliveStatistics GreTunnel::CopyStats() const {
    lum::async::core::guard paused(loop_);
    // The copy is made before the guard is released, so the counters belong to one moment.
    return keepalive_->statistics;
}

int GreTunnel::ServiceState() const {
    constexpr int not_enabled = 0, up = 1, down = 2;
    if (!enabled)
        return not_enabled;
    return keepalive_->link.MonitorValue() ? up : down;
}

// A second Start is reported and handled as a restart.
void GreTunnel::Start() {
    if (!QV_ASSERT(!running))
        Stop();
    // Cleared before the enabled test: for a disabled tunnel, staying stopped is the settings
    // applied, and Reload has nothing left to do.
    changed = false;
    if (!enabled)
        return;
    say_debug("Starting");
    // The device may outlive its tunnel, as after leave_device(). Adding an existing one would
    // fail, so it is changed instead.
    bool const exists = arena_.interface_registry.get_probe().tunnel(device());
    run("ip tunnel %s %s remote %s local %s ttl %d", exists ? "change" : "add", device().c_str(),
        tunnelRemoteIp.get_address_str().c_str(), tunnelLocalIp.get_address_str().c_str(), ttl);
    // The observer starts ahead of the keepalive because a monitored object does not tell a new
    // watcher about values set earlier.
    observer_->Start();
    {
        lum::async::core::guard paused(loop_);
        keepalive_->Start();
    }
    running = true;
}

void GreTunnel::Stop() {
    if (!running)
        return;
    say_debug("Stopping");
    // Cleared at once, so that a further Stop, such as the destructor's, returns early.
    running = false;
    {
        lum::async::core::guard paused(loop_);
        keepalive_->Stop();
    }
    observer_->Stop();
    // Mirrors TunnelUp, which adds a network route only without a peer. The device is deleted last
    // because the commands before it name it.
    if (!has_peer())
        run("ip route del %s/%d dev %s", network().c_str(), interfaceNetmask, device().c_str());
    run("ip addr flush dev %s", device().c_str());
    run("ip tunnel del %s", device().c_str());
}

void GreTunnel::Reload() {
    if (!changed)
        return;
    // Stop does nothing if the tunnel was not running, and Start returns early if it is now
    // disabled, so this pair covers enabling and disabling as well.
    Stop();
    Start();
}

void GreTunnel::TunnelUp() {
    // The link comes up first because the kernel refuses a route through a device that is down.
    // With an invalid address the device stays up without one.
    run("ip link set %s up", device().c_str());
    if (!interfaceAddress.is_valid_and_nonzero()) {
        say_debug("Cannot start tunnel, invalid interface address");
        return;
    }
    std::string const address = interfaceAddress.get_address_str();
    if (has_peer()) {
        std::string const peer = interfacePeerIp.get_address_str();
        say_debug("Setting interface address to " + address + " with peer " + peer);
        run("ip addr add %s peer %s dev %s", address.c_str(), peer.c_str(), device().c_str());
    } else {
        say_debug("Setting interface address to " + address + " with netmask " +
                  std::to_string(interfaceNetmask));
        // Without a prefix length ip assigns the address as /32, which brings no network route;
        // the next command adds it.
        run("ip addr add %s dev %s", address.c_str(), device().c_str());
        run("ip route add %s/%d dev %s", network().c_str(), interfaceNetmask, device().c_str());
    }
}

void GreTunnel::TunnelDown() { run("ip link set dev %s down", device().c_str()); }

}  // namespace qv::zel::Gre
