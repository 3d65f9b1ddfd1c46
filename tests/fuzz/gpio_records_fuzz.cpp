// The digital I/O records ("gpio-input-<i>", "gpio-output-<i>",
// "gpio-general", "gpio-general-email", which a restored configuration
// brings from outside), one per line of the input: read, written, read
// again (the same record must come back), and a few passes of the loop on
// the simulated driver with the first byte as the input mask.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/records_fuzz.h"
#include "lum/configs/agent.h"
#include "lum/platform/gpio_model.h"
#include "qv/zel/gpio/service.h"

namespace {

struct quiet : qv::zel::gpio::outlets {
    bool can_event() override { return true; }
    void snmp_trap(qv::zel::gpio::point&, int) override {}
    void dnp3_event(qv::zel::gpio::point&, int) override {}
    std::string host_name() override { return "unit"; }
    void email_header(std::string& body) override { body = "header\n"; }
    void send_email(std::string&, std::string&) override {}
};

char const* const keys[] = {"gpio-input-0", "gpio-input-1", "gpio-output-0",
                            "gpio-output-1", "gpio-general", "gpio-general-email"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static lum::configs::agent agent("/tmp/fuzz-gpio/zel", 3, 5000, true, false, true);
    static quiet out;
    static qv::zel::gpio::service* io = [] {
        auto* s = new qv::zel::gpio::service(agent, out);
        s->init(2, 2);
        s->set_wait([](unsigned long) {});
        lum::platform::gpio_model::set_pacing(lum::platform::gpio_model::pacing::immediate);
        return s;
    }();
    fuzz_support::set_records(agent, keys, data, size);
    io->update(true);
    io->finalise();
    std::string const written = fuzz_support::values(agent, keys);
    io->update(true);
    io->finalise();
    if (written != fuzz_support::values(agent, keys))
        __builtin_trap();
    lum::platform::gpio_model::set_inputs(size ? data[0] : 0);
    for (int pass = 0; pass < 3; ++pass)
        io->poll_once();
    return 0;
}
