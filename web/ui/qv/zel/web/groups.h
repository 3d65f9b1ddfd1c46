// The page groups of "zelGet" and "zelSet", in dispatch order.  Each
// handler gets the call's whole argument list (argv[0] the group, argv[1]
// the item, then the values) and sets the call's result; it answers the
// ASP call's boolean.  A group whose handler is not there answers "-1",
// as an unknown group does.
#pragma once

#include <cstddef>

#include "lum/web/request.h"

namespace qv::zel::web {

class service;

using group_handler = bool (*)(service& web, lum::web::request& r, int argc, char const** argv);

struct page_group {
    char const* name;
    group_handler get;   // null: none (yet)
    group_handler set;   // null: none (yet), or a group that is only read
};

// The groups, in the order the dispatch tries them.
extern page_group const page_groups[];
extern std::size_t const page_group_count;

// The group of that name; null when there is none.
page_group const* find_page_group(char const* name);

}  // namespace qv::zel::web
