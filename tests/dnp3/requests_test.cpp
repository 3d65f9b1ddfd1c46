// The outstation's answers to requests, row by row: the responses byte for
// byte, the control callback's calls, the clock the platform recorded and
// the state after.
#include <gtest/gtest.h>

#include "request_rows.h"

using namespace dnp3_test;

TEST(Dnp3Requests, AnswerAsTheTableSays) {
    for (request_row const& r : request_rows()) {
        SCOPED_TRACE("row at line " + std::to_string(r.line) + ": " + r.name);
        master_fixture f(r.config);
        prepare(f, r);
        std::size_t clock_before = f.clock_sets().size();
        for (request_step const& s : r.steps) {
            f.send(s.request);
            std::vector<std::string> want;
            for (auto const& w : s.responses)
                want.push_back(hex(w));
            EXPECT_EQ(f.responses(), want) << "request " << s.request;
        }
        std::vector<std::string> calls;
        for (auto const& c : f.controls)
            calls.push_back(describe(c));
        EXPECT_EQ(calls, r.controls);
        auto const clock = f.clock_sets();
        EXPECT_EQ(std::vector<std::string>(clock.begin() + clock_before, clock.end()), r.clock);
        r.after(f);
        EXPECT_EQ(f.problems, std::vector<std::string>{});
    }
}
