/*
 * Carries the daemon-wide settings between plain fields and letter-keyed text records. update
 * hands each letter and its value to a small callback that assigns the matching field, so a letter
 * the record lacks leaves its field as it was, and an unknown one is dropped. finalise formats the
 * same fields under the same letters. Nothing but this agreement ties the two together, so a
 * letter has to change in both.
 */
#include "qv/zel/datastore.h"

#include <arpa/inet.h>

#include "qv/zel/settings.h"
#include "qv/zel/version.h"

namespace qv::zel {

namespace {

using settings::number;
using settings::unsigned_number;

// Numeric only: a stored name server is never looked up.
void parse_ipv4(char const* text, lum::tcpip::address& a) {
    in_addr in{};
    if (::inet_pton(AF_INET, text, &in) == 1)
        a.set_address(static_cast<unsigned long>(ntohl(in.s_addr)));
    else
        a.invalidate();
}

// An unset or zero address becomes empty text, which parse_ipv4 takes as invalid, so "unset"
// survives a save and a read.
std::string address_text(lum::tcpip::address const& a) {
    return a.is_valid_and_nonzero() ? a.get_address_str() : std::string();
}

}  // namespace

datastore::datastore(lum::configs::agent& agent)
    : temperature_alarm(agent, "sys-temp", 0, 0, 0),
      version_(agent, "saved-configuration-version", ""),
      dns_(agent, "dns-conf", ""),
      temperature_limits_(agent, "temp-event-config", ""),
      misc_(agent, "zel-misc-conf", ""),
      limiters_(agent, "global-limiters-config", ""),
      nv_(agent, "sys-nv", "") {}

void datastore::update() {
    settings::each(dns_, [this](char letter, char const* v) {
        switch (letter) {
        case 'h': host_name = v; break;
        case 'p': parse_ipv4(v, name_server_1); break;
        case 's': parse_ipv4(v, name_server_2); break;
        case 'd': domain_name = v; break;
        }
    });
    temperature_alarm.update();
    settings::each(temperature_limits_, [this](char letter, char const* v) {
        if (letter == 'l')
            lower_temperature = number(v);
        else if (letter == 'u')
            upper_temperature = number(v);
    });
    settings::each(misc_, [this](char letter, char const* v) {
        if (letter == 'r')
            timed_reboot = number(v);
    });
    settings::each(limiters_, [this](char letter, char const* v) {
        switch (letter) {
        case 'a': trap_limiter.period = unsigned_number(v); break;
        case 'b': trap_limiter.maximum = unsigned_number(v); break;
        case 'e': second_limiter.period = unsigned_number(v); break;
        case 'f': second_limiter.maximum = unsigned_number(v); break;
        case 'i': email_limiter.period = unsigned_number(v); break;
        case 'j': email_limiter.maximum = unsigned_number(v); break;
        }
    });
    settings::each(nv_, [this](char letter, char const* v) {
        switch (letter) {
        case 'e': nv_log_enabled = number(v) != 0; break;
        case 'r': nv_log_size_kb = number(v); break;
        case 'i': status_log_interval_min = number(v); break;
        }
    });
}

void datastore::finalise() {
    // Stamps the store with the running release; from here on saved_configuration_version no
    // longer tells which release saved it before.
    version_.set(release);
    dns_.formatted_set("h=%s;p=%s;s=%s;d=%s", host_name.c_str(),
                       address_text(name_server_1).c_str(), address_text(name_server_2).c_str(),
                       domain_name.c_str());
    temperature_alarm.finalise();
    // Limits given the wrong way round are put in order first: lower 60 and upper 20 are stored as
    // l=20;u=60. The fields change too, not only the record.
    if (lower_temperature > upper_temperature)
        std::swap(lower_temperature, upper_temperature);
    temperature_limits_.formatted_set("l=%d;u=%d", lower_temperature, upper_temperature);
    misc_.formatted_set("r=%d", timed_reboot);
    limiters_.formatted_set("a=%u;b=%u;e=%u;f=%u;i=%u;j=%u", trap_limiter.period,
                            trap_limiter.maximum, second_limiter.period, second_limiter.maximum,
                            email_limiter.period, email_limiter.maximum);
    nv_.formatted_set("e=%d;r=%d;i=%d", nv_log_enabled ? 1 : 0, nv_log_size_kb,
                      status_log_interval_min);
}

}  // namespace qv::zel
