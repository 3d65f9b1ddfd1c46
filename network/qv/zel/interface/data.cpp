/*
 * Moves one interface entry's settings between memory and its record, and feeds its traffic totals
 * from the kernel's counters. update and finalise share the same one-letter keys, so a key changed
 * in one must change in the other. Only UpdateCounters takes the entry's lock; the other methods
 * use the fields without it.
 */
#include "qv/zel/interface/data.h"

#include <cstdlib>

#include "qv/zel/interface/counters.h"

namespace qv::zel::interface {

namespace {

constexpr unsigned long default_netmask = 0xFFFFFF00;   // 255.255.255.0
constexpr int decimal = 10;

std::uint32_t number(char const* text) {
    return static_cast<std::uint32_t>(std::strtoul(text, nullptr, decimal));
}

}  // namespace

data::data(interfaces id, char const* display_name, char const* device_name,
           interface_class cls, bool configurable, lum::configs::agent& agent,
           probe const& counters)
    : id(id),
      display_name(display_name),
      device_name(device_name),
      cls(cls),
      configurable(configurable),
      netmask(default_netmask, 0),
      record(agent, std::string("iface-") + display_name, std::string()),
      probe_(&counters) {}

data::~data() = default;

void data::update() {
    char* value = nullptr;
    char* next = nullptr;
    // value and next carry the position from call to call, and a zero key ends the loop. A key
    // absent from the record leaves its field as it was, so the constructor's defaults survive an
    // empty record.
    while (char const key = lum::configs::tokenise_element(record, ';', value, next)) {
        if (key == 'd') {
            use_dns = std::strtol(value, nullptr, decimal) != 0;
            continue;
        }
        if (!configurable)
            continue;
        switch (key) {
        case 'm': mode = number(value); break;
        case 'i': address.set_address(value); break;
        case 'n': netmask.set_address(value); break;
        case 'g': gateway.set_address(value); break;
        case 't': mtu = number(value); break;
        default: break;
        }
    }
}

void data::finalise() {
    record.formatted_set("m=%d;d=%d;i=%s;n=%s;g=%s;t=%d", static_cast<int>(mode), use_dns ? 1 : 0,
                         address.get_address_str().c_str(), netmask.get_address_str().c_str(),
                         gateway.get_address_str().c_str(), static_cast<int>(mtu));
}

int data::service_state() const {
    constexpr int inactive = 0, up = 1, down = 2;
    if (!active)
        return inactive;
    return state == UP ? up : down;
}

void data::UpdateCounters() {
    lum::os::mutex_guard g(lock);
    if (state != UP)
        return;
    std::string text;
    device_counters c;
    if (!probe_->table("dev", text) || !find_device_counters(std::move(text), device_name, c))
        return;
    // A missing field leaves its total alone; feeding in zero instead could pass for a counter
    // wrap.
    if (c.rx_bytes)
        rx_bytes.Set(*c.rx_bytes);
    if (c.rx_packets)
        rx_packets.Set(*c.rx_packets);
    if (c.tx_bytes)
        tx_bytes.Set(*c.tx_bytes);
    if (c.tx_packets)
        tx_packets.Set(*c.tx_packets);
}

bool data::record_stored() const {
    auto* store = record.owner();
    // Finding some record under the key is not enough: two entries with the same display name
    // share a key, and the later one would find the first one's record. Comparing addresses tells
    // them apart.
    return store && store->get(record.key()) == &record;
}

}  // namespace qv::zel::interface
