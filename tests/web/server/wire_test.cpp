// The smuggling, traversal and decoding tables, sent by python3 over raw
// sockets (wire_tables.py), against the core served in this process.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "fixture.h"
#include "support/device.h"

namespace lum::web::test {
namespace {

class wire : public web_server {
protected:
    // The table's exit status; its failing rows go to the test's output.
    int run_table(std::string const& table) {
        std::string script = lum::test::source_dir() + "/tests/web/server/wire_tables.py";
        std::string out = lum::test::command_output("/usr/bin/python3 '" + script + "' " +
                                                    std::to_string(port_) + " " + table +
                                                    " 2>&1; echo \"exit=$?\"");
        std::cout << out;
        size_t at = out.rfind("exit=");
        return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 5);
    }
};

TEST_F(wire, smuggled_requests_are_refused_and_a_hidden_second_request_never_runs) {
    start();
    EXPECT_EQ(run_table("smuggling"), 0);
    for (auto const& h : handled())
        EXPECT_EQ(h.find("/secret"), std::string::npos) << h;
    EXPECT_GT(handled().size(), 0u);
}

TEST_F(wire, traversal_never_leaves_the_root_nor_passes_the_first_handler) {
    write_file(base_ + "/x", "OUTSIDE-SECRET\n");
    write_file(root_ + "/hidden.asp", "PRIVATE-PAGE\n");
    ::mkdir((root_ + "/private").c_str(), 0755);
    write_file(root_ + "/private/index.html", "PRIVATE-PAGE\n");
    ::mkdir((base_ + "/linked").c_str(), 0755);
    write_file(base_ + "/linked/f.txt", "through the link\n");
    ASSERT_EQ(::symlink((base_ + "/linked").c_str(), (root_ + "/link").c_str()), 0);
    guarded_ = {"/hidden.asp", "/private/"};
    start();
    EXPECT_EQ(run_table("traversal"), 0);
}

TEST_F(wire, broken_escapes_decode_once_anywhere_in_paths_and_fields) {
    start();
    EXPECT_EQ(run_table("decoding"), 0);
}

}  // namespace
}  // namespace lum::web::test
