#include "qv/zel/dnp3/endpoint_data.h"

#include <string>

#include "qv/zel/settings.h"

namespace qv::zel::dnp3 {

namespace {

bool flag(char const* text) { return settings::number(text) != 0; }
unsigned short word(char const* text) { return static_cast<unsigned short>(settings::number(text)); }

std::string master_key(int number) { return "dnp3-os-mast-" + std::to_string(number); }

}  // namespace

master::master(lum::configs::agent& agent, int number) : element(agent, master_key(number), "") {}

void master::update() {
    settings::each(element, [this](char letter, char const* v) {
        switch (letter) {
        case 'e': in_use = flag(v); break;
        case 'i': {
            int const port = address.get_host_port();
            address.set_address(v);
            address.set_port(port);
            break;
        }
        case 'p': address.set_port(v); break;
        case 'd': dnp3_address = word(v); break;
        case 'u': unsolicited = flag(v); break;
        default: break;
        }
    });
}

void master::finalise() {
    std::string const ip = address.is_valid() ? address.get_address_str() : "";
    element.formatted_set("e=%d;i=%s;p=%d;d=%d;u=%d", in_use ? 1 : 0, ip.c_str(),
                          static_cast<int>(address.get_host_port()), dnp3_address,
                          unsolicited ? 1 : 0);
}

endpoint_data::endpoint_data(lum::configs::agent& agent)
    : listen(0, default_port), element(agent, "dnp3-os-config", "") {
    listen.invalidate();
    listen.set_port(default_port);
    for (int i = 0; i < master_count; ++i)
        masters.push_back(std::make_unique<master>(agent, i));
}

void endpoint_data::update() {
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
    for (auto& m : masters)
        m->update();
}

void endpoint_data::finalise() {
    element.formatted_set("m=%d;d=%d;e=%d;o=%d;p=%d;l=%d;t=%d;c=%d;r=%d;n=%d;u=%d", mode, address,
                          default_master, use_loopback ? 1 : 0,
                          static_cast<int>(listen.get_host_port()), masters_only ? 1 : 0,
                          link_status_period, confirm_timeout, confirm_resends,
                          unsolicited_default ? 1 : 0, use_local_time ? 1 : 0);
    for (auto& m : masters)
        m->finalise();
}

std::vector<master*> endpoint_data::persistent_masters() const {
    std::vector<master*> out;
    for (auto const& m : masters)
        if (m->persistent())
            out.push_back(m.get());
    return out;
}

}  // namespace qv::zel::dnp3
