// The registry of managers as the managers see it: every manager is
// constructed with a reference to it and reaches the others, the factory
// data, the product identity, the shell and the configuration store
// through it.  It names the managers without knowing them: a manager that
// calls another includes that one's header, and only the code that builds
// them all (monitor/qv/zel/arena_owner.h) knows every one.
//
// The arena owner makes the managers in the order of its members and binds
// this view to them before the first is made; destruction runs in reverse.
// The optional managers' slots are the owner's: an empty one means the
// unit has no such manager, and a slot filled or emptied later (the root
// service's constructor fills them, tests empty some) is seen here at
// once.  The service's life-cycle orders are in managers.cpp.
#pragma once

#include <memory>

#include "lum/command/shell.h"
#include "qv/zel/branding.h"
#include "qv/zel/factory_config.h"
#include "qv/zel/interface_view.h"
#include "qv/zel/store.h"
#include "qvhw/modems.h"

namespace lum::async {
class clock_source;
class core;
}
namespace lum::configs {
class agent_commands;
}
namespace lum::snmp {
class config;
}

namespace qv::zel {

class root_services;
namespace interface {
class manager;
}
namespace router {
class manager;
}
namespace firewall {
class manager;
}
namespace Gre {
class GreManager;
}
namespace services {
class manager;
}
namespace security {
class radius_database;
}
namespace serial {
class service;
}
namespace gpio {
class service;
}
namespace email {
class service;
}
namespace power {
class control;
}
namespace ppp {
class password_handler;
}
namespace dsl {
class manager;
}
namespace vpn {
class manager;
}
namespace ipsec {
class Manager;
}
namespace pptp_l2tp {
class manager;
}
namespace Certificates {
class Manager;
}
namespace scep {
class SCEPManager;
}
namespace time {
class TimeController;
}
namespace dnp3 {
class endpoint;
}
namespace events {
class EventHub;
}

// In the managers' construction order (the owner's members).
class arena {
public:
    root_services& root;
    FactoryConfig::Parser& factory;
    branding::manager& branding;
    // The prototype shell, rooted at the product's base path.
    lum::command::shell& shell;
    // "/etc/config/zel.0" .. ".2", commands under "/config".
    store& config;
    lum::configs::agent_commands& config_commands;
    // The SNMP agent's snmpd.conf lines, in the store; the file in
    // "/snmp/etc".
    lum::snmp::config& snmp_config;
    // The registry of network interfaces: LAN and Loopback from the start.
    interface::manager& interface_registry;
    // What the reset switch and the LAN lines read of the registry (a test
    // may put its own view here).
    std::unique_ptr<interface_view>& interfaces;
    // The routes: default, static and policy routes and the WAN shaping,
    // applied after every firewall rebuild.
    router::manager& router;
    // The firewall: its settings and lists, the daemons' service accesses,
    // and the rule set built from them.
    firewall::manager& firewall;
    // The GRE tunnels, with their own event loop "core" for the keepalives.
    Gre::GreManager& gre;
    // The LAN services (DNS relay, DHCP server, dynamic DNS and routing,
    // VRRP).
    services::manager& lan_services;
    // The external login database: users the server accepts.
    security::radius_database& radius;
    // The serial device server, whose controller owns the shared loop.
    serial::service& serial;
    // The shared loop (bound once the serial service is made).
    lum::async::core*& loop;
    // On board variants 2 and 3; empty otherwise.
    std::unique_ptr<gpio::service>& gpio;
    // The system e-mails, their settings and recipients.
    email::service& email;
    // On units with the power controller; empty otherwise.
    std::unique_ptr<power::control>& power;
    // The PPP secrets files; before the managers that register with it.
    ppp::password_handler& ppp_secrets;
    // When the factory data names the DSL module (module 9).
    std::unique_ptr<dsl::manager>& dsl;
    // Where /bin/openvpn exists.
    std::unique_ptr<vpn::manager>& ssl_vpn;
    // Where /bin/ipsec exists.
    std::unique_ptr<ipsec::Manager>& ipsec;
    // Where /bin/pptp exists.
    std::unique_ptr<pptp_l2tp::manager>& pptp_l2tp;
    // The certificate stores in /etc/config, loaded by Init at start.
    Certificates::Manager& certificates;
    // SCEP enrolments and the stores' renewals.
    scep::SCEPManager& scep;
    // The clock's source, the time zone and the SNTP client.
    time::TimeController& time;
    dnp3::endpoint& dnp3;
    // Filled by the root service's constructor; never null afterwards.
    qvhw::Modems::ZEL*& unit;
    events::EventHub& events;

    // The event loop "core" that the serial controller owns and shares
    // with the DSL manager, the dial-on-demand managers and the connection
    // tester: their clients go into the loop this gives.  It runs from the
    // serial service's start.
    lum::async::core& shared_loop() { return *loop; }
    // The clock of the shared loop, for those made before it.
    static lum::async::clock_source& shared_loop_clock();
    // Tests: the clock of the shared loop of arenas made afterwards (null:
    // the system's).
    static void set_shared_loop_clock(lum::async::clock_source* clocks);
};

}  // namespace qv::zel
