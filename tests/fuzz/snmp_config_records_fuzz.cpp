// The SNMP configuration table on records as the store hands them over
// from the flash: fields separated by 0x1e, the count record, the
// use-loopback record, then the line records in order.  Every operation
// of the table runs on them.
#include <cstdint>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/snmp/config.h"

namespace {

constexpr int entries = 15;

std::vector<std::string> fields(std::uint8_t const* data, std::size_t size) {
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0x1e)
            out.emplace_back();
        else
            out.back().push_back(static_cast<char>(data[i]));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static lum::configs::agent* store =
        new lum::configs::agent("/tmp/fuzz-snmp/zel", 3, 5000, false, false, false);
    std::ostringstream sink;
    std::streambuf* const saved = std::cout.rdbuf(sink.rdbuf());
    {
        lum::snmp::config table(*store, "/tmp/fuzz-snmp", ".1.3.6.1.4.1.53864.1.5", false,
                                entries, true);
        table.set_default_communities("harbow", "mendolk");
        auto const f = fields(data, size);
        store->get("snmpd-conf-entries")->set(f[0].c_str());
        if (f.size() > 1)
            store->get("snmpd-conf-use-loopback")->set(f[1].c_str());
        for (std::size_t i = 2; i < f.size() && i - 2 < entries; ++i)
            store->get(("snmpd-conf-" + std::to_string(i - 2)).c_str())->set(f[i].c_str());

        int const n = table.true_entries();
        for (int e = -1; e <= n + 1; ++e)
            (void)table.get_cfg_element(e);
        (void)table.find("trap2sink");
        (void)table.find_keyword("rocommunity");
        table.set_loopback_ip(lum::tcpip::address("10.10.10.1"));
        table.build(true);
        table.insert(1, "syslocation first");
        table.del(n / 2 + 1);
        table.modify("syscontact", std::string(size % 400, 'c'));
        table.add("trap2sink 10.0.0.1");
        table.build(true);
    }
    std::cout.rdbuf(saved);
    return 0;
}
