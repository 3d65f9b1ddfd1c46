// The digital I/O service's notifications in the daemon: the root
// service's limiter and host name, the SNMP agent, the DNP3 endpoint and
// the e-mail service, reached through the arena.
#pragma once

#include <string>

#include "qv/zel/gpio/outlets.h"

namespace qv::zel {
class arena;
}

namespace qv::zel::gpio {

class daemon_outlets : public outlets {
public:
    explicit daemon_outlets(arena& a) : arena_(a) {}
    bool can_event() override;
    void snmp_trap(point& p, int index) override;
    void dnp3_event(point& p, int index) override;
    std::string host_name() override;
    void email_header(std::string& body) override;
    void send_email(std::string& subject, std::string& body) override;

private:
    arena& arena_;
};

}  // namespace qv::zel::gpio
