// Notification outlets of the digital I/O service that send nothing, for
// tests of others (the DNP3 endpoint) that need a service with points.
#pragma once

#include <string>

#include "qv/zel/gpio/outlets.h"

namespace lum::test {

struct quiet_outlets : qv::zel::gpio::outlets {
    bool can_event() override { return false; }
    void snmp_trap(qv::zel::gpio::point&, int) override {}
    void dnp3_event(qv::zel::gpio::point&, int) override {}
    std::string host_name() override { return ""; }
    void email_header(std::string&) override {}
    void send_email(std::string&, std::string&) override {}
};

}  // namespace lum::test
