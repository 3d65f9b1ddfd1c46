/*
 * Runs built-in commands as an ordinary user and compares what they print and what they leave in
 * the session's variables. The fixture builds a directory tree with access lists through a
 * prototype shell, then runs lines in a second shell copied from it, which carries the user's
 * rights. Both shells write to one capture stream, emptied before a line runs and read after it. A
 * table drives the directory and listing commands, while export and unset are checked against the
 * variable map.
 */
#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "lum/acl/acl.h"
#include "lum/acl/users.h"
#include "lum/command/node.h"
#include "lum/command/shell.h"

using lum::command::item_handler;
using lum::command::shell;
using lum::test::capture;

namespace {

struct nop {
    void run(std::ostream&, shell&, int, char**) {}
};

// A tree with /a (sub-directory x, commands b and a), /home, /noread (enter
// but not list), /noexec (neither) and /noexec/open (no list of its own).
class BuiltinsTest : public ::testing::Test {
protected:
    BuiltinsTest() {
        lum::acl::create_user(200, "guest", "", "Guest", "/", false);
        lum::acl::create_group(200, "guest");
        lum::acl::create_group(210, "operators", "Operators");
        lum::acl::add_user_to_group(200, 200);
        lum::acl::add_user_to_group(200, 210);
        // The flag true creates missing parents, which is how /noexec comes to exist on the way to
        // /noexec/open.
        for (char const* dir : {"/a/x", "/home", "/noread", "/noexec/open"})
            proto.mknode(dir, true);
        // b goes in before a, so the ls row for /a also shows that a listing is sorted by label.
        proto.insert(b, "/a");
        proto.insert(a, "/a");
        proto.insert(hidden_cmd, "/noexec/open");
        // Permission 1 is execute alone: group 200 may enter /noread, but listing it is refused.
        execute_only.create_entry(lum::acl::tag_group, 200, 1);
        proto.set_node_acl("/noread", &execute_only);
        proto.set_node_acl("/noexec", &nothing);
        lum::acl::initialise_context(200, guest);
        sh.set_auth_context(guest);
    }

    std::string run(char const* line) {
        // Drops output left from earlier steps, so the result belongs to this line alone.
        out.take();
        sh.execute(line, true);
        return out.take();
    }

    capture out;
    shell proto{0, "/home", out};
    nop n;
    item_handler<nop> b{"b", n, &nop::run, nullptr};
    item_handler<nop> a{"a", n, &nop::run, nullptr};
    item_handler<nop> hidden_cmd{"c", n, &nop::run, nullptr};
    lum::acl::acl execute_only;
    // A list without entries grants the guest nothing, unlike a node with no list, which is open.
    lum::acl::acl nothing;
    lum::acl::context guest;
    // Copied from proto before the constructor body adds the directories, yet it sees them: the
    // two shells share one tree.
    shell sh{proto};
};

TEST_F(BuiltinsTest, Commands) {
    struct row {
        int line;
        char const* cwd;
        char const* input;
        char const* said;
        char const* cwd_after;   // null: unchanged
    } const rows[] = {
        {__LINE__, "/bin", "cd", "", "/home"},
        {__LINE__, "/", "cd /bin/", "", "/bin"},
        {__LINE__, "/bin", "cd ..", "", "/"},
        {__LINE__, "/", "cd ..", "/bin/cd: ..: No such directory\n", nullptr},
        {__LINE__, "/", "cd a/x/../x/.", "", "/a/x"},
        {__LINE__, "/", "cd /noexec", "/bin/cd: /noexec: Permission denied\n", nullptr},
        {__LINE__, "/", "cd /noexec/open", "/bin/cd: /noexec/open: Permission denied\n",
         nullptr},
        {__LINE__, "/", "cd /noread", "", "/noread"},
        {__LINE__, "/a", "pwd", "/a\n", nullptr},
        {__LINE__, "/a", "ls", "total 3\nd x\nc a\nc b\n", nullptr},
        {__LINE__, "/", "ls /a/x /a/b", "total 0\nc b\n", nullptr},
        {__LINE__, "/bin", "ls pwd", "c pwd\n", nullptr},
        {__LINE__, "/", "ls /bin/pwd", "c pwd\n", nullptr},
        {__LINE__, "/", "ls /nothing", "/bin/ls: /nothing: No such command or directory\n",
         nullptr},
        {__LINE__, "/", "ls /noread", "/bin/ls: /noread: Permission denied\n", nullptr},
        {__LINE__, "/", "ls /noexec/open/c", "/bin/ls: /noexec/open/c: Permission denied\n",
         nullptr},
        // the listing leaves out what the caller may not read
        {__LINE__, "/", "ls /", "total 3\nd a\nd bin\nd home\n", nullptr},
        {__LINE__, "/", "whoami", "Guest\n", nullptr},
        {__LINE__, "/", "groups", "guest Operators \n", nullptr},
    };
    for (auto const& r : rows) {
        // Each row sets its own starting directory, so no row depends on an earlier cd.
        sh.environ_set("CWD", r.cwd);
        EXPECT_EQ(run(r.input), r.said) << "row at line " << r.line;
        EXPECT_EQ(sh.environ_get("CWD"), r.cwd_after ? r.cwd_after : r.cwd)
            << "row at line " << r.line;
    }
}

TEST_F(BuiltinsTest, ExportAndUnset) {
    shell fresh(proto);
    out.take();
    fresh.execute("export", true);
    EXPECT_EQ(out.take(), "CWD=/home\nHOME=/home\nPATH=/bin\nPPID=" +
                              fresh.environ_get("PPID") + "\nPS1=$ \nSHELL=tsh\n");
    // Words split at the first '=': B=x=y gives B the value x=y. E= still creates a variable,
    // while noeq is skipped without a message.
    EXPECT_EQ(run("export A=1 B=x=y ==v E= noeq"), "");
    EXPECT_EQ(sh.environ_get("A"), "1");
    EXPECT_EQ(sh.environ_get("B"), "x=y");
    EXPECT_EQ(sh.environ_get(""), "=v");
    EXPECT_EQ(sh.variables().count("E"), 1u);
    EXPECT_EQ(sh.variables().count("noeq"), 0u);
    EXPECT_EQ(run("unset A nothing"), "");
    EXPECT_EQ(sh.variables().count("A"), 0u);
    EXPECT_EQ(run("unset CWD"), "");
    EXPECT_EQ(run("pwd"), "\n");
    // Another session's variables are its own.
    EXPECT_EQ(proto.variables().count("B"), 0u);
}

}  // namespace
