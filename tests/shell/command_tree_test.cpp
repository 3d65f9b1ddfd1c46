// The command tree: directories, commands, paths and access lists.
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <sstream>
#include <string>

#include "lum/command/item.h"
#include "lum/command/node.h"
#include "lum/command/tree.h"

// The interpreter is not part of these tests; handlers only pass it on.
namespace lum::command {
// Completes the type so that component can read a shell through the reference a handler passes on.
// The id tells which object arrived.
class shell {
public:
    int id = 0;
};
}  // namespace lum::command

namespace {

using namespace lum::command;
using lum::acl::context;
using lum::acl::perm_execute;
using lum::acl::perm_read;
using lum::acl::perm_write;
using lum::acl::tag_group;
using lum::acl::tag_user;

// Puts what it was called with into one line of text, so a test can see that stream, shell and
// arguments came through the handler unchanged.
struct component {
    void run(std::ostream& out, shell& sh, int argc, char** argv) {
        out << "ran " << sh.id << " " << argc << " " << argv[0];
    }
};

context make_context(unsigned uid, std::list<unsigned> groups = {}) {
    context c;
    c.uid = uid;
    c.groups = std::move(groups);
    return c;
}

// A prototype-like tree: the root, /bin with two commands, a list that
// gives only uid 0 every right.
class CommandTree : public ::testing::Test {
protected:
    // Builds the tree through node::insert, which takes no context and so checks no rights. The
    // checks under test belong to the tree class, reached through at().
    CommandTree() {
        root.insert(bin);
        bin.insert(ls);
        bin.insert(pwd);
        superuser_only.create_entry(tag_user, 0, 7);
    }
    // Members are destroyed in reverse order of declaration, so made and bin go before root.
    // Without the clear, root would still refer to directories that no longer exist.
    ~CommandTree() override {
        root.clear();   // before the directories it holds go
    }

    // Gives a view of the same root with a chosen current directory and caller. The string is
    // copied into the fixture first, so what tree receives outlives the call. The next call
    // overwrites it, so use the result within the same expression.
    tree at(std::string const& cwd_value, context const& c) {
        cwd = cwd_value;
        return tree(root, mutex, cwd, c);
    }

