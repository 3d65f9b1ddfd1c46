// A page group's calls as a table of steps, for handlers of any shape
// (a manager's, a bound arena's): each a get or a set with its
// arguments after the group name and the answer it must give; the state
// after each is read back by the steps that follow.  A failure names the
// step's line.  The handler gets a copy of exactly the call's arguments,
// so a read past them is the sanitizer's to see.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lum/web/request.h"
#include "support/page_call.h"

namespace lum::test {

struct handler_step {
    int line;
    bool get;
    std::vector<char const*> args;   // after the group name
    std::string answer;
};
inline constexpr bool get_call = true;
inline constexpr bool set_call = false;

using step_handler = std::function<bool(lum::web::request&, int, char const**)>;

// Calls go to get or set by the step; rights as a login's ("rwx", "r--").
inline void run_handler_steps(char const* group, step_handler const& get, step_handler const& set,
                              std::vector<handler_step> const& steps, char const* rights = "rwx") {
    lum::test::page_call page(rights);
    for (auto const& t : steps) {
        std::vector<char const*> args = t.args;
        args.insert(args.begin(), group);
        auto const& handler = t.get ? get : set;
        EXPECT_EQ(page.call([&](lum::web::request& r, int argc, char const** argv) {
            return handler(r, argc, argv);
        }, args), t.answer) << "step at line " << t.line;
    }
}

}  // namespace lum::test
