// The thread-based serial server's web functions on the argument words a
// page's script sends, and its records as a store file brings them: one
// call per line, words separated by 0x1f; a line's first byte chooses
// get or set (bit 0), the write right (bit 1), or (bit 2) the three
// records of the server, then read.  "finalise" starts servers and is
// left to the unit tests.  Whatever the calls, every setting a set
// changes stays in its range.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/split_fuzz.h"
#include "lum/configs/agent.h"
#include "lum/serserver/bauds.h"
#include "lum/serserver/config.h"
#include "lum/web/serserver.h"

namespace {

using fuzz_support::split;

void check(lum::serserver::server const& s) {
    bool const in_range = lum::serserver::get_baud(s.baud) != 0 && s.bits >= 5 && s.bits <= 8 &&
                          s.stop >= 1 && s.stop <= 2 && s.parity >= 0 && s.parity <= 2 &&
                          s.flow >= 0 && s.flow <= 3 && s.retry_time >= 10;
    if (!in_range)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static lum::configs::agent* store =
        new lum::configs::agent("/tmp/fuzz-serserver/zel", 3, 5000, false, false, false);
    std::ostringstream sink;
    std::streambuf* const saved = std::cout.rdbuf(sink.rdbuf());
    {
        lum::serserver::config c(*store);
        c.add_serial_port("S0", "/dev/null-line", 50);
        lum::web::serserver web(c);
        bool records_read = false;
        std::string const input(reinterpret_cast<char const*>(data), size);
        for (auto const& line : split(input, '\n')) {
            if (line.empty())
                continue;
            auto const w = split(line.substr(1), '\x1f');
            if (line[0] & 4) {
                lum::serserver::server& s = *c.get_params(0);
                lum::configs::element* records[] = {&s.global_record, &s.serial_record,
                                                    &s.network_record};
                for (std::size_t i = 0; i < w.size() && i < 3; ++i)
                    records[i]->set(w[i].c_str());
                c.read();
                records_read = true;
                continue;
            }
            std::vector<char const*> argv;
            for (auto const& word : w)
                argv.push_back(word.c_str());
            int const argc = line.size() == 1 ? 0 : static_cast<int>(argv.size());
            if (argc > 0 && std::string(argv[0]) == "finalise")
                continue;
            if (line[0] & 1)
                web.set(line[0] & 2, argc, argv.data());
            else
                web.get(argc, argv.data());
        }
        // records may hold anything; the web functions keep their ranges
        if (!records_read)
            check(*c.get_params(0));
    }
    std::cout.rdbuf(saved);
    return 0;
}
