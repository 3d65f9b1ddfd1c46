// A page group's calls as one table: each step a get or a set with the
// arguments after the group's name and the answer it must give.  The
// steps run in order on one service, so each reads back what the steps
// before it left.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lum/web/request.h"
#include "support/page_call.h"

namespace qv::zel {
class arena;
}

namespace lum::test {

struct page_step {
    int line;
    bool get;
    std::vector<char const*> args;   // after the group name
    std::string answer;
};
inline constexpr bool page_get = true;
inline constexpr bool page_set = false;

using group_handler = bool (*)(qv::zel::arena& a, lum::web::request& r, int argc,
                               char const** argv);

inline void run_steps(qv::zel::arena& a, char const* group, group_handler get, group_handler set,
                      std::vector<page_step> const& steps) {
    page_call page;
    for (auto const& t : steps) {
        std::vector<char const*> args = t.args;
        args.insert(args.begin(), group);
        auto handler = [&](lum::web::request& r, int argc, char const** argv) {
            return (t.get ? get : set)(a, r, argc, argv);
        };
        EXPECT_EQ(page.call(handler, args), t.answer) << "step at line " << t.line;
    }
}

}  // namespace lum::test