    component comp;
    node root{""};
    node bin{"bin"};
    item_handler<component> ls{"ls", comp, &component::run, nullptr};
    item_handler<component> pwd{"pwd", comp, &component::run, nullptr};
    lum::os::mutex mutex;
    std::string cwd;
    // Owns the directories that mknode creates. Its size therefore counts how many levels were
    // really made.
    std::list<std::unique_ptr<node>> made;
    lum::acl::acl superuser_only;
    context root_ctx = make_context(0);
    context guest = make_context(200, {200});
};

// A directory keeps commands and sub-directories in two lists. A label may occur once in each, so
// a command ls and a directory ls can stand side by side.
TEST_F(CommandTree, LabelsAreUniquePerListButListsAreSeparate) {
    item_handler<component> other_ls("ls", comp, &component::run, nullptr);
    EXPECT_FALSE(bin.insert(other_ls));
    item* found;
    ASSERT_TRUE(bin.find("ls", found));
    EXPECT_EQ(found, &ls);

    node ls_dir("ls");
    EXPECT_TRUE(bin.insert(ls_dir));
    // The type of the second argument picks the list: node* searches the sub-directories, item*
    // the commands.
    node* dir;
    ASSERT_TRUE(bin.find("ls", dir));
    EXPECT_EQ(dir, &ls_dir);
    ASSERT_TRUE(bin.find("ls", found));
    EXPECT_EQ(found, &ls);
    bin.erase(ls_dir);
}

TEST_F(CommandTree, ANodeGoesIntoOneDirectoryOnlyAndNeverUnderItself) {
    node x("x");
    EXPECT_TRUE(bin.insert(x));
    node other("other");
    EXPECT_FALSE(other.insert(x));   // already has a parent
    EXPECT_FALSE(bin.insert(x));
    EXPECT_FALSE(x.insert(root));    // root is above x
    EXPECT_FALSE(x.insert(x));
    // Erasing takes x out of bin's list but leaves its parent pointer set, and insert refuses a
    // node that has a parent.
    bin.erase(x);
    EXPECT_EQ(x.parent(), &bin);     // an erased child cannot be inserted again
    EXPECT_FALSE(other.insert(x));
}

// Upper case sorts before lower case, so Z comes before a. Directories are printed ahead of
// commands, and the total counts just the lines shown: 4 for the guest, 5 for uid 0, who may read
// hidden.
TEST_F(CommandTree, ListsSortInByteOrderAndListingChecksReadOnDirectories) {
    node lower("a"), upper("Z"), hidden("hidden");
    hidden.set_access_list(&superuser_only);
    bin.insert(lower);
    bin.insert(upper);
    bin.insert(hidden);
    std::ostringstream as_guest, as_root;
    bin.list(as_guest, guest);
    bin.list(as_root, root_ctx);
    EXPECT_EQ(as_guest.str(), "total 4\nd Z\nd a\nc ls\nc pwd\n");
    EXPECT_EQ(as_root.str(), "total 5\nd Z\nd a\nd hidden\nc ls\nc pwd\n");
    // Empties both lists at once. The three local directories end with this test, before bin does,
    // so they must be out of it by then.
    bin.clear();
    EXPECT_TRUE(bin.items().empty());
    EXPECT_TRUE(bin.children().empty());
}

TEST_F(CommandTree, Paths) {
    node x("x");
    bin.insert(x);
    std::string p;
    x.get_path(p);
    EXPECT_EQ(p, "/bin/x");
    p.clear();
    root.get_path(p);
    EXPECT_EQ(p, "/");

    struct path_case {
        int line;
        char const* cwd;
        char const* path;
        node* expected;   // null: does not resolve
    };
    // One trailing slash is accepted, but an empty level in the middle or a second slash at the
    // end is not. Going up from the root fails rather than staying there.
    path_case const cases[] = {
        {__LINE__, "/", "/", &root},
        {__LINE__, "/", "/bin/..", &root},
        {__LINE__, "/", "/bin/.", &bin},
        {__LINE__, "/", "/bin/../bin/", &bin},
        {__LINE__, "/", "/bin/x", &x},
        {__LINE__, "/", "/..", nullptr},
        {__LINE__, "/", "/bin//", nullptr},
        {__LINE__, "/", "/bin//x", nullptr},
        {__LINE__, "/", "/nothing", nullptr},
        {__LINE__, "/bin", "x", &x},
        {__LINE__, "/bin/", "x", &x},
        {__LINE__, "/bin", "", &bin},
        {__LINE__, "/bin", "..", &root},
        {__LINE__, "", "bin", &bin},   // an unset CWD acts as the root
    };
    for (auto const& c : cases) {
        // Starts as a valid pointer, so the rows that expect null show that a failed find resets
        // it.
        node* out = &root;
        bool ok = at(c.cwd, guest).find(out, c.path);
        EXPECT_EQ(ok, c.expected != nullptr) << "row at line " << c.line;
        EXPECT_EQ(out, c.expected) << "row at line " << c.line;
    }
    bin.erase(x);
}

TEST_F(CommandTree, MakingDirectories) {
    EXPECT_TRUE(at("/", root_ctx).mknode("/a/b/c", true, made));
    EXPECT_EQ(made.size(), 3u);
    node* c;
    ASSERT_TRUE(at("/", root_ctx).find(c, "/a/b/c"));
    std::string p;
    c->get_path(p);
    EXPECT_EQ(p, "/a/b/c");
    // Making a path that already exists succeeds and adds nothing, so the count stays at 3.
    EXPECT_TRUE(at("/", root_ctx).mknode("/a/b/c", true, made));
    EXPECT_EQ(made.size(), 3u);

    // relative to CWD
    EXPECT_TRUE(at("/bin", root_ctx).mknode("x", true, made));
    node* x;
    EXPECT_TRUE(at("/", root_ctx).find(x, "/bin/x"));

    // without parents only the last level may be missing
    EXPECT_FALSE(at("/", root_ctx).mknode("/p/q", false, made));
    EXPECT_TRUE(at("/", root_ctx).mknode("/a/d", false, made));
    EXPECT_FALSE(at("/", root_ctx).mknode("/a//e", true, made));

    // each new level needs write on the directory it goes into
    node* a;
    ASSERT_TRUE(at("/", root_ctx).find(a, "/a"));
    a->set_access_list(&superuser_only);
    // g would go into /a, whose list names uid 0 alone, so the guest is stopped at the first new
    // level.
    EXPECT_FALSE(at("/", guest).mknode("/a/g/h", true, made));
    EXPECT_FALSE(at("/", guest).find(x, "/a/g"));
    EXPECT_TRUE(at("/", root_ctx).mknode("/a/g/h", true, made));
    // The list is declared after made and is destroyed before it, so the node must not keep
    // pointing at it.
    a->set_access_list(nullptr);
}

TEST_F(CommandTree, InsertingAndSettingListsNeedWrite) {
    bin.set_access_list(&superuser_only);
    item_handler<component> cmd("cmd", comp, &component::run, nullptr);
    EXPECT_FALSE(at("/", guest).insert(cmd, "/bin"));
    EXPECT_FALSE(at("/", root_ctx).insert(cmd, "/nothing"));
    EXPECT_TRUE(at("/", root_ctx).insert(cmd, "/bin"));
    node sub("sub");
    EXPECT_FALSE(at("/", guest).insert(sub, "/bin"));
    EXPECT_TRUE(at("/", root_ctx).insert(sub, "bin"));

    // Changing a directory's list needs write under the list it has now: the guest cannot lift the
    // restriction, uid 0 can.
    EXPECT_FALSE(at("/", guest).set_node_acl("/bin", nullptr));
    EXPECT_TRUE(at("/", root_ctx).set_node_acl("/bin", nullptr));
    EXPECT_EQ(bin.access_list(), nullptr);

    // Neither bin nor cmd has a list at this point, so the guest may set one. That list then shuts
    // the guest out, and the next call fails.
    EXPECT_TRUE(at("/", guest).set_item_acl("/bin/cmd", &superuser_only));
    EXPECT_EQ(cmd.access_list(), &superuser_only);
    EXPECT_FALSE(at("/", guest).set_item_acl("/bin/cmd", nullptr));
    EXPECT_FALSE(at("/", root_ctx).set_item_acl("/bin/none", nullptr));
    // With a trailing slash no command name is left to look up.
    EXPECT_FALSE(at("/", root_ctx).set_item_acl("/bin/", nullptr));
    EXPECT_TRUE(at("/bin", root_ctx).set_item_acl("cmd", nullptr));

    // an absolute command path does not start at CWD
    item_handler<component> top("cmd", comp, &component::run, nullptr);
    root.insert(top);
    // Both directories hold a command called cmd. Had the path started at CWD, the list would have
    // landed on /bin/cmd instead of top.
    EXPECT_TRUE(at("/bin", root_ctx).set_item_acl("/cmd", &superuser_only));
    EXPECT_EQ(top.access_list(), &superuser_only);
    EXPECT_EQ(cmd.access_list(), nullptr);
    root.erase(top);
    bin.erase(cmd);
    bin.erase(sub);
}

TEST_F(CommandTree, RunningACommandNeedsExecuteAllTheWayDown) {
    // /debug is restricted; /debug/open has no list of its own and must
    // not open the way into it.
    node debug("debug"), open("open"), deeper("deeper");
    root.insert(debug);
    debug.insert(open);
    open.insert(deeper);
    lum::acl::acl admins, guests_run, guests_read;
    admins.create_entry(tag_group, 201, 7);
    guests_run.create_entry(tag_group, 200, perm_execute);
    guests_read.create_entry(tag_group, 200, perm_read);
    item_handler<component> cmd("cmd", comp, &component::run, nullptr);
    context admin = make_context(201, {201});

    // The four lists sit on the root, /debug, /debug/open and the command. The holder is the
    // directory the command is taken to be in, and the check covers it and its parents up to the
    // root.
    struct run_case {
        int line;
        lum::acl::acl* on_root;
        lum::acl::acl* on_debug;
        lum::acl::acl* on_open;
        lum::acl::acl* on_cmd;
        node* holder;
        context const* who;
        bool allowed;
    };
    // A null list restricts nothing, but it does not lift a restriction higher up either: with
    // admins on /debug, guests_run on open does not help the guest. With /debug as holder, the
    // list on open is off the path and has no effect.
    run_case const cases[] = {
        {__LINE__, nullptr, nullptr, nullptr, nullptr, &open, &guest, true},   // no lists at all
        {__LINE__, nullptr, &admins, nullptr, nullptr, &open, &guest, false},
        {__LINE__, nullptr, &admins, nullptr, nullptr, &deeper, &guest, false},
        {__LINE__, nullptr, &admins, nullptr, nullptr, &deeper, &admin, true},
        {__LINE__, nullptr, &admins, &guests_run, nullptr, &open, &guest, false},
        {__LINE__, &admins, nullptr, nullptr, nullptr, &open, &guest, false},
        {__LINE__, nullptr, &guests_run, nullptr, nullptr, &deeper, &guest, true},
        {__LINE__, nullptr, &guests_read, nullptr, nullptr, &open, &guest, false},
        {__LINE__, nullptr, nullptr, nullptr, &admins, &open, &guest, false},
        {__LINE__, nullptr, nullptr, nullptr, &guests_run, &open, &guest, true},
        {__LINE__, nullptr, nullptr, &admins, &guests_run, &debug, &guest, true},
        {__LINE__, nullptr, &admins, nullptr, &admins, &debug, &admin, true},
    };
    for (auto const& c : cases) {
        // All four lists are set in each round, so nothing carries over from the row before.
        root.set_access_list(c.on_root);
        debug.set_access_list(c.on_debug);
        open.set_access_list(c.on_open);
        cmd.set_access_list(c.on_cmd);
        EXPECT_EQ(command_allowed(*c.holder, cmd, *c.who), c.allowed)
            << "row at line " << c.line;
    }
    // The lists and directories are locals of this test, while root outlives them, so root must
    // let go of both here.
    root.set_access_list(nullptr);
    root.erase(debug);
}

TEST_F(CommandTree, HandlersCallTheirMember) {
    std::ostringstream out;
    shell sh;
    sh.id = 7;
    char name[] = "/bin/ls";
    char* argv[] = {name, nullptr};
    ls.invoke(out, sh, 1, argv);
    EXPECT_EQ(out.str(), "ran 7 1 /bin/ls");

    // A handler without a member function can be invoked and does nothing.
    item_handler<component> nothing("nothing", comp, nullptr, nullptr);
    out.str("");
    nothing.invoke(out, sh, 1, argv);
    EXPECT_EQ(out.str(), "");
}

}  // namespace
