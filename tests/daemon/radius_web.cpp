// Web logins of users only freeradius knows: curl with Basic credentials
// (from a config file, never on its command line) against the web server
// core with its real login step and the RADIUS database attached; the
// first ask is answered busy and the request is retried while the
// exchange runs.
#include <gtest/gtest.h>

#include "daemon/radius_support.h"
#include "qv/zel/security/radius_database.h"
#include "web/server/login_fixture.h"

namespace {

using namespace lum::web::test;
using qv::zel::security::radius_data;
using qv::zel::security::radius_database;
namespace rt = lum::test::radius;

std::map<std::string, lum::web::access_types> const limits = {{"/", lum::web::access_basic}};

class RadiusWeb : public login_server {
protected:
    static void SetUpTestSuite() {
        login_server::SetUpTestSuite();
        server_ = new rt::freeradius;
        db_ = new radius_database(store());
        db_->change([](radius_data& d) {
            d.enabled = true;
            d.server = "127.0.0.1";
            d.secret = rt::secret;
        });
        db_->start();
    }
    static void TearDownTestSuite() {
        delete db_;
        delete server_;
    }
    void SetUp() override {
        login_server::SetUp();
        ASSERT_TRUE(server_->ready()) << server_->log();
        lum::acl::attach_external_database(db_);
        start_with(limits);
    }
    std::string as(char const* user, char const* password) {
        rt::write_file("/tmp/radius-web.curl",
                       std::string("user = \"") + user + ":" + password + "\"\n");
        return curl("-K /tmp/radius-web.curl -o /dev/null -w '%{http_code}' " + url("/t/page"));
    }
    static rt::freeradius* server_;
    static radius_database* db_;
};
rt::freeradius* RadiusWeb::server_ = nullptr;
radius_database* RadiusWeb::db_ = nullptr;

TEST_F(RadiusWeb, ServerUsersLogInWithTheirGroupsOthersAreRefused) {
    struct row {
        char const* user;
        char const* password;
        char const* status;
        char const* perms;   // what the page's login step recorded
    };
    row const rows[] = {
        {"radadmin", "admin-pass", "200", "rwx"},
        {"radprompt", "prompt-pass", "200", "r--"},
        {"radadmin", "not-it", "401", nullptr},
        {"stranger", "x", "401", nullptr},
    };
    for (auto const& r : rows) {
        int const before = checks();
        EXPECT_EQ(as(r.user, r.password), r.status) << r.user;
        EXPECT_GE(checks(), before + 2) << r.user << ": busy first, then asked again";
        if (r.perms) {
            EXPECT_EQ(last_probe()["var:AUTH_PERMS"], r.perms) << r.user;
        }
    }
}

}  // namespace
