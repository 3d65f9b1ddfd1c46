/*
 * Drives the configuration store's shell commands through a real shell and compares the captured
 * text with the store's state. A command line goes to the shell, which finds the command node
 * under /config, checks its access list and runs it against the store. The tests then look at the
 * output, the version number and the numbered files beside the base path. Further tests cover who
 * may run the commands and a store whose command directory cannot be created.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "capture.h"
#include "lum/acl/acl.h"
#include "lum/command/node.h"
#include "lum/command/shell.h"
#include "lum/configs/agent.h"
#include "lum/configs/agent_commands.h"
#include "lum/configs/element.h"

using lum::command::shell;
using lum::configs::agent;
using lum::configs::agent_commands;
using lum::configs::element;
using lum::test::capture;

namespace {

// Any stat failure counts as absent, not just a missing file.
bool exists(std::string const& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Members build in declaration order, and each needs earlier ones: the shell writes to the
// capture, the store takes the shell and base path, the commands take the store. The constructor
// body runs after them all, so the list has its entry before the commands receive it. That entry
// is for user 0; no test here sets a login, so the shell's initial one must match it.
class StoreCommands : public ::testing::Test {
protected:
    StoreCommands() {
        sh.environ_set("PATH", ".:/bin");
        everyone.create_entry(lum::acl::tag_user, 0, 7);
        commands.set_command_acls(&everyone);
    }

    std::string run(char const* line) {
        // Drops output left by earlier calls, so the result belongs to this line alone.
        out.take();
        sh.execute(line, true);
        return out.take();
    }

    // Each test its own store.
    std::string const base =
        std::string("/tmp/") + testing::UnitTest::GetInstance()->current_test_info()->name() +
        "/zel";
    capture out;
    shell sh{0, "/", out};
    agent store{sh, "/config", base, 3, 5000, true, false, true};
    agent_commands commands{store};
    lum::acl::acl everyone;
    element setting{store, "test-setting", "a"};
};

TEST_F(StoreCommands, WriteOptions) {
    std::string const usage =
        "usage: write -edh\n"
        "  -e : echo data to the console.\n"
        "  -d : dry run, do not write the file.\n"
        "  -h : help.\n";
    // Letters are taken left to right and the first decisive one ends the command: -hx prints the
    // usage before reaching x, while -xh fails at x and reports the whole word.
    struct row {
        int line;
        char const* input;
        std::string said;
    } const rows[] = {
        {__LINE__, "/config/write -x", "error: unknown option: -x\n"},
        {__LINE__, "/config/write -h", usage},
        {__LINE__, "/config/write -e -h", usage},
        {__LINE__, "/config/write -hx", usage},
        {__LINE__, "/config/write -xh", "error: unknown option: -xh\n"},
    };
    // Without a pending change the version would stay 0 anyway, and the rows would not show that
    // nothing was saved.
    setting.set("b");
    for (auto const& r : rows) {
        EXPECT_EQ(run(r.input), r.said) << "row at line " << r.line;
        EXPECT_EQ(store.version(), 0) << "row at line " << r.line << " saved";
    }
    EXPECT_FALSE(exists(base + ".1"));

    // An argument that is no option is ignored: this saves.
    EXPECT_EQ(run("/config/write foo"), "configuration successfully written.\n");
    EXPECT_EQ(store.version(), 1);
    EXPECT_TRUE(exists(base + ".1"));
    // Nothing modified: no new file.
    EXPECT_EQ(run("/config/write"), "configuration successfully written.\n");
    EXPECT_EQ(store.version(), 1);
    EXPECT_FALSE(exists(base + ".2"));

    setting.set("c");
    std::string const echoed = run("/config/write -ed");
    EXPECT_NE(echoed.find("1 modifed record(s)"), std::string::npos) << echoed;
    EXPECT_NE(echoed.find("configuration successfully written.\n"), std::string::npos);
}

TEST_F(StoreCommands, DryRunChangesNothingTheNextSaveWrites) {
    setting.set("dry");
    EXPECT_EQ(run("/config/write -d"), "configuration successfully written.\n");
    EXPECT_EQ(store.version(), 0);
    EXPECT_FALSE(exists(base + ".1"));
    // The element must stay marked as modified, or the next write would find nothing to save.
    EXPECT_TRUE(setting.modified());

    EXPECT_EQ(run("/config/write"), "configuration successfully written.\n");
    EXPECT_EQ(store.version(), 1);
    capture ignored;
    {
        agent fresh(base, 3, 5000, false, false, true);
        // The default differs from the saved value, so "dry" can only have come from the file.
        element again(fresh, "test-setting", "a");
        ASSERT_TRUE(fresh.read(ignored, false));
        EXPECT_STREQ(again.peek(), "dry");
        EXPECT_EQ(fresh.version(), 1);
    }
}

TEST_F(StoreCommands, Version) {
    // The bare names below resolve through the "." in PATH.
    EXPECT_EQ(run("cd /config"), "");
    EXPECT_EQ(run("version ignored"), "Version : 0\nSize    : 0\n");
    setting.set("v");
    run("write");
    EXPECT_EQ(run("version"), "Version : 1\nSize    : 0\n");
}

TEST(StoreCommandRights, NobodyUntilTheListsAreSet) {
    capture out;
    shell sh(0, "/", out);
    agent store(sh, "/config", "/tmp/store-rights/zel", 3, 5000, true, false, true);
    agent_commands commands(store);
    sh.execute("/config/version", true);
    EXPECT_EQ(out.take(), "");
    sh.execute("/config/write", false);
    EXPECT_EQ(out.take(), "tsh: write: Permission denied\n$ ");
    lum::acl::acl admins;
    // The entry names a group, so the login's groups list has to contain 201.
    admins.create_entry(lum::acl::tag_group, 201, 7);
    commands.set_command_acls(&admins);
    lum::acl::context admin;
    admin.uid = 201;
    admin.groups = {201};
    sh.set_auth_context(admin);
    EXPECT_TRUE(sh.execute("/config/version", true));
    EXPECT_EQ(out.take(), "Version : 0\nSize    : 0\n");
}

TEST(StoreCommandRights, NoDirectoryNoCommands) {
    capture out;
    shell sh(0, "/", out);
    lum::acl::acl nothing;
    // An empty list on the root must be in place before the store and commands are built, since
    // /config is created then.
    sh.set_node_acl("/", &nothing);
    testing::internal::CaptureStdout();
    agent store(sh, "/config", "/tmp/store-nodir/zel", 3, 5000, true, false, true);
    agent_commands commands(store);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "lum-config: warning: cannot create command path: /config\n");
    lum::command::node* dir = nullptr;
    EXPECT_FALSE(sh.find(dir, "/config"));
    // The store itself works without them.
    element e(store, "k", "v");
    e.set("w");
    EXPECT_TRUE(store.write(out, false, false));
}

}  // namespace
