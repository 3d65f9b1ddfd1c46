// The registry of managers: every manager is constructed with a reference
// to it and reaches the others, the factory data, the product identity,
// the shell and the configuration store through it.
//
// The members are the managers in their construction order; destruction
// runs in reverse.  Managers still to come take their places in this
// order, after the store's commands: SNMP configuration, interface
// registry, router, firewall, GRE, LAN services, RADIUS database, serial
// service, digital I/O, e-mail, power control, PPP secrets, DSL / SSL VPN
// / IPsec / PPTP-L2TP, certificates, SCEP, time, DNP3, then (after the
// unit) the event hub.  The service's life-cycle orders are in
// managers.cpp.
//
// The interface view stands in for the interface registry until it is
// built: nothing is registered.
#pragma once

#include <memory>

#include "lum/command/shell.h"
#include "lum/configs/agent_commands.h"
#include "qv/zel/branding.h"
#include "qv/zel/events/event_hub.h"
#include "qv/zel/factory_config.h"
#include "qv/zel/interface_view.h"
#include "qv/zel/store.h"
#include "qvhw/modems.h"

namespace qv::zel {

class service;
namespace power {
class control;
}

class arena {
public:
    explicit arena(service& root);
    // Destroys the members; the unit and the other optional managers are
    // never deleted (they live until the process ends).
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
    // What the registry will tell of the interfaces (nothing until then).
    std::unique_ptr<interface_view> interfaces;
    // Made by the service's constructor on units with the power
    // controller; none otherwise.
    std::unique_ptr<power::control> power;
    // Filled by the service's constructor; never null afterwards.
    qvhw::Modems::ZEL* unit = nullptr;
    events::EventHub events;
};

}  // namespace qv::zel
