// The GRE manager: up to five tunnels (ids 0 to 4), their records
// "gre-tunn-0" to "-4" and "gre-count", the event loop "core" in which
// their keepalives run, and the firewall's service access "GRE" that lets
// protocol 47 in.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>

#include "lum/async/core.h"
#include "lum/configs/element.h"
#include "lum/os/mutex.h"
#include "qv/zel/Gre/tunnel.h"
#include "qv/zel/firewall/service_access.h"

namespace qv::zel {
class arena;
}

namespace qv::zel::Gre {

class GreManager {
public:
    static constexpr int loop_priority = 100;

    // The clock of managers made afterwards (tests; null: the system's).
    static void set_loop_clock(lum::async::clock_source* clocks);
    // The socket of tunnels made afterwards (tests; null: the kernel's).
    static void set_socket(raw_socket* socket);

    explicit GreManager(arena& a);
    // Tunnels and their kernel devices are left as they are.
    virtual ~GreManager();
    GreManager(GreManager const&) = delete;
    GreManager& operator=(GreManager const&) = delete;

    // false: the first read pass registers the slot records; true: the
    // second sorts them by their ids and builds the tunnels.
    void Update(bool second_pass);
    void Import();
    void Finalise();
    void Start();
    void Stop();
    void Reload();
    bool ConfigChanged() const;

    // The new tunnel's id, or -1 when all five exist.  It starts at the
    // next Reload.
    int TunnelAdd(std::string const& label, bool enabled, std::string const& local,
                  std::string const& remote, std::string const& address, int netmask,
                  std::string const& peer);
    void TunnelRemove(int id);
    // None for an id without a tunnel.  Hold mutex() while using it.
    GreTunnel* Tunnel(int id);
    int TunnelCount() const;

    lum::os::mutex& mutex() const { return lock_; }
    lum::async::core& loop() { return loop_; }
    firewall::service_access& access() { return access_; }

private:
    std::unique_ptr<lum::configs::element> slot_record(int n) const;
    void sort_slots();
    void build_tunnels();

    arena& arena_;
    lum::async::core loop_;
    firewall::service_access access_;
    std::map<int, std::unique_ptr<GreTunnel>> tunnels_;   // by id
    // The slot records between the two read passes.
    std::array<std::unique_ptr<lum::configs::element>, tunnel_limit> slots_;
    lum::configs::element count_;   // "gre-count"
    raw_socket& socket_;
    mutable lum::os::mutex lock_;
};

}  // namespace qv::zel::Gre
