// The daemon-wide settings and status that belong to no manager.  Stored
// settings are lists of "<letter>=<value>;" in six store elements; update
// parses them after a read, finalise writes them back before a save.
//
// No lock of its own: the stored settings are plain values changed by the
// web and shell threads and read by the monitor; the reboot request is
// read and written under the service's request mutex.
#pragma once

#include <atomic>
#include <string>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/tcpip/address.h"
#include "qv/zel/events/generator.h"
#include "qv/zel/rate_limit.h"

namespace qv::zel {

class datastore {
public:
    explicit datastore(lum::configs::agent& agent);
    datastore(datastore const&) = delete;
    datastore& operator=(datastore const&) = delete;

    void update();
    void finalise();

    // The release that last saved the store; empty for a store this
    // firmware never wrote.
    char const* saved_configuration_version() const { return version_.peek(); }

    // "dns-conf"
    std::string host_name;
    lum::tcpip::address name_server_1;     // not valid when unset
    lum::tcpip::address name_server_2;
    std::string domain_name;
    // "event-gen-sys-temp": the temperature alarm's notifications
    events::generator temperature_alarm;
    // "temp-event-config", whole degrees Celsius
    int lower_temperature = 0;
    int upper_temperature = 55;
    // "zel-misc-conf"
    int timed_reboot = 0;
    // "global-limiters-config": periods in seconds, maxima per period
    rate_limit trap_limiter;
    rate_limit second_limiter;   // stored, consulted by nothing
    rate_limit email_limiter;
    // "sys-nv"
    bool nv_log_enabled = true;
    int nv_log_size_kb = 50;
    int status_log_interval_min = 10;

    // Not stored.
    unsigned long nv_log_mask = 23;   // the log mask while the log is enabled
    unsigned long nv_reserved = 0;
    int vpn_mask = 1;                 // 1 SSL VPN, 2 IPsec, 4 PPTP/L2TP
    bool temperature_sensor_present = false;
    bool temperature_valid = false;
    std::atomic<int> temperature{0};  // millidegrees; read by the DNP3 thread
    int temperature_min = 999999;
    int temperature_max = -999999;
    std::atomic<int> post_result{0};  // 1 passed, 0 failed; read by the DNP3 thread
    int vpn_error = 0;
    bool reboot_request = false;      // with the two below: the request mutex
    unsigned long reboot_delay = 0;   // seconds
    bool restart_needed = false;      // after an import or a configuration reset

private:
    lum::configs::element version_;
    lum::configs::element dns_;
    lum::configs::element temperature_limits_;
    lum::configs::element misc_;
    lum::configs::element limiters_;
    lum::configs::element nv_;
};

}  // namespace qv::zel
