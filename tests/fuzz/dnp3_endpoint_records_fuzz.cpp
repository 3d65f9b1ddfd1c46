// The DNP3 endpoint's records ("dnp3-os-config" and the four
// "dnp3-os-mast-<n>", from a restored configuration), one per line of the
// input: read, written, read again (the same records must come back), the
// firewall rules and the persistent masters.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/records_fuzz.h"
#include "lum/configs/agent.h"
#include "qv/zel/dnp3/endpoint.h"

namespace {

char const* const keys[] = {"dnp3-os-config", "dnp3-os-mast-0", "dnp3-os-mast-1",
                            "dnp3-os-mast-2", "dnp3-os-mast-3"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static lum::configs::agent agent("/tmp/fuzz-dnp3-endpoint/zel", 3, 5000, true, false, true);
    static std::atomic<int> post{1}, temperature{0};
    static qv::zel::dnp3::endpoint* ep = [] {
        qv::zel::dnp3::environment env{
            agent, post, temperature, [] { return nullptr; }, [] { return std::nullopt; },
            [](qv::zel::firewall::service_access*) {},
            [] { return 0; },
            [](char const*, bool, bool, lum::tcpip::address&) { return false; }};
        return new qv::zel::dnp3::endpoint(env, qv::zel::dnp3::system_clocks());
    }();
    fuzz_support::set_records(agent, keys, data, size);
    ep->update();
    ep->finalise();
    std::string const written = fuzz_support::values(agent, keys);
    ep->update();
    ep->finalise();
    if (written != fuzz_support::values(agent, keys))
        __builtin_trap();
    auto const set = ep->access_set().copy();
    if (set.active != (ep->settings().mode != 0) || set.rules.size() > 2 ||
        ep->settings().persistent_masters().size() > 4)
        __builtin_trap();
    return 0;
}
