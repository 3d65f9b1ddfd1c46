// A page group's calls as one table (handler_steps.h) for the groups whose
// handlers take the service's arena: the steps run in order on one
// service, so each reads back what the steps before it left.
#pragma once

#include <vector>

#include "lum/web/request.h"
#include "web/ui/handler_steps.h"

namespace qv::zel {
class arena;
}

namespace lum::test {

using page_step = handler_step;
inline constexpr bool page_get = get_call;
inline constexpr bool page_set = set_call;

using arena_handler = bool (*)(qv::zel::arena& a, lum::web::request& r, int argc,
                               char const** argv);

inline void run_steps(qv::zel::arena& a, char const* group, arena_handler get, arena_handler set,
                      std::vector<page_step> const& steps) {
    run_handler_steps(
        group, [&](lum::web::request& r, int argc, char const** argv) { return get(a, r, argc, argv); },
        [&](lum::web::request& r, int argc, char const** argv) { return set(a, r, argc, argv); },
        steps);
}

}  // namespace lum::test
