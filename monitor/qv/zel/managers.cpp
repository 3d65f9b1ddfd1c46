// The managers' life-cycle calls, in the orders the service makes them.
// Each order lists every manager at its place; the ones not built yet are
// named in brackets, so a manager that arrives goes in where its name is.
// (Construction order: arena_owner.h.)
#include <iostream>

#include "lum/os/delay.h"
#include "lum/os/mutex.h"
#include "qv/zel/dsl/manager.h"
#include "qv/zel/gpio/service.h"
#include "qv/zel/ipsec/manager.h"
#include "qv/zel/power_control.h"
#include "qv/zel/pptp_l2tp/manager.h"
#include "qv/zel/service.h"
#include "qv/zel/snmpd_check.h"
#include "qv/zel/vpn/manager.h"

namespace qv::zel {

// Read, pass 1: parse the elements; list owners make their stored
// number of records (false).
void service::update_managers() {
    datastore_.update();
    arena_.time.Update();
    arena_.interface_registry.update();   // also prepares the event socket
    if (arena_.dsl)
        arena_.dsl->update(false);
    arena_.serial.update();
    arena_.dnp3.update();
    arena_.radius.update();
    if (arena_.gpio)
        arena_.gpio->update(false);
    if (arena_.power)
        arena_.power->update();
    arena_.router.update(false);
    arena_.gre.Update(false);
    if (arena_.ssl_vpn)
        arena_.ssl_vpn->update();
    // Once per read: it reads the same records in both passes.
    if (arena_.ipsec)
        arena_.ipsec->Update();
    if (arena_.pptp_l2tp)
        arena_.pptp_l2tp->update();
    arena_.firewall.update(false);
    arena_.lan_services.update(false);
    arena_.email.update(false);
}

// Read, pass 2: the list owners parse their records (true).
void service::update_lists() {
    if (arena_.dsl)
        arena_.dsl->update(true);
    if (arena_.gpio)
        arena_.gpio->update(true);
    arena_.router.update(true);
    arena_.firewall.update(true);
    arena_.gre.Update(true);
    arena_.lan_services.update(true);
    arena_.email.update(true);
}

// After an import, between its two loads: lists grow to the imported counts.
void service::import_lists() {
    if (arena_.dsl)
        arena_.dsl->import();
    if (arena_.gpio)
        arena_.gpio->import();
    arena_.router.import();
    arena_.firewall.import();
    arena_.gre.Import();
    arena_.lan_services.import();
    arena_.email.import();
}

void service::start_managers() {
    arena_.firewall.start();
    arena_.interface_registry.set_configuration(true);
    arena_.gre.Start();
    arena_.lan_services.start();
    print_lan_address();
    arena_.dnp3.start();
    arena_.radius.start();
    arena_.certificates.Init(arena_.branding.is_kestra_family());
    if (arena_.ssl_vpn)
        arena_.ssl_vpn->start();
    if (arena_.ipsec)
        arena_.ipsec->Start();
    if (arena_.pptp_l2tp)
        arena_.pptp_l2tp->start();
    arena_.interface_registry.dns_event();
    if (arena_.dsl)
        arena_.dsl->start();
    // Its controller's loop is the shared one: it runs from here.
    arena_.serial.start();
    if (arena_.gpio)
        arena_.gpio->start();
    if (arena_.power)
        arena_.power->start();
}

// Every running monitor cycle, after the interface events.
void service::cycle_checks() {
    if (arena_.dsl)
        arena_.dsl->check();
    arena_.lan_services.vrrpd.Check();
}

// Each interface event, in queue order.
void service::pass_interface_event(interface::data& entry, unsigned long bits) {
    arena_.lan_services.interface_event(entry, bits);
    if (arena_.ipsec)
        arena_.ipsec->interface_event(entry, bits);
    if (arena_.dsl)
        arena_.dsl->interface_event(entry, bits);
}

// The managers' status lines, after the unit's own.
void service::managers_status_logging(std::ostream& out) {
    if (arena_.dsl)
        arena_.dsl->status_logging(out);
    if (arena_.ssl_vpn)
        arena_.ssl_vpn->status_logging(out);
    if (arena_.ipsec)
        arena_.ipsec->StatusLogging(out);
    if (arena_.pptp_l2tp)
        arena_.pptp_l2tp->status_logging(out);
}

// The monitor's periodic work, at least 10 s apart.
void service::periodic_checks() {
    setup_lan_bridge();
    arena_.interface_registry.check();
    arena_.lan_services.check();
    arena_.serial.check();
    SNMP::qv_zel_snmpd_check(arena_.view);
    arena_.certificates.Check();
    if (arena_.power)
        arena_.power->check();
    if (arena_.ipsec)
        arena_.ipsec->Check(monitor_watch_);
    if (arena_.pptp_l2tp)
        arena_.pptp_l2tp->check();
    if (status_logging(last_status_log_))
        last_status_log_ = lum::os::uptime();
    constexpr int temperature_every = 3;
    if (++temperature_count_ >= temperature_every) {
        temperature_count_ = 0;
        read_temperature();
    }
}

// Save: every manager writes its working values into its elements.
void service::finalise_managers() {
    arena_.interface_registry.finalise();
    {
        lum::os::mutex_guard g(request_mutex_);
        interface_config_request_ = true;
    }
    if (arena_.dsl)
        arena_.dsl->finalise();
    arena_.serial.finalise();
    arena_.dnp3.finalise();
    arena_.radius.finalise();
    if (arena_.gpio)
        arena_.gpio->finalise();
    if (arena_.power)
        arena_.power->finalise();
    if (arena_.ssl_vpn)
        arena_.ssl_vpn->finalise();
    if (arena_.pptp_l2tp)
        arena_.pptp_l2tp->finalise();
    arena_.lan_services.finalise();
    arena_.email.finalise();
    datastore_.finalise();
    if (arena_.ipsec)
        arena_.ipsec->Finalise();
    arena_.router.finalise();
    arena_.firewall.finalise();
    arena_.time.Finalise();
    arena_.gre.Finalise();
}

}  // namespace qv::zel
