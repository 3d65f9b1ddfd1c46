// The SNMP web functions on the argument words a page's script sends:
// one call per line, words separated by 0x1f; a line's first byte chooses
// get or set (bit 0) and the write right (bit 1).  Whatever the calls,
// every entry of the table stays one line ending in its line break.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/split_fuzz.h"
#include "lum/configs/agent.h"
#include "lum/snmp/config.h"

namespace {

using fuzz_support::split;

constexpr int records = 15;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static lum::configs::agent* store =
        new lum::configs::agent("/tmp/fuzz-snmp-web/zel", 3, 5000, false, false, false);
    std::ostringstream sink;
    std::streambuf* const saved = std::cout.rdbuf(sink.rdbuf());
    {
        lum::snmp::config table(*store, "/tmp/fuzz-snmp-web", ".1.3.6.1.4.1.53864.1.5", false,
                                records, true);
        table.set_save_routine([] { return true; });
        for (auto const& e : {"rocommunity harbow", "trap2sink 10.0.0.1 public 162"})
            table.add(e);
        std::string const input(reinterpret_cast<char const*>(data), size);
        for (auto const& line : split(input, '\n')) {
            if (line.empty())
                continue;
            auto const w = split(line.substr(1), '\x1f');
            std::vector<char const*> argv;
            for (auto const& word : w)
                argv.push_back(word.c_str());
            bool const set = line[0] & 1;
            bool const may_write = line[0] & 2;
            int const argc = line.size() == 1 ? 0 : static_cast<int>(argv.size());
            if (set)
                table.web_set(may_write, argc, argv.data());
            else
                table.web_get(may_write, argc, argv.data());
        }
        for (auto const& text : table.entry_texts())
            if (text.empty() || text.find('\n') != text.size() - 1)
                std::abort();
        // clean for the next input
        while (table.true_entries() > 0)
            table.del(1);
    }
    std::cout.rdbuf(saved);
    return 0;
}
