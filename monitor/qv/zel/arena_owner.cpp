#include "qv/zel/arena_owner.h"

#include <iostream>

#include "qv/zel/interface/registry_view.h"

namespace qv::zel {

namespace {

// The SNMP configuration table.
constexpr char const* snmp_conf_dir = "/snmp/etc";
constexpr bool snmp_description_command = false;   // the shell offers no "description"
constexpr int snmp_entries = 15;                   // line records
constexpr bool snmp_default_communities = true;

}  // namespace

arena_owner::arena_owner(root_services& root)
    : view{root,     factory,     branding,     shell,     config,       config_commands,
           snmp_config, interface_registry, interfaces, router, firewall, gre,
           lan_services, radius,  serial,       loop,      gpio,         email,
           power,    ppp_secrets, dsl,          ssl_vpn,   ipsec,        pptp_l2tp,
           certificates, scep,    time,         dnp3,      unit,         events},
      factory(),
      branding(factory),
      shell(0, branding.get_shell_base_path(), std::cout),
      config(shell, "/config", store::flash),
      config_commands(config),
      snmp_config(config, snmp_conf_dir, branding.get_snmp_base_oid(), snmp_description_command,
                  snmp_entries, snmp_default_communities),
      interface_registry(view),
      interfaces(std::make_unique<interface::registry_view>(interface_registry)),
      router(view),
      firewall(view),
      gre(view),
      lan_services(view),
      radius(config),
      serial(view),
      loop(&serial.get_controller().get_loop()),
      email(view),
      certificates(view),
      scep(view),
      time(view),
      dnp3(view) {
    snmp_config.set_default_communities(branding.get_snmp_ro_community(),
                                        branding.get_snmp_rw_community());
}

arena_owner::~arena_owner() {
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

}  // namespace qv::zel
