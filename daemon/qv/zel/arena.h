// The registry of managers: every manager is constructed with a reference
// to it and reaches the others, the factory data, the product identity,
// the shell and the configuration store through it.
//
// The members are the managers in their construction order; destruction
// runs in reverse.  Managers still to come take their places in this
// order, after the interface registry: (router, firewall, GRE, LAN
// services, RADIUS database, serial service, digital I/O, e-mail, power
// control, PPP secrets, DSL, SSL VPN,) IPsec, (PPTP-L2TP, certificates,
// SCEP, time, DNP3,) then (after the unit) the event hub.  The service's
// life-cycle orders are in managers.cpp.
#pragma once

#include <memory>

#include "lum/async/core.h"
#include "lum/command/shell.h"
#include "lum/configs/agent_commands.h"
#include "lum/snmp/config.h"
#include "qv/zel/Certificates/Manager.h"
#include "qv/zel/branding.h"
#include "qv/zel/dnp3/endpoint.h"
#include "qv/zel/email/service.h"
#include "qv/zel/events/event_hub.h"
#include "qv/zel/factory_config.h"
#include "qv/zel/Gre/manager.h"
#include "qv/zel/firewall/manager.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/interface_view.h"
#include "qv/zel/ppp/password_handler.h"
#include "qv/zel/router/manager.h"
#include "qv/zel/scep/SCEPManager.h"
#include "qv/zel/security/radius_database.h"
#include "qv/zel/serial/service.h"
#include "qv/zel/services/manager.h"
#include "qv/zel/store.h"
#include "qv/zel/time/TimeController.h"
#include "qvhw/modems.h"

namespace qv::zel {

class service;
namespace power {
class control;
}
namespace dsl {
class manager;
}
namespace gpio {
class service;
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

class arena {
public:
    explicit arena(service& root);
    // Stops the DNP3 and digital I/O threads, then destroys the members;
    // the unit is never deleted (it lives until the process ends).
    ~arena();
    arena(arena const&) = delete;
    arena& operator=(arena const&) = delete;

    service& root;
    FactoryConfig::Parser factory;
    branding::manager branding;
    // The prototype shell, rooted at the product's base path.
    lum::command::shell shell;
    // "/etc/config/zel.0" .. ".2", commands under "/config".
    store config;
    lum::configs::agent_commands config_commands;
    // The SNMP agent's snmpd.conf lines, in the store; the file in
    // "/snmp/etc".
    lum::snmp::config snmp_config;
    // The registry of network interfaces: LAN and Loopback from the start.
    interface::manager interface_registry;
    // What the reset switch and the LAN lines read of the registry (a test
    // may put its own view here).
    std::unique_ptr<interface_view> interfaces;
    // The routes: default, static and policy routes and the WAN shaping,
    // applied after every firewall rebuild.
    router::manager router;
    // The firewall: its settings and lists, the
    // daemons' service accesses, and the rule set built from them.
    firewall::manager firewall;
    // The GRE tunnels, with their own event loop "core" for the keepalives.
    Gre::GreManager gre;

    // The LAN services (DNS relay, DHCP server, dynamic DNS and routing,
    // VRRP).  Its connection tester takes the shared loop only when its
    // first active poller is made, and its pollers leave the loop when
    // the arena goes (before the serial service).
    services::manager lan_services;
    // The external login database: users the server accepts.
    security::radius_database radius;
    // The serial device server, whose controller owns the shared loop.
    serial::service serial;

    // The event loop "core" that the serial controller owns and shares
    // with the DSL manager, the dial-on-demand managers and the connection
    // tester: their clients go into the loop this gives.  It runs from the
    // serial service's start.
    lum::async::core& shared_loop() { return serial.get_controller().get_loop(); }
    // The clock of the shared loop, for those made before it.
    static lum::async::clock_source& shared_loop_clock();
    // Tests: the clock of the shared loop of arenas made afterwards (null:
    // the system's).
    static void set_shared_loop_clock(lum::async::clock_source* clocks);

    // Made by the service's constructor on board variants 2 and 3; none
    // otherwise.
    std::unique_ptr<gpio::service> gpio;
    // The system e-mails, their settings and recipients.
    email::service email;
    // Made by the service's constructor on units with the power
    // controller; none otherwise.
    std::unique_ptr<power::control> power;
    // The PPP secrets files; before the managers that register with it.
    ppp::password_handler ppp_secrets;
    // Made by the service's constructor when the factory data names the
    // DSL module (module 9); none otherwise.  Its clients leave the
    // shared loop before the loop goes.
    std::unique_ptr<dsl::manager> dsl;
    // Made by the service's constructor where /bin/openvpn exists; none
    // otherwise.
    std::unique_ptr<vpn::manager> ssl_vpn;
    // Made by the service's constructor where /bin/ipsec exists; none
    // otherwise.
    std::unique_ptr<ipsec::Manager> ipsec;
    // Made by the service's constructor where /bin/pptp exists; none
    // otherwise.
    std::unique_ptr<pptp_l2tp::manager> pptp_l2tp;
    // The certificate stores in /etc/config, loaded by Init at start.
    Certificates::Manager certificates;
    // SCEP enrolments and the stores' renewals.
    scep::SCEPManager scep;
    // The clock's source, the time zone and the SNTP client.
    time::TimeController time;
    dnp3::endpoint dnp3;
    // Filled by the service's constructor; never null afterwards.
    qvhw::Modems::ZEL* unit = nullptr;
    events::EventHub events;
};

}  // namespace qv::zel
