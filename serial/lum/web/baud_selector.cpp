/*
 * Builds the select markup as one string, walking the fixed rate table and keeping the rates
 * within the page's bounds.
 */
#include "lum/web/baud_selector.h"

#include <cstdlib>
#include <string>

namespace lum::web {
namespace {

constexpr int selector_words = 3;
constexpr int answer_too_few_for_selector = -3;

}  // namespace

bool make_baud_selector(request& r, int argc, char const** argv, int current) {
    if (argc < selector_words) {
        r.set_result(answer_too_few_for_selector);
        return true;
    }
    int const lowest = std::atoi(argv[1]);
    int const highest = std::atoi(argv[2]);
    // With just three words the test stops before argv[3], which need not exist then.
    bool const enabled = argc == selector_words || std::atoi(argv[3]) != 0;
    // The name is page code, never stored or posted text.
    std::string markup = std::string("<select name=") + argv[0] + " size=1";
    if (!enabled)
        markup += " disabled";
    markup += ">";
    for (int rate : selector_rates) {
        // Both bounds are included: 1200 and 9600 offer 1200, 2400, 4800 and 9600. A current rate
        // outside them leaves no option marked.
        if (rate < lowest || rate > highest)
            continue;
        std::string const text = std::to_string(rate);
        markup += "<option value=\"" + text + "\"";
        if (rate == current)
            markup += " selected";
        markup += ">" + text;
    }
    markup += "</select>";
    r.set_result(markup, false);
    return true;
}

}  // namespace lum::web
