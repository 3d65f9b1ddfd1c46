// A page group called as a page calls it: a table of steps, each a get or
// set with the arguments after the group name and the answer it must
// give, run in order on one request, so that the state a step leaves is
// read back by the steps after it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/own_service.h"
#include "lum/web/request.h"
#include "qv/zel/arena.h"
#include "support/page_call.h"
#include "web/ui/handler_steps.h"

namespace lum::test {

// A unit of the simulated boards (sim/rootfs/etc/sim/boards).
inline own_service_options unit_of(char const* board) {
    own_service_options o;
    o.factory_data = std::string("/etc/sim/boards/") + board;
    return o;
}

using group_step = handler_step;
inline constexpr bool get = true;
inline constexpr bool set = false;

using group_handler = bool (*)(qv::zel::arena& a, lum::web::request& r, int argc,
                               char const** argv);

struct page_group_handlers {
    char const* group;
    group_handler get;
    group_handler set;
};

// One call; its answer.
inline std::string call_group(page_call& page, qv::zel::arena& a, page_group_handlers const& g,
                              bool getting, std::vector<char const*> args) {
    args.insert(args.begin(), g.group);
    bool done = false;
    std::string answer = page.call(
        [&](lum::web::request& r, int argc, char const** argv) {
            return (getting ? g.get : g.set)(a, r, argc, argv);
        },
        args, &done);
    EXPECT_TRUE(done) << "the handler left the call without a result";
    return answer;
}

inline void run_steps(qv::zel::arena& a, page_group_handlers const& g,
                      std::vector<group_step> const& steps, char const* rights = "rwx") {
    page_call page(rights);
    for (auto const& t : steps)
        EXPECT_EQ(call_group(page, a, g, t.get, t.args), t.answer) << "step at line " << t.line;
}

}  // namespace lum::test
