// The "services" page group on the argument words a page's script sends:
// one call per line, words separated by 0x1f; a line's first byte chooses
// get or set (bit 0).  Whatever the calls, every LAN services record stays
// one line and reads back as it was written, and the poller's record
// keeps its target whole.  The one-off tests and the poller get disabled
// pollers: no probe leaves.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/split_fuzz.h"
#include "qv/zel/ConnectionTester/disabled_poller.h"
#include "qv/zel/arena.h"
#include "qv/zel/service.h"
#include "qv/zel/services/manager.h"
#include "qv/zel/web/groups.h"
#include "qv/zel/web/service.h"
#include "support/page_call.h"

namespace {

using fuzz_support::split;

qv::zel::service& unit() {
    static qv::zel::service* s = [] {
        auto* made = new qv::zel::service("/web");
        made->read_config();
        made->get_arena().lan_services.vrrpd.tester().use_poller_maker(
            [](qv::zel::ConnectionTester::Protocol, std::string const& target) {
                return new qv::zel::ConnectionTester::DisabledPoller(target);
            });
        return made;
    }();
    return *s;
}

std::string value_of(char const* key) {
    auto const* e = unit().get_arena().config.get(key);
    return e ? e->peek() : "";
}

void one_line(std::string const& key) {
    std::string const v = value_of(key.c_str());
    if (v.find_first_of("\r\n") != std::string::npos)
        std::abort();
}

// Written, read back, written again: the same text.
template <typename Record>
void round_trip(Record& r, char const* key) {
    std::string const written = value_of(key);
    r.update();
    r.finalise();
    if (value_of(key) != written)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    qv::zel::service& s = unit();
    auto& lan = s.get_arena().lan_services;
    auto const* group = qv::zel::web::find_page_group("services");
    std::ostringstream sink;
    std::streambuf* const saved = std::cout.rdbuf(sink.rdbuf());
    {
        lum::test::page_call page;
        std::string const input(reinterpret_cast<char const*>(data), size);
        for (auto const& line : split(input, '\n')) {
            if (line.empty())
                continue;
            std::vector<std::string> words = split(line.substr(1), '\x1f');
            std::vector<char const*> argv{"services"};
            for (auto const& w : words)
                argv.push_back(w.c_str());
            bool const set = line[0] & 1;
            page.call([&](lum::web::request& r, int argc, char const** args) {
                return (set ? group->set : group->get)(s.get_web(), r, argc, args);
            }, argv);
        }
    }
    lan.finalise();
    for (char const* key : {"dhcp-server", "zebra-conf", "dyndns-dom", "dyndns-conf", "vrrpd",
                            "vrrp-poll-0"})
        one_line(key);
    {
        lum::os::mutex_guard g(lan.dhcpd.leases.mutex());
        for (int i = 0; i < lan.dhcpd.leases.size(); ++i)
            one_line("dhcp-server-lease-" + std::to_string(i));
    }
    round_trip(lan.zebra, "zebra-conf");
    round_trip(lan.dyndns, "dyndns-conf");
    std::string const target = lan.vrrpd.tester().GetPoller(0)->RemoteAddress();
    if (value_of("vrrp-poll-0").find(";a=" + target) == std::string::npos)
        std::abort();
    std::cout.rdbuf(saved);
    return 0;
}
