// The core's flat-file user store: its file format, saving without a
// moment without a file, scrambled passwords, names, limits, and the
// security handler (which nothing in the daemon installs).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "fixture.h"
#include "webs/um.h"

namespace lum::web::test {
namespace {

std::string text_of(std::string const& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class user_store : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/umstore-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
        bopen(nullptr, 10240, B_USE_MALLOC);
        umOpen();
        umSetScrambleKey(UM_DEFAULT_SCRAMBLE_KEY);
        basicSetProductDir((dir_ + "/").c_str());
    }
    void TearDown() override {
        umClose();
        basicSetProductDir(nullptr);
        bclose();
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    std::string dir_;
};

TEST_F(user_store, a_file_with_one_user_row_loads_it_without_a_password) {
    write_file(dir_ + "/umconfig.txt",
               "TABLE=users\nROW=0\n  name= alice\ngroup=admins\nprot=0x1\nnoise line\n"
               "unknown=5\nTABLE=other\nROW=0\nname=x\n");
    ASSERT_EQ(umRestore(nullptr), 0);
    EXPECT_TRUE(umUserExists("alice"));
    EXPECT_STREQ(umGetUserGroup("alice"), "admins");
    EXPECT_EQ(umGetUserProtected("alice"), 1);
    char* password = umGetUserPassword("alice");
    EXPECT_STREQ(password, "");
    bfreeSafe(password);
    EXPECT_EQ(umDeleteUser("alice"), UM_ERR_PROTECTED);
}

TEST_F(user_store, names_passwords_groups_and_their_checks) {
    ASSERT_EQ(umAddGroup("admins", 1, AM_BASIC, 0, 0), UM_OK);
    EXPECT_EQ(umAddUser("a b", "pw", "admins", 0, 0), UM_ERR_BAD_NAME);
    EXPECT_EQ(umAddUser("bob", "p w", "admins", 0, 0), UM_ERR_BAD_PASSWORD);
    EXPECT_EQ(umAddUser("bob", "pw", "nogroup", 0, 0), UM_ERR_NOT_FOUND);
    ASSERT_EQ(umAddUser("bob", "s3cret!", "admins", 0, 0), UM_OK);
    EXPECT_EQ(umAddUser("bob", "x", "admins", 0, 0), UM_ERR_DUPLICATE);
    EXPECT_EQ(umDeleteGroup("admins"), UM_ERR_IN_USE);
    char* password = umGetUserPassword("bob");
    EXPECT_STREQ(password, "s3cret!");
    bfreeSafe(password);
    ASSERT_EQ(umCommit(nullptr), 0);
    std::string file = text_of(dir_ + "/umconfig.txt");
    EXPECT_EQ(file.find("s3cret!"), std::string::npos);  // scrambled, never plain
    // the file is the owner's alone, and no temporary file is left
    struct stat st {};
    ASSERT_EQ(::stat((dir_ + "/umconfig.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(lum::test::command_output("ls " + dir_), "umconfig.txt\n");
    ASSERT_EQ(umRestore(nullptr), 0);
    password = umGetUserPassword("bob");
    EXPECT_STREQ(password, "s3cret!");
    bfreeSafe(password);
    // another key reads back another password
    umSetScrambleKey("another key entirely, of any length at all!!");
    ASSERT_EQ(umRestore(nullptr), 0);
    password = umGetUserPassword("bob");
    EXPECT_STRNE(password, "s3cret!");
    bfreeSafe(password);
}

TEST_F(user_store, a_save_that_fails_keeps_the_old_file_whole) {
    std::string small = dir_ + "/small";
    ::mkdir(small.c_str(), 0700);
    ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=4k"), 0) << std::strerror(errno);
    basicSetProductDir(small.c_str());
    ASSERT_EQ(umAddGroup("g", 1, AM_BASIC, 0, 0), UM_OK);
    ASSERT_EQ(umCommit(nullptr), 0);
    std::string before = text_of(small + "/umconfig.txt");
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(umAddGroup(("group-with-a-long-name-" + std::to_string(i)).c_str(), 1, AM_BASIC,
                             0, 0),
                  UM_OK);
    EXPECT_EQ(umCommit(nullptr), -1);  // the disk is full
    EXPECT_EQ(text_of(small + "/umconfig.txt"), before);
    EXPECT_EQ(lum::test::command_output("ls " + small), "umconfig.txt\n");
    ::umount(small.c_str());
}

TEST_F(user_store, limits_govern_their_subtree_and_groups_decide_access) {
    ASSERT_EQ(umAddGroup("admins", 1, AM_BASIC, 0, 0), UM_OK);
    ASSERT_EQ(umAddGroup("users", 1, AM_BASIC, 0, 0), UM_OK);
    ASSERT_EQ(umAddUser("ann", "pw1", "admins", 0, 0), UM_OK);
    ASSERT_EQ(umAddUser("joe", "pw2", "users", 0, 0), UM_OK);
    ASSERT_EQ(umAddAccessLimit("/top", AM_BASIC, 0, "admins"), UM_OK);
    ASSERT_EQ(umAddAccessLimit("/off", AM_NONE, 0, ""), UM_OK);
    char* limit = umGetAccessLimit("/top/a/b/page.asp");
    EXPECT_STREQ(limit, "/top");
    bfreeSafe(limit);
    EXPECT_EQ(umGetAccessLimit("/elsewhere/x"), nullptr);
    EXPECT_TRUE(umUserCanAccessURL("ann", "/top"));
    EXPECT_FALSE(umUserCanAccessURL("joe", "/top"));
    EXPECT_FALSE(umUserCanAccessURL("ann", "/off"));
    ASSERT_EQ(umSetUserEnabled("ann", 0), UM_OK);
    EXPECT_FALSE(umUserCanAccessURL("ann", "/top"));
    EXPECT_EQ(umGetAccessMethodForURL(nullptr), AM_FULL);
}

TEST(user_store_scramble, scrambling_twice_gives_the_password_back) {
    umOpen();
    bopen(nullptr, 10240, B_USE_MALLOC);
    umAddGroup("g", 1, AM_BASIC, 0, 0);
    for (std::string pw : {std::string("a"), std::string("Tolvane"), std::string("~!@#$%^&*()_+"),
                           std::string(100, 'k')}) {
        ASSERT_EQ(umAddUser(("u" + std::to_string(pw.size())).c_str(), pw.c_str(), "g", 0, 0),
                  UM_OK);
        char* back = umGetUserPassword(("u" + std::to_string(pw.size())).c_str());
        EXPECT_EQ(std::string(back), pw);
        bfreeSafe(back);
    }
    umClose();
    bclose();
}

}  // namespace
}  // namespace lum::web::test
