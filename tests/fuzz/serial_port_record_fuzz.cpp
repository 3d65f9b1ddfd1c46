// A serial port's stored record ("async-port-<name>"), as a configuration
// restore or an old store can bring it: read into the settings, written
// back, and read again to the same settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lum/configs/agent.h"
#include "lum/serial/async/port_data.h"

namespace {

using lum::serial::async::port_data;

bool same(port_data const& a, port_data const& b) {
    return a.enabled == b.enabled && a.baud_rate == b.baud_rate && a.speed_code == b.speed_code &&
           a.data_bits == b.data_bits && a.stop_bits == b.stop_bits && a.parity == b.parity &&
           a.flow_control == b.flow_control && a.vtime == b.vtime && a.vmin == b.vmin &&
           a.rts_idle == b.rts_idle && a.dtr_idle == b.dtr_idle && a.backoff_lines == b.backoff_lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static lum::configs::agent agent("/tmp/fuzz-store/zel", 3, 5000, true, false, true);
    static lum::configs::element record(agent, "async-port-S0", "");
    std::string text(reinterpret_cast<char const*>(data), size);
    record.set(text.c_str());
    port_data first, second;
    first.parse(record);
    if (first.enabled != 0 && first.enabled != 1)
        std::abort();
    first.write(record);
    second.parse(record);
    if (!same(first, second))
        std::abort();
    return 0;
}
