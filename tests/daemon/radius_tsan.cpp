// The RADIUS settings changed from the web thread while "radius" runs
// exchanges and login threads ask, built with ThreadSanitizer: the
// exchange works on copies taken under the lock.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "lum/configs/agent.h"
#include "qv/zel/security/radius_database.h"
#include "qv/zel/security/radius_page.h"
#include "support/checks.h"

namespace {

using qv::zel::security::radius_data;
using qv::zel::security::radius_database;

// Runs settings changes, exchanges and logins at the same time so that ThreadSanitizer can see
// unlocked sharing between them. One thread rewrites and stores the settings until told to stop,
// while three others ask for logins; the answers themselves are not checked.
TEST(RadiusThreads, SettingsChangeWhileExchangesRunAndLoginsAsk) {
    lum::configs::agent agent("/etc/config/radius-tsan/zel", 3, 5000, true, false, true);
    radius_database db(agent);
    // Atomic because exchanges add to it while the test thread may read it.
    std::atomic<unsigned long> seen_length{0};
    db.set_exchange([&](std::string const& user, std::string const&, std::string const& server,
                        std::string const& secret, int& st) {
        seen_length += server.size() + secret.size();
        st = 6;
        // Decided by the last character of the name: user10 is accepted, user7 rejected.
        return user.back() % 2 == 0 ? 0 : 1;
    });
    db.change([](radius_data& d) { d.enabled = true; });
    db.start();
    std::atomic<bool> stop{false};
    std::thread web([&] {
        for (int i = 0; !stop; ++i) {
            qv::zel::security::sec_set(db, "server", i % 2 ? "radius-a.example" : "192.0.2.77");
            // Lengths run from 1 to 40, never 0, since an empty text would leave the old secret in
            // place.
            qv::zel::security::sec_set(db, "shared-sec", std::string(1 + i % 40, 'k'));
            qv::zel::security::sec_set(db, "server-port", std::to_string(1 + i % 5000));
            db.finalise();
            (void)qv::zel::security::sec_get(db, "server");
        }
    });
    std::vector<std::thread> logins;
    for (int t = 0; t < 3; ++t)
        logins.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // The threads start at user0, user7 and user3, and each goes through all eleven
                // names.
                std::string user = "user" + std::to_string((t * 7 + i) % 11);
                std::string password = "pw";
                lum::acl::context ctx;
                db.check_password(user, password, ctx);
            }
        });
    for (auto& l : logins)
        l.join();
    EXPECT_TRUE(lum::test::eventually([&] { return db.exchanges() >= 11; }));
    stop = true;
    web.join();
    EXPECT_GT(seen_length.load(), 0u);
}

}  // namespace
