// The power schedule's stored record ("power-controller", which a restored
// configuration file brings from outside): read into the settings,
// corrected, and planned at minutes across the day.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "qv/zel/power_control.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static lum::configs::agent agent("/tmp/fuzz-store/zel", 3, 5000, true, false, true);
    static lum::configs::element record(agent, "power-controller", "");
    std::string value(reinterpret_cast<char const*>(data), std::min<std::size_t>(size, 196));
    value.resize(std::strlen(value.c_str()));
    record.set(value.c_str());

    qv::zel::power::data d;
    qv::zel::power::read_record(record, d);
    // Uncorrected first, as a page could leave them, then corrected.
    for (int minute : {0, 1, 59, 60, 719, 1380, 1439})
        qv::zel::power::plan(d, minute, 1704067200, 3600);
    qv::zel::power::validate(d);
    for (int minute = 0; minute < 1440; minute += 7) {
        auto const s = qv::zel::power::plan(d, minute, 1704067200, minute);
        if (s.sleep_minutes < 0 || s.sleep_minutes > 1440)
            __builtin_trap();
    }
    return 0;
}
