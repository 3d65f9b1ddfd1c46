// The LAN services' stored records as a restore or an old store can bring
// them: the first byte picks a static lease, the DHCP server, dynamic
// routing or dynamic DNS (and a routing source line for the "$name"
// substitution), the rest is the value.  What each writes reads back the
// same, and fits the store's 196 characters; a valid static lease keeps
// its MAC and address whatever its label.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lum/configs/agent.h"
#include "qv/zel/branding.h"
#include "qv/zel/factory_config.h"
#include "qv/zel/services/generators.h"
#include "qv/zel/services/records.h"

namespace {

namespace sv = qv::zel::services;

constexpr std::size_t record_limit = 196;

lum::configs::agent& store() {
    static auto* agent = new lum::configs::agent("/tmp/fuzz-lan/zel", 3, 5000, true, false, true);
    return *agent;
}

void check_size(lum::configs::element const* e) {
    if (std::string(e->peek()).size() > record_limit)
        std::abort();
}

void lease(std::string const& text) {
    sv::dhcpd_static_lease first(store(), 0);
    store().get("dhcp-server-lease-0")->set(text.c_str());
    first.update();
    first.validate();
    first.finalise();
    auto const* written = store().get("dhcp-server-lease-0");
    check_size(written);
    sv::dhcpd_static_lease second(store(), 1);
    store().get("dhcp-server-lease-1")->set(written->peek());
    second.update();
    // A lease that does not validate is written with v=0 (and dropped at
    // the next save); its MAC may then be cut.
    if (second.valid != first.valid)
        std::abort();
    if (first.valid && (second.mac != first.mac ||
                        second.address.get_host_address() != first.address.get_host_address()))
        std::abort();
}

template <typename Record>
void round_trip(Record& r, char const* key, std::string const& text) {
    store().get(key)->set(text.c_str());
    r.update();
    r.finalise();
    std::string const written = store().get(key)->peek();
    check_size(store().get(key));
    r.update();
    r.finalise();
    if (written != store().get(key)->peek())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    std::string const text(reinterpret_cast<char const*>(data) + 1, size - 1);
    switch (data[0] % 5) {
    case 0: lease(text); break;
    case 1: {
        static qv::zel::FactoryConfig::Parser factory;
        static qv::zel::branding::manager brand(factory);
        sv::dhcpd_data d(store(), brand);
        store().get("dhcp-server")->set(text.c_str());
        d.update(false);
        d.finalise();
        check_size(store().get("dhcp-server"));
        break;
    }
    case 2: {
        sv::zebra_data z(store());
        round_trip(z, "zebra-conf", text);
        break;
    }
    case 3: {
        sv::dyndns_data d(store());
        round_trip(d, "dyndns-conf", text);
        break;
    }
    default: {
        std::string const out =
            sv::substitute_line(text, [](std::string const& name) { return "dev" + name.substr(0, 1); });
        if (out.find('$') != std::string::npos)
            std::abort();
        break;
    }
    }
    return 0;
}
