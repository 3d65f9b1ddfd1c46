// Users, groups, password digests and the login check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "lum/acl/users.h"

namespace {

using namespace lum::acl;

std::string digest(char const* user, char const* password) {
    char out[33];
    encode_password(user, password, out);
    return out;
}

// Returns all that the command prints to its standard output, or an empty string if the pipe
// cannot be opened. The exit status is dropped, so the caller has to check the text itself.
std::string shell_output(std::string const& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[256];
    // fgets returns at most 255 characters at a time; longer lines are joined again by the
    // appending.
    while (std::fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    return out;
}

// The device's users as the application makes them, with fixed digests.
class Users : public ::testing::Test {
protected:
    // Runs before each test and sets the users, groups and rights again, because the module holds
    // them outside the fixture. The last argument of create_user is false here: the digest is
    // fixed and not kept in the store.
    void SetUp() override {
        // The realm is hashed into every digest, so it must be set before the digest() calls
        // below. The digest test leaves an empty realm behind, which this also undoes.
        initialise_passwords("QV-Kestra");
        create_user(0, "qvrootuser", digest("qvrootuser", "rootpw"), "Superuser", "/", false);
        // Guest has an empty digest, which must never match, not even an empty password.
        create_user(200, "guest", "", "Guest", "/", false);
        create_user(201, "admin", digest("admin", "secret"), "Admin", "/", false);
        create_group(0, "qvrootuser");
        create_group(200, "guest");
        create_group(201, "admin");
        add_user_to_group(0, 0);
        add_user_to_group(200, 200);
        add_user_to_group(201, 201);
        // The two lists differ on purpose: 201 may change guest's password, but only 202 is named
        // for admin's. The flag passed with them is the right to change one's own password, which
        // admin has and guest lacks.
        std::list<unsigned> admin_changers{202}, guest_changers{202, 201};
        set_password_permissions(201, true, admin_changers);
        set_password_permissions(200, false, guest_changers);
        attach_external_database(nullptr);
        attach_notification_callback(nullptr);
        // Replaces the real pause between retries, so that a check that stays busy costs no
        // waiting time and the pauses can be counted.
        set_retry_delay(&record_pause);
        pauses = 0;
    }
    // Tests attach databases and callbacks that live on their own stack; the module must not keep
    // pointers to them after the test.
    void TearDown() override {
        attach_external_database(nullptr);
        attach_notification_callback(nullptr);
        set_retry_delay(nullptr);
    }

    // Static because the module takes a plain function without an object, which is also why the
    // counter is static. Each pause must be 1000000 us, one second.
    static void record_pause(unsigned long us) {
        EXPECT_EQ(us, 1000000u);
        ++pauses;
    }
    static int pauses;

    auth_responses login(std::string const& name, std::string const& password, context& ctx,
                         bool wait = true) {
        return check_password("console", "", name, password, ctx, wait);
    }
};
int Users::pauses = 0;

TEST_F(Users, DigestIsTheHttpDigestHa1) {
    struct ha1_case {
        int line;
        char const* realm;
        char const* user;
        char const* password;
    };
    // The second row has a space and a colon in the password, which must be hashed as they are.
    // The third has an empty realm, so the hashed text is "guest::x".
    ha1_case const cases[] = {
        {__LINE__, "QV-Kestra", "admin", "secret"},
        {__LINE__, "QV-Kestra", "qvrootuser", "a b:c"},
        {__LINE__, "", "guest", "x"},
    };
    for (auto const& c : cases) {
        // digest() uses the realm last set, so each row sets its own before hashing.
        initialise_passwords(c.realm);
        // md5sum serves as an independent reference. printf '%s' adds no newline, which would
        // otherwise be hashed too. The first row hashes "admin:QV-Kestra:secret".
        std::string expected = shell_output(std::string("printf '%s' '") + c.user + ":" +
                                            c.realm + ":" + c.password + "' | md5sum");
        ASSERT_GE(expected.size(), 32u) << "md5sum gave nothing; row at line " << c.line;
        // md5sum prints the file name after the digest, so only the first 32 characters are
        // compared.
        EXPECT_EQ(digest(c.user, c.password), expected.substr(0, 32)) << "row at line " << c.line;
    }
    // The realm of the last row is still set, and it is empty.
    std::string realm;
    get_realm(realm);
    EXPECT_EQ(realm, "");
}

TEST_F(Users, LocalLogins) {
    struct login_case {
        int line;
        char const* name;
        char const* password;
        auth_responses answer;
        unsigned uid;
    };
    login_case const cases[] = {
        {__LINE__, "admin", "secret", accepted, 201},
        {__LINE__, "qvrootuser", "rootpw", accepted, 0},
        {__LINE__, "admin", "Secret", rejected, no_id},
        {__LINE__, "Admin", "secret", rejected, no_id},   // names are case-sensitive
        {__LINE__, "admin", "", rejected, no_id},
        {__LINE__, "guest", "", rejected, no_id},          // no digest: no login
        {__LINE__, "guest", "anything", rejected, no_id},
        {__LINE__, "nobody", "secret", rejected, no_id},
    };
    for (auto const& c : cases) {
        context ctx;
        EXPECT_EQ(login(c.name, c.password, ctx), c.answer) << "row at line " << c.line;
        // A rejected login must leave no_id and not 0, since 0 is the uid of the superuser.
        EXPECT_EQ(ctx.uid, c.uid) << "row at line " << c.line;
    }
    context ctx;
    ASSERT_EQ(login("admin", "secret", ctx), accepted);
    EXPECT_EQ(ctx.groups, std::list<unsigned>{201});
    EXPECT_EQ(ctx.name, "admin");   // the login name, not the description
}

TEST_F(Users, AContextIsEmptiedByEveryCheck) {
    // A session that keeps its context after a failed attempt must not
    // keep the rights of an earlier login, and never gets uid 0.
    context ctx;
    // Starts with the superuser, so anything left over from this login would show as uid 0 or
    // group 0.
    ASSERT_EQ(login("qvrootuser", "rootpw", ctx), accepted);
    EXPECT_EQ(login("admin", "wrong", ctx), rejected);
    EXPECT_EQ(ctx.uid, no_id);
    EXPECT_TRUE(ctx.groups.empty());
    EXPECT_TRUE(ctx.name.empty());

    ASSERT_EQ(login("admin", "secret", ctx), accepted);
    ASSERT_EQ(login("admin", "secret", ctx), accepted);
    EXPECT_EQ(ctx.groups, std::list<unsigned>{201});   // not appended twice

    context other;
    ASSERT_TRUE(initialise_context(201, other));
    ASSERT_TRUE(initialise_context(201, other));
    EXPECT_EQ(other.groups, std::list<unsigned>{201});
    // initialise_context puts the description into the name, whereas a login puts the login name
    // there.
    EXPECT_EQ(other.name, "Admin");
    // Switching to another user replaces the groups: 201 must be gone, not joined by 200.
    ASSERT_TRUE(initialise_context(200, other));
    EXPECT_EQ(other.groups, std::list<unsigned>{200});

    context untouched;
    // 42 is a marker. An unknown uid leaves the context as it was, unlike a failed login, which
    // empties it.
    untouched.uid = 42;
    EXPECT_FALSE(initialise_context(777, untouched));
    EXPECT_EQ(untouched.uid, 42u);
}

TEST_F(Users, TheLowerUidOwnsADuplicateName) {
    create_user(300, "twin", digest("twin", "one"), "Twin one", "/", false);
    create_user(301, "twin", digest("twin", "two"), "Twin two", "/", false);
    context ctx;
    EXPECT_EQ(login("twin", "one", ctx), accepted);
    EXPECT_EQ(ctx.uid, 300u);
    // The search ends at the first user with the name: uid 301 is not tried after the password
    // fails for uid 300.
    EXPECT_EQ(login("twin", "two", ctx), rejected);
    EXPECT_EQ(find_username("twin"), 300u);
}

// An external authenticator that answers from a script.
class scripted_database : public external_database {
public:
    explicit scripted_database(std::vector<auth_responses> answers) : answers_(answers) {}
    auth_responses check_password(std::string& user, std::string& password,
                                  context& ctx) override {
        // Recorded before the answer is picked, because the size of the list, this question
        // included, selects the answer.
        asked.push_back(user + ":" + password);
        // Question n gets answer n, and later questions repeat the last one: with three answers
        // the third question takes index 2, and so does the fifth. The script needs at least one
        // answer.
        auth_responses r = answers_[std::min(asked.size(), answers_.size()) - 1];
        // fills the context whatever it answers; only an acceptance may stay
        ctx.uid = 0;
        ctx.groups.push_back(0);
        ctx.name = user;
        return r;
    }
    std::vector<std::string> asked;

private:
    std::vector<auth_responses> answers_;
};

struct login_log {
    // Writes the answer as a number, then service, origin and user with single spaces. An empty
    // origin therefore shows as two spaces in a row.
    void note(auth_responses r, std::string& service, std::string& origin, std::string& user) {
        lines.push_back(std::to_string(r) + " " + service + " " + origin + " " + user);
    }
    std::vector<std::string> lines;
};

TEST_F(Users, ExternalDatabase) {
    struct external_case {
        int line;
        std::vector<auth_responses> answers;
        bool wait;
        auth_responses answer;
        std::size_t questions;
        int pauses;
    };
    // With waiting allowed, a busy database is asked 30 times and the check then ends as rejected.
    // A pause follows every busy answer, the thirtieth too, so both counts are 30.
    std::vector<auth_responses> always_busy(40, busy);
    // Two busy answers cost two pauses, and the third question is accepted, so this row expects 3
    // questions and 2 pauses.
    std::vector<auth_responses> busy_then_yes{busy, busy, accepted};
    // Without waiting, a busy answer is passed on after one question. The value 7 is none of the
    // known answers and must come out as rejected.
    external_case const cases[] = {
        {__LINE__, {accepted}, true, accepted, 1, 0},
        {__LINE__, {rejected}, true, rejected, 1, 0},
        {__LINE__, {busy}, false, busy, 1, 0},
        {__LINE__, busy_then_yes, true, accepted, 3, 2},
        {__LINE__, always_busy, true, rejected, 30, 30},
        {__LINE__, {static_cast<auth_responses>(7)}, false, rejected, 1, 0},
    };
    for (auto const& c : cases) {
        scripted_database db(c.answers);
        login_log log;
        // The null pointer only carries the type of the callback to be made; nothing is called
        // through it.
        auto cb = lum::callbacks::make(static_cast<notification_callback*>(nullptr), log,
                                       &login_log::note);
        attach_external_database(&db);
        attach_notification_callback(&cb);
        // SetUp ran once for the whole table, so the counter is cleared for each row.
        pauses = 0;
        context ctx;
        EXPECT_EQ(check_password("Telnet", "10.0.0.9", "remote", "pw", ctx, c.wait), c.answer)
            << "row at line " << c.line;
        EXPECT_EQ(db.asked.size(), c.questions) << "row at line " << c.line;
        EXPECT_EQ(pauses, c.pauses) << "row at line " << c.line;
        // the callback hears every check once, with the answer given
        ASSERT_EQ(log.lines.size(), 1u) << "row at line " << c.line;
        EXPECT_EQ(log.lines[0], std::to_string(c.answer) + " Telnet 10.0.0.9 remote")
            << "row at line " << c.line;
        // only an accepted answer leaves an identity behind
        EXPECT_EQ(ctx.uid, c.answer == accepted ? 0u : no_id) << "row at line " << c.line;
        EXPECT_EQ(ctx.groups.size(), c.answer == accepted ? 1u : 0u) << "row at line " << c.line;
        // The callback and its log end with this row, so the module must let go of them first.
        attach_notification_callback(nullptr);
    }
}

TEST_F(Users, LocalNamesNeverReachTheExternalDatabase) {
    scripted_database db({accepted});
    attach_external_database(&db);
    context ctx;
    EXPECT_EQ(login("admin", "wrong", ctx), rejected);
    // Guest has no digest and can never log in locally, but the name is known, so the question
    // still stays here.
    EXPECT_EQ(login("guest", "", ctx), rejected);
    EXPECT_TRUE(db.asked.empty());
    // The database accepts anything, so this login shows that only an unknown name is handed on.
    EXPECT_EQ(login("stranger", "wrong", ctx), accepted);
    EXPECT_EQ(db.asked, std::vector<std::string>{"stranger:wrong"});
}

TEST_F(Users, CallbackHearsLocalAnswers) {
    login_log log;
    auto cb =
        lum::callbacks::make(static_cast<notification_callback*>(nullptr), log, &login_log::note);
    attach_notification_callback(&cb);
    context ctx;
    login("admin", "secret", ctx);
    login("admin", "nope", ctx);
    login("unknown", "x", ctx);
    // Accepted prints as 2 and rejected as 0. A name that nobody knows is reported as well,
    // although no database is attached.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"2 console  admin", "0 console  admin",
                                                    "0 console  unknown"}));
}

