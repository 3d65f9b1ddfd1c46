// The application's two escapers are the one shell quoting (its own
// tests run it through the shell).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "lum/os/shell_quote.h"
#include "qv/zel/shell_escape.h"

TEST(ShellEscape, BothNamesAreTheOneQuoting) {
    for (char const* t : {"a b;c", "it's", "*", "a\\\nb", "cr\r", "~{a,b}!", "$(id)", ""}) {
        EXPECT_EQ(qv::zel::escape_shell_characters(t), lum::os::shell_quote(t)) << t;
        EXPECT_EQ(qv::zel::EscapeShellCharacters(t), lum::os::shell_quote(t)) << t;
    }
    EXPECT_EQ(qv::zel::EscapeShellCharacters(nullptr), "''");
}

// Several values on one command line stay separate arguments, an empty
// one included, so that none takes the place of the next.
TEST(ShellEscape, ValuesStayOneArgumentEach) {
    std::string command = "/bin/sh -c " + qv::zel::escape_shell_characters(
                                              "printf '[%s]' " +
                                              qv::zel::escape_shell_characters("a b;c") + " " +
                                              qv::zel::EscapeShellCharacters("") + " " +
                                              qv::zel::EscapeShellCharacters("-p *"));
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[128] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    ::pclose(p);
    EXPECT_EQ(std::string(buf, n), "[a b;c][][-p *]");
}

// The characters a backslash escaper tends to miss come back unchanged
// from both shells.
TEST(ShellEscape, ContinuationsGlobsAndExpansionsAreInert) {
    struct row {
        int line;
        std::string text;
    } const rows[] = {
        {__LINE__, "a\\\nb"}, {__LINE__, "a\nb"},   {__LINE__, "cr\rhere"}, {__LINE__, "/e?c/*"},
        {__LINE__, "[a-z]"},  {__LINE__, "~root"},  {__LINE__, "{a,b}"},    {__LINE__, "!!"},
        {__LINE__, "a b;c"},  {__LINE__, "x\\"},
    };
    for (char const* shell : {"/bin/sh", "/bin/bash"})
        for (auto const& r : rows) {
            std::string command = std::string(shell) + " -c " +
                                  qv::zel::escape_shell_characters(
                                      "printf %s " + qv::zel::escape_shell_characters(r.text));
            FILE* p = ::popen(command.c_str(), "r");
            ASSERT_NE(p, nullptr);
            char buf[128] = {};
            size_t n = std::fread(buf, 1, sizeof buf - 1, p);
            ::pclose(p);
            EXPECT_EQ(std::string(buf, n), r.text) << shell << ", row at line " << r.line;
        }
}
