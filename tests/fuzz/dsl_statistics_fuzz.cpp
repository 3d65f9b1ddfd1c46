// The DSL module's "adsl info --show" reply, line by line as the manager
// numbers them (empty lines not counted), and its version reply: any text
// fills the line data without a fault, and every cell is a word of a line.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lum/configs/agent.h"
#include "qv/zel/dsl/data.h"
#include "qv/zel/dsl/line_status.h"

using namespace qv::zel::dsl;

namespace {

data& line_data() {
    static lum::configs::agent agent("/etc/config/dsl-statistics-fuzz/zel", 3, 5000, true, false,
                                     true);
    static data d(agent);
    return d;
}

template <typename Table>
void check_words(Table const& table, std::string const& text) {
    for (auto const& row : table)
        for (auto const& cell : row)
            if (cell.find_first_of(" \t\n") != std::string::npos ||
                (!cell.empty() && text.find(cell) == std::string::npos))
                std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* bytes, std::size_t size) {
    std::string const text(reinterpret_cast<char const*>(bytes), size);
    data& d = line_data();
    d.reset_stats();
    d.line_up = false;
    int number = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string const line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        stats_change const c = parse_stats_line(d, number++, line);
        if (c.line == stats_change::came_up)
            d.line_up = true;
        else if (c.line == stats_change::went_down)
            d.line_up = false;
        if (c.line != stats_change::unchanged && number != 2)
            std::abort();   // only line 1 says whether the line is up
    }
    check_words(d.basic, text);
    check_words(d.gdmt, text);
    check_words(d.adsl2, text);
    check_words(d.extended, text);
    std::string const version = version_text(text);
    if (version.empty() != text.empty())
        std::abort();
    return 0;
}
