// A page group's item table: which row a call reaches, with which
// arguments, and what a call without an item, with an unknown one or with
// the wrong number of values answers, and the line it prints then.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/zel/web/item_table.h"
#include "support/page_call.h"

namespace {

using qv::zel::web::answer_item;
using qv::zel::web::item_count;
using qv::zel::web::item_row;

// The value handed to answer_item as the answer for an item that no row names. It differs from the
// -122 and -123 given for wrong counts, so the table below can tell the two kinds of refusal
// apart.
constexpr int unknown_item = -7;

// What the rows were called with, one line per call.
struct calls {
    std::vector<std::string> lines;
};

// Records the call twice, in c for the test and as the result for the page, so the two can be
// compared. argc counts the group and the item as well, and the values start at argv[2]: {"grp",
// "two", "a", "b"} gives "pair:4 a b".
bool note(calls& c, lum::web::request& r, char const* row, int argc, char const** argv) {
    std::string line = std::string(row) + ":" + std::to_string(argc);
    for (int i = 2; i < argc; ++i)
        line += std::string(" ") + argv[i];
    c.lines.push_back(line);
    r.set_result(line, true);
    return true;
}

bool first(calls& c, lum::web::request& r, int argc, char const** argv) {
    return note(c, r, "first", argc, argv);
}
bool shadowed(calls& c, lum::web::request& r, int argc, char const** argv) {
    return note(c, r, "shadowed", argc, argv);
}
bool pair(calls& c, lum::web::request& r, int argc, char const** argv) {
    return note(c, r, "pair", argc, argv);
}
bool exact(calls& c, lum::web::request& r, int argc, char const** argv) {
    return note(c, r, "exact", argc, argv);
}
// Answers the ASP call's boolean false.
bool refused(calls& c, lum::web::request& r, int argc, char const** argv) {
    // The result is set before false is returned, so the caller must still see "refused:2" as the
    // answer next to a false boolean.
    note(c, r, "refused", argc, argv);
    return false;
}

// The counts include the group and the item, so 4 for "two" means two values. A row without
// item_count::exactly takes its count as a minimum. "one" stands twice, and the first of the two
// must win: "shadowed" appears in no expected answer.
item_row<calls> const rows[] = {
    {"one", 2, first},
    {"two", 4, pair},
    {"exact", 3, exact, item_count::exactly},
    {"one", 2, shadowed},
    {"false", 2, refused},
};

TEST(ItemTable, CallsReachTheirRowOrTheConventionsAnswer) {
    // Names must match whole: "on" and "onex" both miss "one" and get -7. With only {"grp"} there
    // is no item to look up, so the count is refused first, with -122.
    struct row {
        int line;
        std::vector<char const*> args;
        std::string answer;
        std::string called;   // empty: no row ran
        bool done;            // the ASP call's boolean
        std::string printed;  // part of the line printed; empty: none
    } const cases[] = {
        {__LINE__, {"grp"}, "-122", "", true, "in grp (expecting at least 2)"},
        {__LINE__, {"grp", "none"}, "-7", "", true, ""},
        {__LINE__, {"grp", "on"}, "-7", "", true, ""},
        {__LINE__, {"grp", "onex"}, "-7", "", true, ""},
        {__LINE__, {"grp", "one"}, "first:2", "first:2", true, ""},
        {__LINE__, {"grp", "one", "x", "y"}, "first:4 x y", "first:4 x y", true, ""},
        {__LINE__, {"grp", "two", "a"}, "-122", "", true, "in grp two (expecting at least 4)"},
        {__LINE__, {"grp", "two", "a", "b"}, "pair:4 a b", "pair:4 a b", true, ""},
        {__LINE__, {"grp", "two", "a", "b", "c"}, "pair:5 a b c", "pair:5 a b c", true, ""},
        {__LINE__, {"grp", "exact"}, "-123", "", true, "in grp exact (expecting 3)"},
        {__LINE__, {"grp", "exact", "a"}, "exact:3 a", "exact:3 a", true, ""},
        {__LINE__, {"grp", "exact", "a", "b"}, "-123", "", true, "in grp exact (expecting 3)"},
        {__LINE__, {"grp", "false"}, "refused:2", "refused:2", false, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE("row at line " + std::to_string(c.line));
        lum::test::page_call page;
        calls seen;
        // Starts as the opposite of the expected value, so a call that leaves it unwritten fails
        // the check.
        bool done = !c.done;
        testing::internal::CaptureStdout();
        std::string const answer = page.call(
            [&](lum::web::request& r, int argc, char const** argv) {
                return answer_item(r, argc, argv, "grp", rows, seen, unknown_item);
            },
            c.args, &done);
        // Capture ends before the checks, so that their own failure messages are not swallowed
        // with the printed line.
        std::string const printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(done, c.done);
        if (c.called.empty())
            EXPECT_TRUE(seen.lines.empty());
        else
            EXPECT_EQ(seen.lines, std::vector<std::string>{c.called});
        // A row that expects no line demands empty output; otherwise only the fixed prefix and the
        // row's part are searched for.
        if (c.printed.empty())
            EXPECT_EQ(printed, "");
        else
            EXPECT_NE(printed.find("WEB: wrong number of parameters " + c.printed), std::string::npos)
                << printed;
    }
}

}  // namespace
