// Where the digital I/O service's notifications go: the shared limiter,
// the SNMP agent, the DNP3 endpoint and the e-mail service.  The daemon's
// own (monitor/qv/zel/gpio/daemon_outlets.h) reaches them through the
// arena; tests give doubles.
#pragma once

#include <string>

namespace qv::zel::gpio {

class point;

class outlets {
public:
    virtual ~outlets() = default;
    // The root service's notification limiter, shared with the
    // temperature and DSL notifications.
    virtual bool can_event() = 0;
    // "gpioTrap" for the point at that index of its list.
    virtual void snmp_trap(point& p, int index) = 0;
    virtual void dnp3_event(point& p, int index) = 0;
    virtual std::string host_name() = 0;
    // The e-mail service's standard header lines.
    virtual void email_header(std::string& body) = 0;
    virtual void send_email(std::string& subject, std::string& body) = 0;
};

}  // namespace qv::zel::gpio
