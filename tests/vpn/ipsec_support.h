// What the IPsec tests share: a service of their own per scenario (made
// where /bin/ipsec exists, so with the manager), an injected uptime, the
// stand-in's script and record, interface entries set up by hand (no
// kernel device behind them: the registry is not checked), and tunnels
// set as the web page sets them.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lum/os/thread.h"
#include "qv/zel/arena.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/ipsec/manager.h"
#include "qv/zel/watchdog.h"
#include "support/checks.h"
#include "support/device.h"
#include "daemon/own_service.h"
#include "tunnel_support.h"
#include "vpn/ipsec_entry.h"

namespace lum::test::ipsec {

using qv::zel::ipsec::IPSecTunnel;
using qv::zel::ipsec::Manager;
using qv::zel::ipsec::TunnelGroup;
using qv::zel::interface::data;

using lum::test::vpn::commands_log;
using lum::test::vpn::recorded;

// The recorded "ipsec" calls only (the stand-in's own and the scripts').
inline std::vector<std::string> ipsec_calls() {
    std::vector<std::string> out;
    for (auto const& l : recorded())
        if (l.rfind("ipsec ", 0) == 0)
            out.push_back(l);
    return out;
}

inline void clear_record() { std::remove(commands_log().c_str()); }

// The stand-in peers: one line per connection (see the stand-in).
inline void script(std::string const& text) {
    std::ofstream("/etc/sim/ipsec-peers.conf", std::ios::trunc) << text;
}

struct fake_uptime {
    unsigned long now = 1000;
};

// A PSK tunnel as the page leaves it, over interface id, to host.
inline void psk_tunnel(IPSecTunnel& t, int id, char const* host, char const* psk = "secret") {
    lum::tcpip::address none;
    t.physical.Configure(id, qv::zel::ipsec::NEXTHOP_GATEWAY, none, host);
    t.SetPsk(psk);
    t.maps[0].local_type = 1;
    t.maps[0].remote_type = 2;
    t.maps[0].remote_address = lum::tcpip::address("10.1.0.0");
    t.maps[0].remote_prefix = 16;
    t.valid = true;
    t.enabled = true;
}

// Kills what the stand-in left: pluto, hanging "--up" commands.
inline void sweep_stand_ins() {
    for (int scan = 0, quiet = 0; scan < 100 && quiet < 3; ++scan) {
        bool const found = lum::test::kill_processes_holding(
            {"/bin/pluto --nofork", "/etc/sim/ipsec/", "ipsec auto --up"});
        quiet = found ? 0 : quiet + 1;
        ::usleep(20000);
    }
    ::system("rm -rf /run/sim/ipsec /tmp/ipsec.s.* /tmp/ipsec.status");
}

// Runs scenario(service, manager, clock) in a service of its own with an
// injected uptime and no wait before the per-connection files.
template <typename Scenario>
void with_manager(Scenario scenario) {
    sweep_stand_ins();
    clear_record();
    std::remove("/etc/sim/ipsec-peers.conf");
    lum::test::with_own_service([&](qv::zel::service& s) {
        auto* m = s.get_arena().ipsec.get();
        ASSERT_NE(m, nullptr) << "the service makes the manager where /bin/ipsec exists";
        auto* c = new fake_uptime;   // lives with the child
        m->set_timing({[c] { return c->now; }, 0});
        scenario(s, *m, *c);
    });
    sweep_stand_ins();
}

// A watch for Check, on a thread object of the test's own that never runs.
class idle_thread : public lum::os::thread_os_iface {
public:
    ~idle_thread() override { set_state(lum::os::dormant); }

protected:
    void dispatch() override {}
};
struct watch {
    idle_thread thread;
    qv::zel::watchdog::thread_watch w{"TEST", thread};
};

}  // namespace lum::test::ipsec
