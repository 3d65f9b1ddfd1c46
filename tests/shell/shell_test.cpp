/*
 * Runs command lines straight through shell::execute() on the test's own thread, with no terminal
 * input, so the output can be compared as soon as the call returns. A prototype shell builds a
 * tree of directories and commands; copies made from it work on the same tree but need a login of
 * their own. Small command objects record their calls or throw, which shows what the search chose,
 * with which words and under whose rights. Further tests cover prompts, inherited variables and
 * how long inserted commands live.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "capture.h"
#include "lum/acl/acl.h"
#include "lum/acl/users.h"
#include "lum/command/history_cmd.h"
#include "lum/command/node.h"
#include "lum/command/shell.h"
#include "lum/command/terminal/in.h"
#include "lum/os/delay.h"

using lum::command::item_handler;
using lum::command::node;
using lum::command::shell;
using lum::test::capture;

namespace {

// A command that records how it was called.
struct probe {
    std::string argv0;
    int argc = 0;
    std::vector<std::string> words;
    int runs = 0;

    // Copies the words into strings, so that a test can check them after execute() has returned.
    void run(std::ostream&, shell&, int n, char** argv) {
        ++runs;
        argc = n;
        argv0 = argv[0];
        words.assign(argv, argv + n);
    }
};

lum::acl::context uid_context(unsigned uid, std::string const& name) {
    lum::acl::context c;
    c.uid = uid;
    c.name = name;
    return c;
}

class ShellTest : public ::testing::Test {
protected:
    ShellTest() {
        // Makes /net as well as /net/sub: a probe is inserted in /net below.
        proto.mknode("/net/sub", true);
        proto.mknode("/locked/sub", true);
        proto.insert(bin_probe_item, "/bin");
        proto.insert(net_probe_item, "/net");
        proto.insert(locked_probe_item, "/locked");
        proto.insert(deep_probe_item, "/locked/sub");
        // uid 0 alone may enter /locked
        root_only.create_entry(lum::acl::tag_user, 0, 7);
        proto.set_node_acl("/locked", &root_only);
        proto.environ_set("PS1", "> ");
    }

    capture out;
    shell proto{0, "/", out};
    // The four commands share the label "probe", so the counters tell which directory the search
    // took.
    probe bin_probe, net_probe, locked_probe, deep_probe;
    item_handler<probe> bin_probe_item{"probe", bin_probe, &probe::run, nullptr};
    item_handler<probe> net_probe_item{"probe", net_probe, &probe::run, nullptr};
    item_handler<probe> locked_probe_item{"probe", locked_probe, &probe::run, nullptr};
    item_handler<probe> deep_probe_item{"probe", deep_probe, &probe::run, nullptr};
    lum::acl::acl root_only;
};

// A plain word goes through PATH in order. With ".:/bin" in /net the command is found as
// "./probe"; in / the first entry has none and "/bin/probe" runs. A path such as "../bin/probe" is
// looked up where it says, and argv0 keeps it as typed.
TEST_F(ShellTest, CommandSearch) {
    struct row {
        int line;
        char const* path;
        char const* cwd;
        char const* input;
        probe* runs;          // null: nothing runs
        char const* argv0;
        char const* said;     // before the prompt
    } const rows[] = {
        {__LINE__, "/bin", "/", "probe a b", &bin_probe, "/bin/probe", ""},
        {__LINE__, "/bin", "/net", "/bin/probe", &bin_probe, "/bin/probe", ""},
        {__LINE__, "/bin", "/", "bin/probe", &bin_probe, "bin/probe", ""},
        {__LINE__, "/bin", "/net", "../bin/probe", &bin_probe, "../bin/probe", ""},
        {__LINE__, ".:/bin", "/net", "probe", &net_probe, "./probe", ""},
        {__LINE__, ".:/bin", "/", "probe", &bin_probe, "/bin/probe", ""},
        {__LINE__, "::/bin:", "/", "probe", &bin_probe, "/bin/probe", ""},
        {__LINE__, "/nowhere:/net:/bin", "/", "probe", &net_probe, "/net/probe", ""},
        {__LINE__, "/bin", "/", "//probe", nullptr, nullptr, "tsh: probe: No such command\n"},
        // the directory of a command word is one directory, ':' and all
        {__LINE__, "/bin", "/", "/nowhere:/bin/probe", nullptr, nullptr,
         "tsh: probe: No such command\n"},
        {__LINE__, "/bin", "/", "/bin:/net/probe", nullptr, nullptr,
         "tsh: probe: No such command\n"},
        {__LINE__, "/bin", "/net", "sub:./probe", nullptr, nullptr,
         "tsh: probe: No such command\n"},
        // refused in the first directory that has it: the search stops
        {__LINE__, "/locked:/bin", "/", "probe", nullptr, nullptr,
         "tsh: probe: Permission denied\n"},
        // a directory without a list does not open a protected one above it
        {__LINE__, "/bin", "/", "/locked/sub/probe", nullptr, nullptr,
         "tsh: probe: Permission denied\n"},
        {__LINE__, "/bin", "/", "nothing", nullptr, nullptr, "tsh: nothing: No such command\n"},
        {__LINE__, "/bin", "/", "/probe", nullptr, nullptr, "tsh: /probe: No such command\n"},
        {__LINE__, "/bin", "/", "/net/sub/probe", nullptr, nullptr,
         "tsh: probe: No such command\n"},
        {__LINE__, "/bin", "/", "   ", nullptr, nullptr, ""},
    };
    shell sh(proto);
    lum::acl::context guest = uid_context(200, "guest");
    sh.set_auth_context(guest);
    for (auto const& r : rows) {
        sh.environ_set("PATH", r.path);
        sh.environ_set("CWD", r.cwd);
        // Set back for each row, so that a count of 1 belongs to this row's command.
        for (probe* p : {&bin_probe, &net_probe, &locked_probe, &deep_probe})
            p->runs = 0;
        out.take();
        bool const ran = sh.execute(r.input, false);
        EXPECT_EQ(ran, r.runs != nullptr) << "row at line " << r.line;
        // The prompt follows whatever happened, even after a line of blanks.
        EXPECT_EQ(out.take(), std::string(r.said) + "> ") << "row at line " << r.line;
        for (probe* p : {&bin_probe, &net_probe, &locked_probe, &deep_probe}) {
            EXPECT_EQ(p->runs, p == r.runs ? 1 : 0) << "row at line " << r.line;
        }
        if (r.runs) {
            EXPECT_EQ(r.runs->argv0, r.argv0) << "row at line " << r.line;
        }
    }
    // The superuser's own shell may use /locked.
    proto.environ_set("PATH", "/locked:/bin");
    // Uses proto, not the guest's copy. The last row left locked_probe.runs at 0, so the 1 below
    // comes from this call.
    EXPECT_TRUE(proto.execute("probe", true));
    EXPECT_EQ(locked_probe.runs, 1);
}

TEST_F(ShellTest, WordsReachTheHandlerAndQuietWritesNothing) {
    // Double quotes, single quotes and the escaped space each keep a word together, and inside
    // single quotes the $ is left alone.
    EXPECT_TRUE(proto.execute("probe \"a b\" 'c $d' e\\ f$g", true));
    EXPECT_EQ(bin_probe.words,
              (std::vector<std::string>{"/bin/probe", "a b", "c $d", "e fg"}));
    // "probe" and 24 times "w" make 25 words; the handler gets the first 20, the command's own
    // included.
    std::string line = "probe";
    for (int i = 0; i < 24; ++i)
        line += " w";
    EXPECT_TRUE(proto.execute(line.c_str(), true));
    EXPECT_EQ(bin_probe.argc, 20);
    EXPECT_FALSE(proto.execute("nothing", true));
    // The quiet flag holds back the prompts and the message for "nothing", but not the one about
    // the cut.
    EXPECT_EQ(out.take(), "tsh: truncating the number of arguements to 20\n");
}

TEST_F(ShellTest, Prompt) {
    struct row {
        int line;
        char const* ps1;
        char const* cwd;
        std::string shown;
    };
    char host[256] = "";
    gethostname(host, sizeof host);
    std::string const long_text(300, 'p');
    row const rows[] = {
        {__LINE__, "\\u:\\w ", "/bin", "admin:/bin "},
        {__LINE__, "[\\W]", "/bin", "[/bin]"},
        {__LINE__, "[\\W]", "/bin/x", "[x]"},
        {__LINE__, "[\\W]", "/", "[/]"},
        {__LINE__, "\\s\\!\\t\\q|\\\\|\\n", "/", "tsh0now|\\|\n"},
        {__LINE__, "\\h$", "/", std::string(host) + "$"},
        {__LINE__, "#\\#", "/", "#3"},
        {__LINE__, long_text.c_str(), "/", std::string(255, 'p')},
    };
    shell sh(proto);
    lum::acl::context admin = uid_context(201, "admin");
    sh.set_auth_context(admin);
    sh.environ_set("PS1", "");
    // Three runs make the count that the \# row shows; formatted_out() itself adds nothing to it.
    for (int i = 0; i < 3; ++i)
        sh.execute("probe", true);
    for (auto const& r : rows) {
        sh.environ_set("CWD", r.cwd);
        out.take();
        sh.formatted_out(r.ps1);
        EXPECT_EQ(out.take(), r.shown) << "row at line " << r.line;
    }
    sh.execute("unset PS1", false);
    EXPECT_EQ(out.take(), "");
    // The new value is in force when the command returns, so its own prompt is already x. The
    // unset before it took effect just as soon and left no prompt.
    sh.execute("export PS1=x", false);
    EXPECT_EQ(out.take(), "x");
}

TEST(ShellNames, Basename) {
    // A leading slash alone does not split the name: "/bin" stays whole, while "/bin/x" gives "x".
    // Null comes back as null.
    EXPECT_STREQ(shell::basename("/"), "/");
    EXPECT_STREQ(shell::basename("/bin"), "/bin");
    EXPECT_STREQ(shell::basename("/bin/x"), "x");
    EXPECT_STREQ(shell::basename("x"), "x");
    EXPECT_EQ(shell::basename(nullptr), nullptr);
}

TEST(ShellCopies, InstanceNumbersAndInheritedVariables) {
    capture out;
    shell proto(0, "/home", out);
    proto.environ_set("PS1", "[\\u] ");
    lum::acl::context root = uid_context(0, "qvrootuser");
    proto.set_auth_context(root);
    char expected[16];
    // The prototype's PPID is a minus and its number right-aligned in 8 columns; a copy's is the
    // number left-aligned, with no minus. For 7 that is a minus, seven blanks and 7, against 7 and
    // seven blanks.
    snprintf(expected, sizeof expected, "-%8d", proto.instance());
    EXPECT_EQ(proto.environ_get("PPID"), expected);
    shell first(proto);
    shell second(proto);
    EXPECT_EQ(first.instance(), proto.instance() + 1);
    EXPECT_EQ(second.instance(), proto.instance() + 2);
    snprintf(expected, sizeof expected, "%-8d", first.instance());
    EXPECT_EQ(first.environ_get("PPID"), expected);
    EXPECT_EQ(first.environ_get("PS1"), "[\\u] ");
    EXPECT_EQ(first.environ_get("CWD"), "/home");
    // The copy is nobody until it is given a login: not the prototype's
    // superuser.
    EXPECT_EQ(first.context().uid, lum::acl::no_id);
    EXPECT_TRUE(first.context().groups.empty());
    // USER belongs to the login, so it is left out, though PS1 and CWD are copied.
    EXPECT_EQ(first.variables().count("USER"), 0u);
}

TEST_F(ShellTest, ACopyHasNoRightsUntilLogin) {
    // The copy inherits this PATH, so the probe it looks for is the one in /locked.
    proto.environ_set("PATH", "/locked");
    shell sh(proto);
    out.take();
    EXPECT_FALSE(sh.execute("probe", false));
    EXPECT_EQ(out.take(), "tsh: probe: Permission denied\n> ");
    lum::acl::context root = uid_context(0, "qvrootuser");
    sh.set_auth_context(root);
    // The command refused above runs once uid 0 is logged in; the login also sets USER.
    EXPECT_TRUE(sh.execute("probe", true));
    EXPECT_EQ(sh.environ_get("USER"), "qvrootuser");
}

struct thrower {
    shell* sh = nullptr;
    bool allowed_inside = false;
    void run(std::ostream&, shell& s, int, char**) {
        // Asked while a command is running; the test asks again after the throw and must get
        // false.
        allowed_inside = s.access_allowed(lum::acl::perm_execute);
        throw std::string("boom");
    }
};

TEST_F(ShellTest, AThrowingHandlerLeavesNoRunningCommand) {
    thrower t;
    item_handler<thrower> boom("boom", t, &thrower::run, nullptr);
    ASSERT_TRUE(proto.insert(boom, "/bin"));
    int const before = proto.commands_run();
    out.take();
    // The exception reaches the caller of execute(). On its way no prompt is written and the
    // command is not counted, and the shell must forget that it was running one, which the access
    // check shows.
    EXPECT_THROW(proto.execute("boom", false), std::string);
    EXPECT_TRUE(t.allowed_inside);
    EXPECT_FALSE(proto.access_allowed(lum::acl::perm_execute));
    EXPECT_EQ(proto.commands_run(), before);
    EXPECT_EQ(out.take(), "");
    EXPECT_TRUE(proto.execute("probe", true));
    EXPECT_EQ(proto.commands_run(), before + 1);
}

TEST(ShellTree, ItemHandlerWithoutMemberDoesNothing) {
    capture out;
    shell proto(0, "/", out);
    probe p;
    item_handler<probe> none("none", p, nullptr, nullptr);
    ASSERT_TRUE(proto.insert(none, "/bin"));
    EXPECT_TRUE(proto.execute("none", true));
    EXPECT_FALSE(proto.access_allowed(lum::acl::perm_read));
}

// A command object that counts the ones alive.
struct counted {
    static int alive;
    counted() { ++alive; }
    ~counted() { --alive; }
    // An implicit copy would not add to alive, but its destructor would take from it.
    counted(counted const&) = delete;
    counted& operator=(counted const&) = delete;
    void run(std::ostream& out, shell&, int, char**) { out << "counted\n"; }
    item_handler<counted> item{"counted", *this, &counted::run, nullptr};
};
int counted::alive = 0;

TEST(ShellTree, InsertedCommandsLiveAsLongAsTheTree) {
    counted::alive = 0;
    {
        capture out;
        auto proto = std::make_unique<shell>(0, "/", out);
        // The call takes ownership. When it returns false, for a label in use or a missing
        // directory, the object is destroyed, so of the three made here one is left.
        EXPECT_TRUE(proto->insert_command(std::make_unique<counted>(), "/bin"));
        EXPECT_FALSE(proto->insert_command(std::make_unique<counted>(), "/bin"))
            << "the label is taken";
        EXPECT_FALSE(proto->insert_command(std::make_unique<counted>(), "/nowhere"));
        EXPECT_EQ(counted::alive, 1) << "a command that was not inserted is freed at once";
        // A copy that outlives its prototype still finds its commands.
        shell copy(*proto);
        // The prototype goes, but the tree stays with the copy.
        proto.reset();
        EXPECT_EQ(counted::alive, 1);
        EXPECT_TRUE(copy.execute("counted", true));
        EXPECT_EQ(out.take(), "counted\n");
    }
    EXPECT_EQ(counted::alive, 0) << "the tree frees its commands with the last shell";
}

TEST(ShellTree, HistoryCommand) {
    capture out;
    shell proto(0, "/", out);
    // The prototype has made its own in /bin.
    EXPECT_FALSE(lum::command::insert_history_cmd(proto, "/bin"));
    EXPECT_FALSE(lum::command::insert_history_cmd(proto, "/nowhere"));
    ASSERT_TRUE(proto.mknode("/debug", false));
    EXPECT_TRUE(lum::command::insert_history_cmd(proto, "/debug"));
    out.take();
    // Without a session there is no history to list.
    EXPECT_TRUE(proto.execute("/debug/h", false));
    EXPECT_EQ(out.take(), "$ ");
}

}  // namespace
