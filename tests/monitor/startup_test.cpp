// What main decides before the service exists: the web root from the
// command line, and what an exception that ends start-up prints.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "lum/os/error.h"
#include "lum/tcpip/error.h"
#include "qv/zel/startup.h"

// Table-driven checks of the web option parser and of the reporter for a failed start-up. Both
// write to a stream passed in, so the tests read their messages from an ostringstream. Each row
// stores its own __LINE__ because a failed check inside the loop would otherwise name the same
// line for every row. When the option is repeated the last path wins, and an option with no
// argument after it fails the whole parse, even after a good one.
TEST(Startup, WebOption) {
    struct row {
        int line;
        std::vector<std::string> args;
        bool ok;
        char const* root;
    } const rows[] = {
        {__LINE__, {"monitor"}, true, "/web"},
        {__LINE__, {"monitor", "-w", "/srv/www"}, true, "/srv/www"},
        // any argument that begins with the two characters
        {__LINE__, {"monitor", "-webroot", "/srv/www"}, true, "/srv/www"},
        {__LINE__, {"monitor", "-w", "/a", "-w", "/b"}, true, "/b"},
        {__LINE__, {"monitor", "other", "-x"}, true, "/web"},
        // argument 0 is looked at too
        {__LINE__, {"-w", "/from-zero"}, true, "/from-zero"},
        {__LINE__, {"monitor", "-w"}, false, ""},
        {__LINE__, {"monitor", "-w", "/a", "-web"}, false, ""},
    };
    for (auto const& r : rows) {
        // The pointers lead into r.args, which outlives the call. Unlike main's argv, this one has
        // no null after its last entry, so the parser may rely only on the count.
        std::vector<char*> argv;
        for (auto const& a : r.args)
            argv.push_back(const_cast<char*>(a.c_str()));
        std::string root;
        std::ostringstream out;
        bool ok = qv::zel::parse_web_root(static_cast<int>(argv.size()), argv.data(), root, out);
        EXPECT_EQ(ok, r.ok) << "row at line " << r.line;
        // A failed row compares only the message; its root column is a filler, and what root holds
        // after a failure is not pinned.
        if (r.ok)
            EXPECT_EQ(root, r.root) << "row at line " << r.line;
        else
            EXPECT_EQ(out.str(), "error: the web option needs a path.\n") << "row at line " << r.line;
    }
}

TEST(Startup, FailuresEndingStartUp) {
    struct row {
        int line;
        std::exception_ptr failure;
        char const* printed;
    } const rows[] = {
        {__LINE__, std::make_exception_ptr(lum::os::error("thread::insert:", "no room")),
         "qv::brevo: os error: where=\"thread::insert:\" what=\"no room\"\n"},
        {__LINE__, std::make_exception_ptr(lum::tcpip::error("socket::bind", "in use")),
         "qv::brevo: tcpip error: where=\"socket::bind\" what=\"in use\"\n"},
        {__LINE__, std::make_exception_ptr<char const*>("snmpd setup failure"),
         "qv::brevo: fault: snmpd setup failure\nqv::brevo: end: main if finishing\n"},
        {__LINE__, std::make_exception_ptr(std::string("no board")),
         "qv::brevo: fault: no board\nqv::brevo: end: main if finishing\n"},
        {__LINE__, std::make_exception_ptr(42), "qv::brevo: unhandled exception in main\n"},
    };
    for (auto const& r : rows) {
        std::ostringstream out;
        // Passing an exception_ptr lets one table mix error classes, a char pointer, a string and
        // an int.
        EXPECT_EQ(qv::zel::report_startup_failure(r.failure, out), 1) << "row at line " << r.line;
        EXPECT_EQ(out.str(), r.printed) << "row at line " << r.line;
    }
}
