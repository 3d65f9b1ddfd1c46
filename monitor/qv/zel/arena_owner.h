// The managers themselves: the one class that holds every manager, by
// value or, for the optional ones, in a slot of its own.  Each manager is
// constructed with the view (qv/zel/arena.h) and reaches the others, the
// factory data, the product identity, the shell and the configuration
// store through it.
//
// The members are the managers in their construction order; destruction
// runs in reverse.  The service's life-cycle orders are in managers.cpp.
#pragma once

#include <memory>

#include "lum/async/core.h"
#include "lum/command/shell.h"
#include "lum/configs/agent_commands.h"
#include "lum/snmp/config.h"
#include "qv/zel/Certificates/Manager.h"
#include "qv/zel/Gre/manager.h"
#include "qv/zel/arena.h"
#include "qv/zel/branding.h"
#include "qv/zel/dnp3/endpoint.h"
#include "qv/zel/dsl/manager.h"
#include "qv/zel/email/service.h"
#include "qv/zel/events/event_hub.h"
#include "qv/zel/factory_config.h"
#include "qv/zel/firewall/manager.h"
#include "qv/zel/gpio/service.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/interface_view.h"
#include "qv/zel/ipsec/manager.h"
#include "qv/zel/power_control.h"
#include "qv/zel/ppp/password_handler.h"
#include "qv/zel/pptp_l2tp/manager.h"
#include "qv/zel/router/manager.h"
#include "qv/zel/scep/SCEPManager.h"
#include "qv/zel/security/radius_database.h"
#include "qv/zel/serial/service.h"
#include "qv/zel/services/manager.h"
#include "qv/zel/store.h"
#include "qv/zel/time/TimeController.h"
#include "qv/zel/vpn/manager.h"
#include "qvhw/modems.h"

namespace qv::zel {

class root_services;

class arena_owner {
public:
    explicit arena_owner(root_services& root);
    // Stops the DNP3 and digital I/O threads, then destroys the members;
    // the unit is never deleted (it lives until the process ends).
    ~arena_owner();
    arena_owner(arena_owner const&) = delete;
    arena_owner& operator=(arena_owner const&) = delete;

    // What every manager is given; bound to the members below before the
    // first of them is made.
    arena view;

    FactoryConfig::Parser factory;
    branding::manager branding;
    lum::command::shell shell;
    store config;
    lum::configs::agent_commands config_commands;
    lum::snmp::config snmp_config;
    interface::manager interface_registry;
    std::unique_ptr<interface_view> interfaces;
    router::manager router;
    firewall::manager firewall;
    Gre::GreManager gre;
    // Its connection tester takes the shared loop only when its first
    // active poller is made, and its pollers leave the loop when the
    // arena goes (before the serial service).
    services::manager lan_services;
    security::radius_database radius;
    serial::service serial;
    // The serial controller's loop, taken as soon as the service is made.
    lum::async::core* loop = nullptr;

    // The optional managers, made by the root service's constructor.
    std::unique_ptr<gpio::service> gpio;
    email::service email;
    std::unique_ptr<power::control> power;
    ppp::password_handler ppp_secrets;
    // Its clients leave the shared loop before the loop goes.
    std::unique_ptr<dsl::manager> dsl;
    std::unique_ptr<vpn::manager> ssl_vpn;
    std::unique_ptr<ipsec::Manager> ipsec;
    std::unique_ptr<pptp_l2tp::manager> pptp_l2tp;
    Certificates::Manager certificates;
    scep::SCEPManager scep;
    time::TimeController time;
    dnp3::endpoint dnp3;
    qvhw::Modems::ZEL* unit = nullptr;
    events::EventHub events;
};

}  // namespace qv::zel
