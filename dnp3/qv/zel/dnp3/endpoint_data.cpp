/*
 * Reads the outstation's and its masters' settings from text records of letter and value pairs,
 * and writes them back. Loading and saving use the same letters, so a letter must be changed in
 * both places or a saved value is not found again. Loading, saving and copying take one lock, so a
 * copy never holds a half-loaded set.
 */
#include "qv/zel/dnp3/endpoint_data.h"

#include <string>

#include "qv/zel/settings.h"

namespace qv::zel::dnp3 {

namespace {

bool flag(char const* text) { return settings::number(text) != 0; }
// The cast keeps the low 16 bits: 65537 becomes 1.
unsigned short word(char const* text) { return static_cast<unsigned short>(settings::number(text)); }

// Numbers start at 0, so the four records end in 0 to 3.
std::string master_key(int number) { return "dnp3-os-mast-" + std::to_string(number); }

void update_master(master_settings& m, lum::configs::element& element) {
    settings::each(element, [&m](char letter, char const* v) {
        switch (letter) {
        case 'e': m.in_use = flag(v); break;
        case 'i': {
            // The port is put back after the address is set, so the letters i and p may come in
            // either order.
            int const port = m.address.get_host_port();
            m.address.set_address(v);
            m.address.set_port(port);
            break;
        }
        case 'p': m.address.set_port(v); break;
        case 'd': m.dnp3_address = word(v); break;
        case 'u': m.unsolicited = flag(v); break;
        default: break;
        }
    });
}

void finalise_master(master_settings const& m, lum::configs::element& element) {
    // The text is kept in a local so that the pointer from c_str() stays valid during the call
    // below.
    std::string const ip = m.address.is_valid() ? m.address.get_address_str() : "";
    element.formatted_set("e=%d;i=%s;p=%d;d=%d;u=%d", m.in_use ? 1 : 0, ip.c_str(),
                          static_cast<int>(m.address.get_host_port()), m.dnp3_address,
                          m.unsolicited ? 1 : 0);
}

}  // namespace

// Masters that are not persistent leave no gap, so a position in the result can differ from the
// master's number. in_use plays no part.
std::vector<master_settings> outstation_settings::persistent_masters() const {
    std::vector<master_settings> out;
    for (auto const& m : masters)
        if (m.persistent())
            out.push_back(m);
    return out;
}

endpoint_data::endpoint_data(lum::configs::agent& agent) : element(agent, "dnp3-os-config", "") {
    listen.invalidate();
    listen.set_port(default_port);
    // Records are added in master order, because update() and finalise() pair masters[i] with
    // master_elements[i].
    for (int i = 0; i < master_count; ++i)
        master_elements.push_back(std::make_unique<lum::configs::element>(agent, master_key(i), ""));
}

void endpoint_data::update() {
    lum::os::mutex_guard g(lock_);
    settings::each(element, [this](char letter, char const* v) {
        switch (letter) {
        case 'm': mode = settings::number(v); break;
        case 'd': address = word(v); break;
        case 'e': default_master = word(v); break;
        case 'o': use_loopback = flag(v); break;
        case 'p': listen.set_port(settings::number(v)); break;
        case 'l': masters_only = flag(v); break;
        case 't': link_status_period = settings::number(v); break;
        case 'c': confirm_timeout = settings::number(v); break;
        case 'r': confirm_resends = settings::number(v); break;
        case 'n': unsolicited_default = flag(v); break;
        case 'u': use_local_time = flag(v); break;
        default: break;
        }
    });
    for (int i = 0; i < master_count; ++i)
        update_master(masters[i], *master_elements[i]);
}

void endpoint_data::finalise() {
    lum::os::mutex_guard g(lock_);
    element.formatted_set("m=%d;d=%d;e=%d;o=%d;p=%d;l=%d;t=%d;c=%d;r=%d;n=%d;u=%d", mode, address,
                          default_master, use_loopback ? 1 : 0,
                          static_cast<int>(listen.get_host_port()), masters_only ? 1 : 0,
                          link_status_period, confirm_timeout, confirm_resends,
                          unsolicited_default ? 1 : 0, use_local_time ? 1 : 0);
    for (int i = 0; i < master_count; ++i)
        finalise_master(masters[i], *master_elements[i]);
}

outstation_settings endpoint_data::copy() const {
    lum::os::mutex_guard g(lock_);
    // The cast copies only the plain settings, leaving out the records and the lock. The result is
    // built before the guard releases the lock.
    return static_cast<outstation_settings const&>(*this);
}

}  // namespace qv::zel::dnp3