// A digest that can be changed, to test the rights without the store.
class memory_handler : public password_handler {
public:
    explicit memory_handler(std::string d) : digest(std::move(d)) {}
    bool get_password(char* out, int size) override {
        // The terminator needs a byte too, so a 32-digit digest needs a size of at least 33. If it
        // does not fit, the caller gets an empty string and false.
        if (static_cast<int>(digest.size()) >= size) {
            out[0] = '\0';
            return false;
        }
        std::strcpy(out, digest.c_str());
        return true;
    }
    bool set_password(char const* d) override {
        digest = d;
        ++changes;
        return true;
    }
    // A fixed number that shows whether user passes on the handler's time.
    unsigned long LastTimePasswordChanged() override { return 77; }
    std::string digest;
    int changes = 0;
};

TEST_F(Users, PasswordRights) {
    // Declared before the users that point to them, so the handlers are destroyed after them.
    memory_handler admin_pw(digest("admin", "secret")), guest_pw("");
    // These objects are separate from the users made in SetUp, but the rights set there for uids
    // 201 and 200 apply to them as well.
    user admin(201, "admin", &admin_pw, "Admin", "/");
    user guest(200, "guest", &guest_pw, "Guest", "/");
    // nobody is never initialised and stands for a session without a login.
    context as_admin, as_guest, as_root, nobody;
    initialise_context(201, as_admin);
    initialise_context(200, as_guest);
    initialise_context(0, as_root);

    struct right_case {
        int line;
        user* target;
        context* who;
        bool allowed;
    };
    right_case const cases[] = {
        {__LINE__, &admin, &as_admin, true},    // own password, own-password right
        {__LINE__, &guest, &as_guest, false},   // own password, no such right
        {__LINE__, &guest, &as_admin, true},    // admin is a changer of guest
        {__LINE__, &admin, &as_guest, false},
        {__LINE__, &admin, &as_root, false},    // root is no changer of admin here
        {__LINE__, &admin, &nobody, false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.target->PasswordCanBeChanged(*c.who), c.allowed) << "row at line " << c.line;

    EXPECT_TRUE(guest.set_password("newguest", as_admin));
    EXPECT_TRUE(guest.check_password("newguest"));
    // The digest is made with the target's own name, not with the name of whoever changes the
    // password.
    EXPECT_EQ(guest_pw.digest, digest("guest", "newguest"));
    EXPECT_FALSE(guest.set_password("mine", as_guest));
    EXPECT_EQ(guest.LastTimePasswordChanged(), 77u);

    // A context must have the right to change the password; a null context skips that check.
    EXPECT_FALSE(admin.invalidate_password(&as_guest));
    EXPECT_TRUE(admin.invalidate_password(nullptr));
    // After locking, neither the old password nor an empty one works. Setting a new password, as
    // admin still may, lifts the lock.
    EXPECT_FALSE(admin.check_password("secret"));
    EXPECT_FALSE(admin.check_password(""));
    EXPECT_TRUE(admin.set_password("again", as_admin));
    EXPECT_TRUE(admin.check_password("again"));

    user no_handler(5, "x", nullptr, "", "");
    std::string out = "kept";
    // Without a handler the call fails and also clears the string.
    EXPECT_FALSE(no_handler.get_password(out));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(no_handler.check_password("x"));
    EXPECT_FALSE(no_handler.invalidate_password(nullptr));
    EXPECT_EQ(no_handler.LastTimePasswordChanged(), 0u);
}

TEST_F(Users, FixedDigestsCanBeNeitherChangedNorLocked) {
    context as_admin;
    initialise_context(201, as_admin);
    EXPECT_FALSE(set_password(201, "other", as_admin));
    // The null context passes the rights check, so the refusal comes from the fixed digest itself.
    EXPECT_FALSE(invalidate_password(201, nullptr));
    EXPECT_FALSE(set_password(999, "other", as_admin));
    context ctx;
    EXPECT_EQ(login("admin", "secret", ctx), accepted);
    EXPECT_EQ(get_last_time_password_changed(201), 0u);
    EXPECT_EQ(get_last_time_password_changed(999), 0u);
}

TEST_F(Users, StoredDigestsAreCopiedWithinBounds) {
    fixed_pw_handler h(digest("admin", "secret").c_str());
    // Only 8 bytes are offered to the handler; the 4 behind them hold a pattern that shows any
    // write past the end.
    char small[8 + 4];
    std::memset(small, '#', sizeof small);
    EXPECT_FALSE(h.get_password(small, 8));
    EXPECT_EQ(small[0], '\0');
    EXPECT_EQ(std::string(small + 8, 4), "####");   // nothing written past the 8 bytes

    char fits[digest_buffer_size];
    EXPECT_TRUE(h.get_password(fits, sizeof fits));
    EXPECT_EQ(std::string(fits), digest("admin", "secret"));

    // a text too long to be a digest is kept as no password at all
    std::string longer = digest("admin", "secret") + "0123456789";
    // The text is 32 + 10 = 42 characters long. Cutting it to 32 would leave a valid digest for
    // "admin", so it has to be dropped whole.
    create_user(400, "long", longer, "Long", "/", false);
    std::string stored;
    EXPECT_TRUE(get_password(400, stored));
    EXPECT_EQ(stored, "");
    context ctx;
    EXPECT_EQ(login("long", "secret", ctx), rejected);
}

TEST_F(Users, Lookups) {
    std::string name = "untouched";
    get_username(201, name);
    EXPECT_EQ(name, "admin");
    // An unknown uid overwrites the old text, so no earlier name is left in the string.
    get_username(4242, name);
    EXPECT_EQ(name, "(unknown)");
    EXPECT_EQ(find_username("guest"), 200u);
    EXPECT_EQ(find_username("GUEST"), no_id);

    std::string pw = "untouched";
    // For an unknown uid the string is left alone. Compare the user without a password at the end
    // of this test, where it is cleared.
    EXPECT_FALSE(get_password(4242, pw));
    EXPECT_EQ(pw, "untouched");
    EXPECT_TRUE(get_password(201, pw));
    EXPECT_EQ(pw, digest("admin", "secret"));

    // The uid comes first and the group second. A group that does not exist is refused.
    EXPECT_FALSE(add_user_to_group(201, 4242));
    EXPECT_TRUE(add_user_to_group(201, 200));
    context ctx;
    ctx.groups = {201, 4242, 200};
    std::ostringstream by_ctx, by_uid;
    list_groups(by_ctx, ctx);
    list_groups(by_uid, 201u);
    // The groups come in the order of the context. 4242 has no group behind it and is left out of
    // the list.
    EXPECT_EQ(by_ctx.str(), "admin guest ");
    EXPECT_EQ(by_uid.str(), "guest admin ");
    // Membership looks at the ids in the context only, so 4242 counts although no such group
    // exists.
    EXPECT_TRUE(ctx_is_group_member(ctx, 4242));
    EXPECT_FALSE(ctx_is_group_member(ctx, 1));

    create_group(500, "ops", "Operators");
    std::ostringstream described;
    context ops;
    ops.groups = {500};
    list_groups(described, ops);
    // A group with a description is listed by that and not by its name.
    EXPECT_EQ(described.str(), "Operators ");
    create_user(501, "bare");
    EXPECT_FALSE(get_password(501, pw));
    EXPECT_EQ(pw, "");
}

}  // namespace
