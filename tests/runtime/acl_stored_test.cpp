// Password digests kept in the configuration store as "uid-<uid>".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>

#include "configs_files.h"
#include "lum/acl/config_pw_handler.h"
#include "lum/acl/users.h"
#include "lum/configs/agent.h"
#include "lum/os/delay.h"

namespace {

using namespace lum::acl;
using lum::configs::agent;
namespace f = configs_files;

// MD5 in hex is 32 digits, so 33 bytes hold it together with the terminator.
std::string digest(char const* user, char const* password) {
    char out[33];
    encode_password(user, password, out);
    return out;
}

std::string const base = "/etc/config/zel";

// The module keeps its handlers, and so their elements, for the life of
// the process: the agent lives as long.
agent& store() {
    // The lambda runs once, at the first call, and makes the base path before it constructs the
    // agent on it. Later calls return the same object.
    static agent* a = [] {
        agent::make_base_path(base.c_str());
        return new agent(base, 3, 5000, false, false, true);
    }();
    return *a;
}

class StoredPasswords : public ::testing::Test {
protected:
    // Runs once for the whole suite, so users made in one test are still there in the next. That
    // is why the tests use different uids: 201, 202 and 203, then 205 to 208.
    static void SetUpTestSuite() {
        initialise_passwords("QV-Kestra");
        // A handler made while there is no agent never gets a digest, so this comes before any
        // user is created.
        initialise_config_agent(&store());
        create_group(201, "admin");
        add_user_to_group(201, 201);
        std::list<unsigned> changers{202};
        set_password_permissions(201, true, changers);
    }
    std::ostringstream out;

    // Each call starts with a fresh context, so no identity carries over from one login to the
    // next.
    static auth_responses login(char const* name, char const* password) {
        context ctx;
        return check_password("console", "", name, password, ctx, true);
    }
    std::string stored(std::string const& key) {
        for (auto const& [k, v] : f::decode(base + "." + std::to_string(store().current_index())))
            if (k == key)
                return v;
        return "<none>";
    }
};

TEST_F(StoredPasswords, ChangesReachTheStoreFile) {
    create_user(201, "admin", digest("admin", "secret"), "Admin", "/", true);
    EXPECT_EQ(login("admin", "secret"), accepted);

    context as_admin;
    ASSERT_TRUE(initialise_context(201, as_admin));
    EXPECT_EQ(get_last_time_password_changed(201), 0u);
    ASSERT_TRUE(set_password(201, "n3w", as_admin));
    // The clock may tick between the change and this check: a change at 100 read back at 101 still
    // passes, as 100 + 1 >= 101.
    EXPECT_GE(get_last_time_password_changed(201) + 1, lum::os::uptime());
    EXPECT_EQ(login("admin", "secret"), rejected);
    EXPECT_EQ(login("admin", "n3w"), accepted);

    // stored() reads the file and not the agent's memory, so the agent must write first.
    ASSERT_TRUE(store().write(out, false, false)) << out.str();
    EXPECT_EQ(stored("uid-201"), digest("admin", "n3w"));

    // locked: the name still matches locally, so no login at all
    ASSERT_TRUE(invalidate_password(201, &as_admin));
    EXPECT_EQ(login("admin", "n3w"), rejected);
    EXPECT_EQ(login("admin", ""), rejected);
    ASSERT_TRUE(store().write(out, false, false)) << out.str();
    EXPECT_EQ(stored("uid-201"), "");
    ASSERT_TRUE(set_password(201, "back", as_admin));
    EXPECT_EQ(login("admin", "back"), accepted);
}

TEST_F(StoredPasswords, AStoredDigestReplacesTheInitialOne) {
    // the store as an earlier boot left it
    f::records rs = {{"config-control", "ver=40"},
                     {"uid-202", digest("operator", "from-flash")},
                     {"uid-203", std::string(150, 'f')}};
    // The control record must stay first, so only the records after it are sorted by key.
    std::sort(rs.begin() + 1, rs.end());
    // Earlier tests may have left files 0 to 2; afterwards the hand-made file 0 is the only one of
    // them.
    for (int i = 0; i < 3; ++i)
        std::remove((base + "." + std::to_string(i)).c_str());
    f::put(base + ".0", f::plain(rs));

    create_user(202, "operator", digest("operator", "factory"), "Operator", "/", true);
    create_user(203, "broken", digest("broken", "factory"), "Broken", "/", true);
    // Until the store is read, the digest given at creation counts.
    EXPECT_EQ(login("operator", "factory"), accepted);
    ASSERT_TRUE(store().read(out, false)) << out.str();
    EXPECT_EQ(login("operator", "from-flash"), accepted);
    EXPECT_EQ(login("operator", "factory"), rejected);

    // a value that is no digest is no password, and is read whole
    EXPECT_EQ(login("broken", "factory"), rejected);
    std::string value;
    ASSERT_TRUE(get_password(203, value));
    EXPECT_EQ(value, std::string(150, 'f'));
}

TEST_F(StoredPasswords, CopiesIntoSmallBuffersAreBounded) {
    config_pw_handler h(205, std::string(150, 'a').c_str());
    char buffer[digest_buffer_size + 8];
    std::memset(buffer, '#', sizeof buffer);
    // 150 characters do not fit: the call fails and leaves an empty string, not a cut-off digest.
    EXPECT_FALSE(h.get_password(buffer, digest_buffer_size));
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(std::string(buffer + digest_buffer_size, 8), "########");

    config_pw_handler fits(206, digest("x", "y").c_str());
    EXPECT_TRUE(fits.get_password(buffer, digest_buffer_size));
    EXPECT_EQ(std::string(buffer), digest("x", "y"));
}

TEST_F(StoredPasswords, AChangeThatCannotBeSavedIsRefused) {
    // a second handler for a uid whose key is taken has no place in the store
    config_pw_handler first(207, digest("twin", "one").c_str());
    config_pw_handler second(207, digest("twin", "two").c_str());
    EXPECT_TRUE(first.set_password(digest("twin", "three").c_str()));
    EXPECT_FALSE(second.set_password(digest("twin", "four").c_str()));
    // A refused change must not move the time of the last change.
    EXPECT_EQ(second.LastTimePasswordChanged(), 0u);

    // without an agent there is no digest at all
    initialise_config_agent(nullptr);
    config_pw_handler homeless(208, digest("x", "y").c_str());
    // The agent is back before homeless is used, yet homeless stays without a place: the binding
    // is made at construction.
    initialise_config_agent(&store());
    char buffer[digest_buffer_size];
    // Reading succeeds with an empty text, unlike the failure for a buffer that is too small.
    EXPECT_TRUE(homeless.get_password(buffer, sizeof buffer));
    EXPECT_EQ(std::string(buffer), "");
    EXPECT_FALSE(homeless.set_password(digest("x", "z").c_str()));
}

}  // namespace
