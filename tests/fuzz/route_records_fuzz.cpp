// The router's stored records as a configuration restore or an old store
// can bring them: the first byte picks the kind (static, policy and QoS
// route, default route), the rest is its value.  Each is read, checked
// (when the byte's top bit says so) and written; no record grows past the
// store's limit, and what a write keeps whole reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/records_fuzz.h"
#include "lum/configs/agent.h"
#include "qv/zel/router/default_route.h"
#include "qv/zel/router/policy_route.h"
#include "qv/zel/router/static_route.h"

namespace {

using namespace qv::zel::router;

using fuzz_support::round_trip;

lum::configs::agent& store() { return fuzz_support::scratch_store(); }

void default_route(std::string const& text) {
    DefaultRoute first(store(), 1, false, 0);
    first.record.set(text.c_str());
    // the factory data only matters for interface 7, which never stays
    static qv::zel::FactoryConfig::Parser factory;
    first.Update(factory);
    if (first.interface == qv::zel::interface::IPSEC_FIRST || (first.enabled != 0 && first.enabled != 1))
        std::abort();
    first.Finalise();
    std::string const written = first.record.peek();
    DefaultRoute second(store(), 2, false, 0);
    second.record.set(written.c_str());
    second.Update(factory);
    second.Finalise();
    if (written != second.record.peek())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::string const text(reinterpret_cast<char const*>(data) + 1, size - 1);
    bool const validate = (data[0] & 0x80) != 0;
    switch (data[0] % 4) {
    case 0: round_trip<static_route>(text, validate); break;
    case 1: round_trip<policy_route>(text, validate); break;
    case 2: round_trip<qos_route>(text, validate); break;
    default: default_route(text); break;
    }
    return 0;
}
