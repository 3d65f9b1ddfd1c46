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

#include "fuzz/records_fuzz.h"
#include "lum/configs/agent.h"
#include "qv/zel/firewall/entries.h"
#include "qv/zel/firewall/packet_filter.h"
#include "qv/zel/firewall/service_access.h"

namespace {

using namespace qv::zel::firewall;

using fuzz_support::round_trip;

lum::configs::agent& store() { return fuzz_support::scratch_store(); }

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
