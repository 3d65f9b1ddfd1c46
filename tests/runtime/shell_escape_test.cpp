// The shell quoting of outside text, checked against the shells
// themselves: each quoted text comes back from the shell unchanged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "qv/zel/shell_escape.h"

namespace {

// What `shell -c "printf %s <quoted>"` prints, and whether it made a file.
std::string through(char const* shell, std::string const& quoted) {
    std::string command = std::string(shell) + " -c " +
                          qv::zel::escape_shell_characters("printf %s " + quoted);
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return "(popen failed)";
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    ::pclose(p);
    return out;
}

}  // namespace

TEST(ShellEscape, EveryTextComesBackUnchanged) {
    struct row {
        int line;
        std::string text;
    } const rows[] = {
        {__LINE__, "a b;c"},
        {__LINE__, "plain"},
        {__LINE__, "it's"},
        {__LINE__, "''''"},
        {__LINE__, "$(touch /tmp/pwned)"},
        {__LINE__, "`touch /tmp/pwned`"},
        {__LINE__, "x; touch /tmp/pwned"},
        {__LINE__, "a\nb"},
        {__LINE__, "a\\\nb"},   // backslash-newline: no line continuation
        {__LINE__, "trailing\\"},
        {__LINE__, "cr\rhere"},
        {__LINE__, "*"},
        {__LINE__, "/e?c/*"},
        {__LINE__, "[a-z]"},
        {__LINE__, "~root"},
        {__LINE__, "{a,b}"},
        {__LINE__, "!!"},
        {__LINE__, "$HOME ${PATH} $1"},
        {__LINE__, "\"double\" 'single'"},
        {__LINE__, "<in >out 2>&1 | &"},
        {__LINE__, "#comment"},
        {__LINE__, "\ttab"},
        {__LINE__, "-n"},
        {__LINE__, "\xc3\xa9t\xc3\xa9"},
    };
    std::remove("/tmp/pwned");
    for (char const* shell : {"/bin/sh", "/bin/bash"})
        for (auto const& r : rows) {
            std::string q = qv::zel::escape_shell_characters(r.text);
            EXPECT_EQ(through(shell, q), r.text) << shell << ", row at line " << r.line;
        }
    EXPECT_NE(::access("/tmp/pwned", F_OK), 0) << "a quoted text ran a command";
}

TEST(ShellEscape, EmptyTextIsAnEmptyArgument) {
    EXPECT_EQ(qv::zel::escape_shell_characters(""), "''");
    EXPECT_EQ(qv::zel::EscapeShellCharacters(nullptr), "''");
    // the argument is there, so the next one keeps its place
    FILE* p = ::popen(("/bin/sh -c " +
                       qv::zel::escape_shell_characters("printf '[%s]' " +
                                                        qv::zel::EscapeShellCharacters("") +
                                                        " next"))
                          .c_str(),
                      "r");
    ASSERT_NE(p, nullptr);
    char buf[64] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    ::pclose(p);
    EXPECT_EQ(std::string(buf, n), "[][next]");
}

TEST(ShellEscape, BothNamesAreOneQuoting) {
    for (char const* t : {"a b;c", "it's", "*", "\n"})
        EXPECT_EQ(qv::zel::EscapeShellCharacters(t), qv::zel::escape_shell_characters(t)) << t;
    EXPECT_EQ(qv::zel::escape_shell_characters("it's"), "'it'\\''s'");
}
