// "authGet" and "authSet" as pages call them, behind the real login step:
// rights, the user, enabled users, and password changes with their
// answer texts, including the end of the old password's cache entry.
#include <gtest/gtest.h>

#include "login_fixture.h"

namespace lum::web::test {
namespace {

class auth_functions : public login_server {
protected:
    void SetUp() override {
        login_server::SetUp();
        start_with({{"/", lum::web::access_basic}, {"/open/", lum::web::access_open}});
        ::mkdir((root_ + "/open").c_str(), 0755);
    }
    // The body of a page holding one script call, fetched with headers.
    std::string call(std::string const& script, std::string const& headers,
                     std::string const& dir = "") {
        write_file(root_ + dir + "/c.asp", "<% write(" + script + "); %>");
        std::string reply = get(dir + "/c.asp", headers);
        uptime_ += 1;
        return status_of(reply) == 200 ? body_of(reply) : "status " + std::to_string(status_of(reply));
    }
};

struct call_row {
    int line;
    std::string script;
    std::string expected;
};

TEST_F(auth_functions, auth_get_answers_rights_user_and_enabled) {
    std::string const guest = basic("guest", "guest-pw"), admin = basic("admin", "admin-pw");
    lum::acl::create_user(250, "locked", "", "Locked", "/", false);
    call_row const rows[] = {
        {__LINE__, "authGet()", "-1"},
        {__LINE__, "authGet('access')", "-1"},
        {__LINE__, "authGet('enabled')", "-1"},
        {__LINE__, "authGet('access', 'r')", "1"},
        {__LINE__, "authGet('access', 'rw')", "0"},
        {__LINE__, "authGet('user')", "guest"},
        {__LINE__, "authGet('enabled', 'admin')", "1"},
        {__LINE__, "authGet('enabled', 'locked')", "0"},
        {__LINE__, "authGet('enabled', 'nobody')", "-100"},
        {__LINE__, "authGet('other')", "-2"},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE("row of line " + std::to_string(row.line));
        EXPECT_EQ(call(row.script, guest), row.expected);
    }
    EXPECT_EQ(call("authGet('access', 'rwx')", admin), "1");
    // an open page without a login holds no rights and no user
    EXPECT_EQ(call("authGet('access', 'r')", "", "/open"), "0");
    EXPECT_EQ(call("authGet('user')", "", "/open"), "");
}

TEST_F(auth_functions, auth_set_answers_each_case_with_its_text) {
    std::string const own = fresh_user("old-pw", true);
    std::string const other = fresh_user("other-pw", false);
    std::string const as_own = basic(own, "old-pw");
    auto passwd = [](std::string const& user, std::string const& old, std::string const& enable,
                     std::string const& a, std::string const& b) {
        return "authSet('passwd', '" + user + "', '" + old + "', '" + enable + "', '" + a +
               "', '" + b + "')";
    };
    call_row const rows[] = {
        {__LINE__, "authSet('passwd', 'a', 'b', '1', 'c')", "-1"},
        {__LINE__, "authSet('other', 'a', 'b', '1', 'c', 'd')", "-1"},
        {__LINE__, passwd("nobody", "x", "1", "abcd", "abcd"), "Unknown user"},
        {__LINE__, passwd(own, "wrong", "1", "abcd", "abcd"), "Password change failed"},
        {__LINE__, passwd(own, "old-pw", "1", "abc", "abc"), "New password too short"},
        {__LINE__, passwd(own, "old-pw", "1", "abcd", "abce"), "New passwords don&#39;t match"},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE("row of line " + std::to_string(row.line));
        EXPECT_EQ(call(row.script, as_own), row.expected);
    }
    // without a login there is no requester
    EXPECT_EQ(call(passwd(own, "old-pw", "1", "new-pw", "new-pw"), "", "/open"),
              "Password change failed");
    // with a form field naming a requester neither
    write_file(root_ + "/open/f.asp", "<% write(" + passwd(own, "old-pw", "1", "new-pw", "new-pw") +
                                          "); %>");
    EXPECT_EQ(body_of(get("/open/f.asp?AUTH_UID=201")), "Password change failed");

    EXPECT_EQ(call(passwd(own, "old-pw", "1", "new-pw", "new-pw"), as_own), "Password changed");
    int before = checks();
    // the old password's cache entry has ended: it is checked, and refused
    EXPECT_EQ(status_of(get("/c.asp", as_own)), 401);
    EXPECT_EQ(checks(), before + 1);
    EXPECT_EQ(status_of(get("/c.asp", basic(own, "new-pw"))), 200);

    // an admin disables a guest-group user; the user's logins end
    std::string const as_new = basic(own, "new-pw");
    ASSERT_EQ(status_of(get("/c.asp", basic(other, "other-pw"))), 200);
    EXPECT_EQ(call(passwd(other, "", "0", "", ""), as_new), "User disabled");
    EXPECT_EQ(call("authGet('enabled', '" + other + "')", as_new), "0");
    EXPECT_EQ(status_of(get("/c.asp", basic(other, "other-pw"))), 401);
}

TEST_F(auth_functions, a_user_without_the_right_cannot_change_another_password) {
    std::string const guest_user = fresh_user("guest-user-pw", false);
    std::string const admin_user = fresh_user("admin-user-pw", true);
    auto passwd = "authSet('passwd', '" + admin_user + "', '', '1', 'taken-over', 'taken-over')";
    EXPECT_EQ(call(passwd, basic(guest_user, "guest-user-pw")), "Password change failed");
    EXPECT_EQ(status_of(get("/c.asp", basic(admin_user, "admin-user-pw"))), 200);
}

}  // namespace
}  // namespace lum::web::test
