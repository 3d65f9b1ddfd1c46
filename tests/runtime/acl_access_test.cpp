// Access lists against authenticated identities.
#include <gtest/gtest.h>

#include <list>
#include <sstream>
#include <vector>

#include "lum/acl/acl.h"
#include "lum/acl/users.h"

namespace {

using namespace lum::acl;

// Checks what an access list grants to a context made of a uid and a list of groups. Most
// decisions stand in one table, whose rows each get a new list and a new context, so no row
// depends on another. Permissions are bits, 4 to read, 2 to write and 1 to execute, and the tables
// give them as plain numbers. The remaining tests cover a context nobody has filled, entries with
// an unknown tag and the printed form.
struct entry {
    tags tag;
    unsigned id;
    int perms;
};

struct access_case {
    // The source line of the row, shown on failure, since the rows have no names.
    int line;
    unsigned uid;
    std::list<unsigned> groups;
    std::vector<entry> list;
    permissions wanted;
    bool allowed;
};

TEST(AccessList, Decisions) {
    permissions const rw = perm_read | perm_write;
    permissions const rwx = perm_read | perm_write | perm_execute;
    // The bits of the matching entries are joined and must cover the whole request. For uid 201,
    // user 4 and group 2 give 6, which covers read and write; with the group entry for 999, which
    // the context lacks, only 4 remains and the request fails.
    access_case const cases[] = {
        {__LINE__, 200, {200}, {}, perm_read, false},   // an empty list allows nothing
        {__LINE__, 200, {200}, {{tag_group, 200, 5}}, perm_execute, true},
        {__LINE__, 200, {200}, {{tag_group, 200, 5}}, perm_read, true},
        {__LINE__, 200, {200}, {{tag_group, 200, 5}}, perm_write, false},
        // several bits at once need every one of them
        {__LINE__, 200, {200}, {{tag_group, 200, 5}}, rw, false},
        {__LINE__, 200, {200}, {{tag_group, 200, 6}}, rw, true},
        {__LINE__, 200, {200}, {{tag_group, 200, 6}}, rwx, false},
        // ... which may come from different entries
        {__LINE__, 201, {201}, {{tag_user, 201, 4}, {tag_group, 201, 2}}, rw, true},
        {__LINE__, 201, {201}, {{tag_user, 201, 4}, {tag_group, 999, 2}}, rw, false},
        // user entries match the uid, group entries the context's groups
        {__LINE__, 0, {}, {{tag_user, 0, 7}}, rwx, true},
        {__LINE__, 200, {200}, {{tag_user, 0, 7}}, perm_execute, false},
        {__LINE__, 0, {}, {{tag_group, 0, 7}}, perm_execute, false},
        {__LINE__, 5, {200, 201}, {{tag_group, 201, 1}}, perm_execute, true},
        // nobody: the identity of a context no login has filled
        {__LINE__, no_id, {}, {{tag_user, no_id, 7}}, perm_read, false},
        {__LINE__, no_id, {}, {{tag_user, 0, 7}}, perm_read, false},
        // asking for nothing is no question
        {__LINE__, 0, {}, {{tag_user, 0, 7}}, perm_none, false},
        // entry order does not matter
        {__LINE__, 200, {200}, {{tag_group, 200, 1}, {tag_group, 200, 4}}, perm_read, true},
    };
    for (auto const& c : cases) {
        acl list;
        // Asserted, because a refused entry would otherwise make a row that expects denial pass
        // for the wrong reason.
        for (entry const& e : c.list)
            ASSERT_TRUE(list.create_entry(e.tag, e.id, e.perms)) << "row at line " << c.line;
        context ctx;
        ctx.uid = c.uid;
        ctx.groups = c.groups;
        EXPECT_EQ(list.access_allowed(ctx, c.wanted), c.allowed) << "row at line " << c.line;
    }
}

TEST(AccessList, ANewContextHoldsNoRights) {
    acl list;
    // Full rights for uid 0, so the test would fail if an unfilled context started out with uid 0
    // instead of no_id.
    list.create_entry(tag_user, 0, 7);
    context fresh;
    EXPECT_EQ(fresh.uid, no_id);
    EXPECT_TRUE(fresh.groups.empty());
    EXPECT_FALSE(list.access_allowed(fresh, perm_read));
}

TEST(AccessList, OnlyUserAndGroupEntries) {
    acl list;
    EXPECT_FALSE(list.create_entry(static_cast<tags>(3), 0, 7));
    EXPECT_FALSE(list.create_entry(static_cast<tags>(0), 0, perm_read));
    context root;
    root.uid = 0;
    // Refused entries must leave nothing in the list: had either been stored as a user entry, uid
    // 0 would be let in.
    EXPECT_FALSE(list.access_allowed(root, perm_read));
}

TEST(AccessList, Print) {
    create_user(910, "printed", "", "Printed User", "/", false);
    create_group(911, "printers", "Printers");
    acl list;
    list.create_entry(tag_user, 910, perm_read | perm_execute);
    list.create_entry(tag_group, 911, perm_write);
    // Group 912 is not created here, so its name prints as empty between the two tabs while its
    // rights still show.
    list.create_entry(tag_group, 912, 7);
    std::ostringstream out;
    list.print(out);
    EXPECT_EQ(out.str(), "\tPrinted User\tr-x\tPrinters\t-w-\t\trwx");
}

}  // namespace
