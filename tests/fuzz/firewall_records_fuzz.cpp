// The firewall's stored records as a configuration restore or an old store
// can bring them: the first byte picks the record kind (the four list
// entries, a packet filter, a service access), the rest is its value.
// Each is read, validated and written; no record grows past the store's
// limit, and what a write keeps whole reads back to the same text.  (A
// write that reaches the limit may cut the last value; only such records
// may change on the next read.)
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lum/configs/agent.h"
#include "qv/zel/firewall/entries.h"
#include "qv/zel/firewall/packet_filter.h"
#include "qv/zel/firewall/service_access.h"

namespace {

using namespace qv::zel::firewall;

lum::configs::agent& store() {
    static lum::configs::agent* agent =
        new lum::configs::agent("/tmp/fuzz-store/zel", 3, 5000, true, false, true);
    return *agent;
}

constexpr std::size_t record_limit = 196;

// Read, written, read and written again: the record never holds more than
// the limit, and the two writes agree unless the first was cut.
template <typename Entry>
void round_trip(std::string const& text, bool validate) {
    Entry first(store(), 0);
    first.record.set(text.c_str());
    first.update();
    if (validate)
        first.validate();
    first.finalise();
    std::string const written = first.record.peek();
    if (written.size() > record_limit)
        std::abort();
    if (written.size() == record_limit)
        return;
    Entry second(store(), 1);
    second.record.set(written.c_str());
    second.update();
    second.finalise();
    if (written != second.record.peek())
        std::abort();
}

void filter(std::string const& text) {
    packet_filter first(store(), false, 5, 0);
    first.record.set(text.c_str());
    first.update();
    first.settings.normalise_ports();
    first.finalise();
    std::string const written = first.record.peek();
    packet_filter second(store(), true, 0, 2);
    second.record.set(written.c_str());
    second.update();
    second.finalise();
    if (written != second.record.peek())
        std::abort();
}

void access(std::string const& text) {
    constexpr std::size_t wans = 3;
    std::vector<bool> wan_flags(wans, false);
    std::array<bool, class_count> classes{};
    read_service_access_record(read_settings(text), wan_flags, classes);
    if (wan_flags.size() != wans)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::string const text(reinterpret_cast<char const*>(data) + 1, size - 1);
    bool const validate = (data[0] & 0x80) != 0;
    switch (data[0] % 6) {
    case 0: round_trip<port_forward>(text, validate); break;
    case 1: round_trip<custom_filter>(text, validate); break;
    case 2: round_trip<mac_filter>(text, validate); break;
    case 3: round_trip<custom_nat>(text, validate); break;
    case 4: filter(text); break;
    default: access(text); break;
    }
    return 0;
}
