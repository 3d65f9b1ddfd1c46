// One GRE tunnel: the kernel device "gre<id + 1>", made, addressed and
// deleted with the ip tool, and the registry entry 15 + id (class GRE)
// through which routes, firewall rules and status pages see it.  Its
// keepalive decides whether the interface is up.
//
// Stored in "gre-tunn-<id>" as
// "d=%d;e=%d;l=%s;i=%d;r=%s;a=%s;t=%s;n=%d;p=%s;x=%d;k=%d;m=%d".
// A label is cut at its first ';', CR or LF and at 64 characters, so that
// it can neither end its own key early nor push the id out of the record.
#pragma once

#include <memory>
#include <string>

#include "lum/async/core.h"
#include "lum/configs/element.h"
#include "lum/tcpip/address.h"
#include "qv/zel/Gre/interface_up_down.h"
#include "qv/zel/Gre/keepalive.h"
#include "qv/zel/process.h"

namespace qv::zel {
class arena;
namespace interface {
class data;
}
}  // namespace qv::zel

namespace qv::zel::Gre {

constexpr int tunnel_limit = 5;          // ids 0 to 4
constexpr std::size_t label_limit = 64;  // characters
constexpr int prefix_limit = 32;

// The label as it may be stored: up to its first ';', CR, LF or NUL, and
// at most label_limit characters.
std::string clean_label(std::string const& label);

class GreTunnel {
public:
    // A tunnel owns its record; without one (a caller's mistake, reported)
    // it keeps its settings in an unregistered element.
    GreTunnel(std::unique_ptr<lum::configs::element> record, arena& a, lum::async::core& loop,
              int id, raw_socket& socket = kernel_socket());
    ~GreTunnel();
    GreTunnel(GreTunnel const&) = delete;
    GreTunnel& operator=(GreTunnel const&) = delete;

    void Update();
    void Finalise();
    void Setup(std::string const& label, bool enabled, std::string const& local,
               std::string const& remote, std::string const& address, int netmask,
               std::string const& peer);
    void Enabled(bool on);
    void Ttl(int value);
    void KeepaliveMaxIdleSecond(int seconds);
    void KeepaliveRetry(int count);
    void InterfaceNetmask(int prefix);
    // The keepalive's log lines; not a change of the tunnel.
    void Debug(bool on);
    // 0 not enabled, 1 link up, 2 link down.
    int ServiceState() const;
    // The keepalive counters, which move on the GRE loop: both with the
    // loop parked.
    void ClearStats();
    KeepaliveStatistics CopyStats() const;

    void Start();
    void Stop();
    void Reload();
    void TunnelUp();
    void TunnelDown();
    // The device stays as it is when the tunnel goes (the daemon's end).
    void leave_device() { running = false; }

    interface::data& entry() const { return *entry_; }
    Keepalive& keepalive() const { return *keepalive_; }
    lum::configs::element& record() const { return *record_; }
    bool is_running() const { return running; }
    bool is_changed() const { return changed; }

    // The settings, read by the web pages and the keepalive; written
    // through the setters, under the manager's lock (and the loop's guard
    // for those the keepalive reads).
    int id;
    bool enabled = true;
    bool debug = false;   // through Debug(); not a change
    std::string label;
    lum::tcpip::address tunnelLocalIp, tunnelRemoteIp, interfaceAddress;
    int interfaceNetmask = prefix_limit;
    lum::tcpip::address interfacePeerIp;
    int ttl = 0;
    int keepaliveMaxIdleSecond = 0;   // seconds; 0: no keepalives
    int keepaliveRetry = 0;           // silent intervals tolerated

private:
    void say(std::string const& text) const;
    void say_debug(std::string const& text) const;
    // Formats into the 128-byte command buffer and runs it to its end.
    void run(char const* format, ...) __attribute__((format(printf, 2, 3)));
    void sync_address();
    std::string const& device() const;
    bool has_peer() const { return interfacePeerIp.is_valid_and_nonzero(); }
    std::string network() const;

    bool running = false;
    bool changed = false;
    arena& arena_;
    lum::async::core& loop_;
    process commands_;
    interface::data* entry_;   // the registry's, until the destructor deletes it
    std::unique_ptr<Keepalive> keepalive_;
    std::unique_ptr<InterfaceUpDown> observer_;
    std::unique_ptr<lum::configs::element> record_;
};

}  // namespace qv::zel::Gre
