/*
 * Loads a PVC connection's settings from its numbered records and writes them back. The params and
 * ip-conf records are lists of one-letter keys, so the letters read in update must match those in
 * finalise's formats. Both paths go through apply_bounds, which corrects traffic values on reading
 * and writing but the circuit numbers on writing alone. The record keys carry the connection's
 * position, so finalise renames them before it stores anything.
 */
#include "qv/zel/dsl/connection_data.h"

#include <arpa/inet.h>

#include <cstdio>

#include "qv/zel/dsl/text_fields.h"
#include "qv/zel/settings.h"

namespace qv::zel::dsl {

namespace {

constexpr char const* params_format = "dsl-conn-%d-params";
constexpr char const* ip_conf_format = "dsl-conn-%d-ip-conf";
constexpr char const* user_format = "dsl-conn-%d-ppp-user";
constexpr char const* password_format = "dsl-conn-%d-ppp-pass";
constexpr char const* service_format = "dsl-conn-%d-ppp-service";

// The params record with every number at its widest (an int's 11
// characters, the time-out's 20) and the longest label fits the store's
// value.
constexpr std::size_t length(char const* text) {
    std::size_t n = 0;
    while (text[n])
        ++n;
    return n;
}
// Nine int fields (p, c, s, a, b, d, x, t, e) take 14 characters each, so the sum is 6 + 32 + 126
// + 4 + 23 = 191. A new key in the params format must be added here too, or the check below no
// longer covers the record.
constexpr std::size_t widest_params = length("z=1;l=") + longest_label +
                                      9 * length(";p=-2147483648") + length(";q=1") +
                                      length(";u=18446744073709551615");
static_assert(widest_params <= lum::configs::element::value_size - 1,
              "the longest label leaves no room for the numbers");

std::string key(char const* format, int index) {
    char text[lum::configs::element::key_size];
    std::snprintf(text, sizeof text, format, index);
    return text;
}

// Positions count from 0 and labels from 1, so index 0 becomes "DSL-1".
std::string default_label(int index) { return "DSL-" + std::to_string(index + 1); }

}  // namespace

char const* category_name(int category) {
    switch (category) {
    case ubr_with_pcr: return "UBRwPCR";
    case cbr: return "CBR";
    case nrt_vbr: return "NRT_VBR";
    case rt_vbr: return "RT_VBR";
    default: return "UBR";
    }
}

connection_data::connection_data(lum::configs::agent& agent, int index)
    : label(default_label(index)),
      slot(index),
      params(agent, key(params_format, index), ""),
      ppp_user(agent, key(user_format, index), ""),
      ppp_password(agent, key(password_format, index), ""),
      ppp_service(agent, key(service_format, index), ""),
      ip_conf(agent, key(ip_conf_format, index), "") {}

bool connection_data::set_label(std::string const& text) {
    // The params record separates its fields with ';', so a label holding one would be cut there
    // and its rest read as further keys.
    if (text.find(';') != std::string::npos || text.size() > longest_label)
        return false;
    label = text;
    return true;
}

// Each category needs the values of those below it and more: plain UBR none, UBR with PCR and CBR
// the PCR, the two VBR kinds also SCR and MBS. PCR is settled first because it is the ceiling for
// SCR: for rt_vbr with all three at 0, PCR becomes 255000, SCR follows it to 255000 and MBS
// becomes 1000000.
void connection_data::apply_bounds(bool writing) {
    if (category >= ubr_with_pcr && (pcr < 1 || pcr > largest_pcr))
        pcr = largest_pcr;
    if (category > cbr) {
        if (scr < 1 || scr > pcr)
            scr = pcr;
        if (mbs < 1 || mbs > largest_mbs)
            mbs = largest_mbs;
    }
    if (!writing)
        return;
    if (vpi > largest_vpi)
        vpi = 0;
    // A VCI of 20, for example, is stored as 32.
    if (vci < smallest_vci || vci > largest_vci)
        vci = smallest_vci;
}

void connection_data::update() {
    settings::each(params, [this](char letter, char const* v) {
        int const n = settings::number(v);
        switch (letter) {
        case 'z': enabled = n != 0; break;
        case 'l': set_label(v); break;   // a refused text keeps the default
        case 'p': vpi = n; break;
        case 'c': vci = n; break;
        case 's': category = n; break;
        case 'a': pcr = n; break;
        case 'b': scr = n; break;
        case 'd': mbs = n; break;
        case 'q': qos = n != 0; break;
        case 'x': slot = n; break;
        case 't': type = n; break;
        case 'e': encapsulation = n; break;
        // The time-out is an unsigned long, so it is parsed from the text and not taken from the
        // int n.
        case 'u': monitor.Timeout(std::strtoul(v, nullptr, 10)); break;
        }
    });
    settings::each(ip_conf, [this](char letter, char const* v) {
        int const n = settings::number(v);
        switch (letter) {
        case 'a': authentication = n; break;
        case 'm': mer_mode = n; break;
        case 'i': read_dotted_quad(v, mer_address); break;
        case 's': read_dotted_quad(v, mer_netmask); break;
        case 'g': read_dotted_quad(v, mer_gateway); break;
        case 'd': use_dns = n != 0; break;
        }
    });
    apply_bounds(false);
}

void connection_data::finalise(int index) {
    // The keys change before the values are set, so that the values land under the new position.
    params.set_key(key(params_format, index).c_str());
    ppp_user.set_key(key(user_format, index).c_str());
    ppp_password.set_key(key(password_format, index).c_str());
    ppp_service.set_key(key(service_format, index).c_str());
    ip_conf.set_key(key(ip_conf_format, index).c_str());
    apply_bounds(true);
    // The label goes in whole because set_label limits its length; writing to the label directly
    // would bypass that limit and the ';' test.
    params.formatted_set("z=%d;l=%s;p=%d;c=%d;s=%d;a=%d;b=%d;d=%d;q=%d;x=%d;t=%d;e=%d;u=%lu",
                         enabled ? 1 : 0, label.c_str(), vpi, vci, category, pcr, scr, mbs,
                         qos ? 1 : 0, slot, type, encapsulation, monitor.Timeout());
    ip_conf.formatted_set("a=%d;m=%d;i=%s;s=%s;g=%s;d=%d", authentication, mer_mode,
                          mer_address.get_address_str().c_str(),
                          mer_netmask.get_address_str().c_str(),
                          mer_gateway.get_address_str().c_str(), use_dns ? 1 : 0);
}

}  // namespace qv::zel::dsl
