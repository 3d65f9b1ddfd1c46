/*
 * Passes the digital I/O service's notifications straight on, keeping no state but the arena
 * reference, so the arena must outlive it. snmp_trap does not ask can_event itself; that is left
 * to the caller.
 */
#include "qv/zel/gpio/daemon_outlets.h"

#include "qv/zel/arena.h"
#include "qv/zel/datastore.h"
#include "qv/zel/dnp3/endpoint.h"
#include "qv/zel/email/service.h"
#include "qv/zel/root_services.h"
#include "qv/zel/snmp/traps.h"

namespace qv::zel::gpio {

// The temperature trap asks this same limiter.
bool daemon_outlets::can_event() { return arena_.root.get_datastore().trap_limiter.can_event(); }

void daemon_outlets::snmp_trap(point& p, int index) { snmp::send_gpio_trap(p, index); }

void daemon_outlets::dnp3_event(point& p, int index) { arena_.dnp3.gpio_event(p, index); }

std::string daemon_outlets::host_name() { return arena_.root.get_datastore().host_name; }

void daemon_outlets::email_header(std::string& body) { arena_.email.header_string(body); }

void daemon_outlets::send_email(std::string& subject, std::string& body) {
    arena_.email.generate_email(subject, body);
}

}  // namespace qv::zel::gpio
