// A page group's items as one table: each row names an item, the
// arguments its call carries and the function that answers it.  The
// group's get or set handler is then one call (the "email" group):
//
//     bool from_get(email::service& mail, lum::web::request& r, int, char const**) {
//         r.set_result(mail.get_settings().from, true);
//         return true;
//     }
//     bool dest_get_item(email::service& mail, lum::web::request& r, int argc,
//                        char const** argv);   // checks its own index further on
//
//     item_row<email::service> const email_get_items[] = {
//         {"dest", 3, dest_get_item},   // group, item, field
//         {"from", 2, from_get},
//     };
//
//     bool email_get_handler(arena& a, lum::web::request& r, int argc, char const** argv) {
//         return answer_item(r, argc, argv, "email", email_get_items, a.email,
//                            email_unknown_item);
//     }
//
// The context (here the e-mail service) is what the group's items work on;
// a group whose items need several things makes a small struct of
// references in its handler and passes that (internal_call in
// internal_page.cpp).  A row that wants its count exactly says so:
// {"reset", 3, reset_set, item_count::exactly}.
//
// Counts are of the whole list as every group handler gets it: argv[0]
// the group, argv[1] the item, then the item's values.  answer_item
// answers
//   - "-122" (result_too_few, with a line naming the group) for a call
//     without an item, and for fewer arguments than an at_least row's
//     count (the line names the group and the item);
//   - "-123" (result_wrong_count) for another count where the row wants
//     its count exactly;
//   - the group's own code (unknown_item: "-10" in most groups) for an
//     item the table does not have;
// and otherwise runs the row's function, whose result it answers (the
// ASP call's boolean).  The function checks the values themselves and
// anything further (a sub-item's own arguments).  Items are matched by
// their whole name; the first row of a name wins.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "lum/web/request.h"
#include "qv/zel/web/page_answer.h"
#include "qv/zel/web/page_input.h"

namespace qv::zel::web {

// How a row's count is held to.
enum class item_count {
    at_least,   // fewer arguments answer "-122"; more are the function's
    exactly,    // any other count answers "-123"
};

template <typename Context>
struct item_row {
    using answer_function = bool (*)(Context& context, lum::web::request& r, int argc,
                                     char const** argv);

    constexpr item_row(char const* item, int arguments, answer_function answer,
                       item_count count = item_count::at_least)
        : name(item), arguments(arguments), count(count), answer(answer) {}

    char const* name;
    int arguments;   // of the whole list, group and item included
    item_count count;
    answer_function answer;
};

// The arguments every call carries: the group and the item.
inline constexpr int group_and_item = 2;

template <typename Context, std::size_t N>
bool answer_item(lum::web::request& r, int argc, char const** argv, char const* group,
                 item_row<Context> const (&table)[N], Context& context, int unknown_item) {
    if (!check_argc_min(r, argc, argv, group, group_and_item))
        return true;
    for (auto const& row : table) {
        if (std::strcmp(row.name, argv[1]) != 0)
            continue;
        std::string const where = std::string(group) + " " + row.name;
        bool const counted = row.count == item_count::exactly
                                 ? check_argc_equal(r, argc, argv, where.c_str(), row.arguments)
                                 : check_argc_min(r, argc, argv, where.c_str(), row.arguments);
        return counted ? row.answer(context, r, argc, argv) : true;
    }
    r.set_result(unknown_item);
    return true;
}

}  // namespace qv::zel::web
