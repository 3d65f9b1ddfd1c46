#include "qv/zel/arena.h"

#include <iostream>

#include "qv/zel/dsl/manager.h"
#include "qv/zel/gpio/service.h"
#include "qv/zel/interface/registry_view.h"
#include "qv/zel/power_control.h"
#include "qv/zel/ipsec/manager.h"
#include "qv/zel/pptp_l2tp/manager.h"
#include "qv/zel/vpn/manager.h"

namespace qv::zel {

namespace {

// The SNMP configuration table.
constexpr char const* snmp_conf_dir = "/snmp/etc";
constexpr bool snmp_description_command = false;   // the shell offers no "description"
constexpr int snmp_entries = 15;                   // line records
constexpr bool snmp_default_communities = true;

lum::async::clock_source* loop_clock = nullptr;   // null: the system's

}  // namespace

arena::arena(service& root)
    : root(root),
      factory(),
      branding(factory),
      shell(0, branding.get_shell_base_path(), std::cout),
      config(shell, "/config", store::flash),
      config_commands(config),
      snmp_config(config, snmp_conf_dir, branding.get_snmp_base_oid(), snmp_description_command,
                  snmp_entries, snmp_default_communities),
      interface_registry(*this),
      interfaces(std::make_unique<interface::registry_view>(interface_registry)),
      router(*this),
      firewall(*this),
      gre(*this),
      lan_services(*this),
      radius(config),
      serial(*this),
      email(*this),
      certificates(*this),
      scep(*this),
      time(*this),
      dnp3(*this) {
    snmp_config.set_default_communities(branding.get_snmp_ro_community(),
                                        branding.get_snmp_rw_community());
}

arena::~arena() {
    // The endpoint's thread reads the digital points, whose thread raises
    // the endpoint's events: both stop before either goes.
    dnp3.stop();
    if (gpio)
        gpio->stop();
    // The SSL VPN's thread reads the certificate stores, which go first.
    ssl_vpn.reset();
    // The shared loop goes with the serial service, before the LAN
    // services.
    lan_services.vrrpd.tester().LeaveLoop();
}

lum::async::clock_source& arena::shared_loop_clock() {
    return loop_clock ? *loop_clock : lum::async::system_clock();
}

void arena::set_shared_loop_clock(lum::async::clock_source* clocks) { loop_clock = clocks; }

}  // namespace qv::zel
