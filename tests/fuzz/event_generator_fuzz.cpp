// An event generator's stored record ("event-gen-<name>", which a restored
// configuration file brings from outside): read, evaluated, written back.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>

#include "lum/configs/agent.h"
#include "qv/zel/events/generator.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static lum::configs::agent agent("/tmp/fuzz-store/zel", 3, 5000, true, false, true);
    static qv::zel::events::generator g(agent, "fuzz", 0x5, 0xa, 0);
    std::string value(reinterpret_cast<char const*>(data), std::min<std::size_t>(size, 196));
    value.resize(std::strlen(value.c_str()));
    agent.get("event-gen-fuzz")->set(value.c_str());
    g.update();
    for (bool condition : {true, true, false, true, false})
        if (g.set_state(condition) & ~0xful)
            __builtin_trap();
    g.finalise();
    return 0;
}
