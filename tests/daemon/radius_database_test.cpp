// The RADIUS login database: answers with the injected uptime and a
// scripted exchange, the stored settings, and logins through the access
// control layer against Debian's freeradius.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "daemon/radius_support.h"
#include "lum/acl/users.h"
#include "lum/configs/agent.h"
#include "qv/zel/security/radius_database.h"
#include "qv/zel/security/radius_page.h"

namespace {

using lum::acl::accepted;
using lum::acl::busy;
using lum::acl::rejected;
using qv::zel::security::radius_data;
using qv::zel::security::radius_database;
namespace rt = lum::test::radius;

// Drives the login database through check_password with a replaced clock and a scripted exchange,
// so that neither real time nor a network decides the answers. The usual path is ask, get busy,
// wait until the count of finished exchanges rises, then ask again for the result. Later tests
// cover the stored settings text, logins against a real server, and the item functions that read
// and change settings. The clock is a global because the database takes it as a plain function
// pointer.
std::atomic<unsigned long> fake_uptime{1000};
unsigned long fake_clock() { return fake_uptime.load(); }

// Gives each agent its own storage path, so settings stored by one test are not found by the next:
// the first call returns "/etc/config/radius-test-1/zel", the second "radius-test-2".
std::string fresh_base() {
    static int n = 0;
    return "/etc/config/radius-test-" + std::to_string(++n) + "/zel";
}

// What the server would say of each user: result and Service-Type.
struct scripted_server {
    struct answer {
        std::string password;
        int service_type;
    };
    std::map<std::string, answer> users;
    std::mutex m;
    std::condition_variable cv;
    bool held = false;              // exchanges wait while set
    std::vector<std::string> seen;  // "user server secret" of each exchange

    // Returns 0 for accept and 1 for an unknown user or wrong password. The request is recorded
    // before the wait, so seen also lists exchanges that are still held.
    int exchange(std::string const& u, std::string const& p, std::string const& server,
                 std::string const& secret, int& st) {
        std::unique_lock l(m);
        seen.push_back(u + " " + server + " " + secret);
        // Waiting gives up m, so hold() and other exchanges can get in meanwhile.
        cv.wait(l, [&] { return !held; });
        auto it = users.find(u);
        if (it == users.end() || it->second.password != p)
            return 1;
        // A negative type leaves st untouched, which stands for an answer without a Service-Type.
        if (it->second.service_type >= 0)
            st = it->second.service_type;
        return 0;
    }
    // The flag changes under m so that a waiter cannot miss it between testing it and going to
    // sleep; the notify comes after the lock is dropped, so woken exchanges can take it.
    void hold(bool on) {
        {
            std::lock_guard l(m);
            held = on;
        }
        cv.notify_all();
    }
};

class RadiusDatabase : public ::testing::Test {
protected:
    RadiusDatabase() : agent(fresh_base(), 3, 5000, true, false, true), db(agent) {}
    void SetUp() override {
        radius_database::set_uptime(&fake_clock);
        // The clock outlives each test, so time moved on by an earlier one has to be put back.
        fake_uptime = 1000;
        server.users = {{"ada", {"a-pass", 6}}, {"pat", {"p-pass", 7}}, {"nel", {"n-pass", -1}}};
        // Set before start(), so no exchange can run with anything but the script. The callback
        // holds this, and so needs the fixture for as long as exchanges run.
        db.set_exchange([this](auto const& u, auto const& p, auto const& s, auto const& c, int& st) {
            return server.exchange(u, p, s, c, st);
        });
        db.change([](radius_data& d) {
            d.enabled = true;
            d.server = "192.0.2.9";
            d.port = 1812;
            d.secret = "sec";
        });
        db.start();
    }
    void TearDown() override {
        // A test may end, or fail an assertion, while exchanges are held; they are let go here,
        // before the members are destroyed.
        server.hold(false);
        radius_database::set_uptime(nullptr);
    }
    struct result {
        lum::acl::auth_responses answer;
        lum::acl::context ctx;
    };
    result ask(std::string user, std::string password) {
        result r;
        r.answer = db.check_password(user, password, r.ctx);
        return r;
    }
    // n counts from the creation of db, not from the last call, so a test with several exchanges
    // passes 1, 2, 3 in turn.
    bool exchanges_done(unsigned long n) {
        return lum::test::eventually([&] { return db.exchanges() >= n; });
    }

    // Order matters: db is built from agent, and its exchanges use server, so db is declared last
    // and destroyed first.
    lum::configs::agent agent;
    scripted_server server;
    radius_database db;
};

TEST_F(RadiusDatabase, BusyThenAcceptedWithAFreshIdEachAsk) {
    server.hold(true);
    EXPECT_EQ(ask("ada", "a-pass").answer, busy);
    EXPECT_EQ(ask("ada", "a-pass").answer, busy) << "still queued or running";
    server.hold(false);
    ASSERT_TRUE(exchanges_done(1));
    auto first = ask("ada", "a-pass");
    EXPECT_EQ(first.answer, accepted);
    EXPECT_EQ(first.ctx.uid, 300u);
    EXPECT_EQ(first.ctx.name, "ada");
    auto second = ask("ada", "a-pass");
    EXPECT_EQ(second.answer, accepted);
    // Ids are given per accepted ask, not per exchange: one exchange served both asks, yet they
    // got 300 and 301.
    EXPECT_EQ(second.ctx.uid, 301u);
    EXPECT_EQ(db.exchanges(), 1u) << "answers within 10 s come from the first exchange";
    ASSERT_EQ(server.seen.size(), 1u);
    EXPECT_EQ(server.seen[0], "ada 192.0.2.9:1812 sec");
}

TEST_F(RadiusDatabase, GroupFromTheServiceTypeOrTheDefault) {
    struct row {
        int line;
        char const* user;
        char const* password;
        unsigned default_group;
        unsigned group;
    };
    // For ada and pat the default is the opposite of the expected group, so a database that
    // ignored the Service-Type would fail. The two nel rows differ only in the default, and the
    // group follows it.
    row const rows[] = {
        {__LINE__, "ada", "a-pass", 200, 201},   // Administrative
        {__LINE__, "pat", "p-pass", 201, 200},   // NAS-Prompt
        {__LINE__, "nel", "n-pass", 200, 200},   // none: the default
        {__LINE__, "nel", "n-pass", 201, 201},
    };
    unsigned long n = 0;
    for (auto const& r : rows) {
        db.change([&](radius_data& d) { d.default_group = r.default_group; });
        fake_uptime += 20;   // a fresh exchange for every row
        EXPECT_EQ(ask(r.user, r.password).answer, busy) << "row " << r.line;
        ASSERT_TRUE(exchanges_done(++n));
        auto a = ask(r.user, r.password);
        EXPECT_EQ(a.answer, accepted) << "row " << r.line;
        EXPECT_EQ(a.ctx.groups, std::list<unsigned>{r.group}) << "row " << r.line;
    }
}

// The first exchange happens at uptime 1000. At 1009 its answer is still given; at 1011 it is too
// old, so the same ask is busy again and a third exchange runs.
TEST_F(RadiusDatabase, ReusedAfterTenSecondsAndSeparatePerPassword) {
    EXPECT_EQ(ask("ada", "a-pass").answer, busy);
    ASSERT_TRUE(exchanges_done(1));
    fake_uptime += 9;
    EXPECT_EQ(ask("ada", "a-pass").answer, accepted);
    EXPECT_EQ(ask("ada", "wrong").answer, busy) << "another password is another request";
    ASSERT_TRUE(exchanges_done(2));
    EXPECT_EQ(ask("ada", "wrong").answer, rejected);
    EXPECT_EQ(ask("ada", "wrong").answer, rejected) << "a reject is given again too";
    fake_uptime += 2;   // 11 s after the first exchange
    EXPECT_EQ(ask("ada", "a-pass").answer, busy) << "too old: asked again";
    ASSERT_TRUE(exchanges_done(3));
    EXPECT_EQ(ask("ada", "a-pass").answer, accepted);
}

TEST_F(RadiusDatabase, DisabledRejectsAtOnce) {
    db.change([](radius_data& d) { d.enabled = false; });
    EXPECT_EQ(ask("ada", "a-pass").answer, rejected);
    // Rejected without a busy first: no request was queued and the script was never called.
    EXPECT_EQ(db.exchanges(), 0u);
    EXPECT_TRUE(server.seen.empty());
}

// Eleven different users fill the table while their exchanges are held, so user11 finds no entry
// to take over and is rejected rather than told to wait.
TEST_F(RadiusDatabase, TheTwelfthUserIsRejectedWhileNoneHasFinished) {
    server.hold(true);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(ask("user" + std::to_string(i), "x").answer, busy) << i;
    EXPECT_EQ(ask("user11", "x").answer, rejected);
    server.hold(false);
    ASSERT_TRUE(exchanges_done(11));
    // Ten seconds is just enough: the entries date from 1000 and the clock now reads 1010.
    fake_uptime += 10;   // every entry may be reused now
    EXPECT_EQ(ask("user11", "x").answer, busy);
}

TEST_F(RadiusDatabase, UserIdsWrapToThreeHundred) {
    // The busy ask uses up no id, so the first accepted one gets 0xFFFFFFFE. The next number would
    // be 0xFFFFFFFF, which is skipped, and counting resumes at 300.
    db.set_next_user_id(0xFFFFFFFEu);
    ask("ada", "a-pass");
    ASSERT_TRUE(exchanges_done(1));
    EXPECT_EQ(ask("ada", "a-pass").ctx.uid, 0xFFFFFFFEu);
    EXPECT_EQ(ask("ada", "a-pass").ctx.uid, 300u) << "never nobody's id";
}

TEST_F(RadiusDatabase, SettingsChangedWhileExchangesRun) {
    db.change([](radius_data& d) { d.server = "192.0.2.77"; });
    std::atomic<bool> stop{false};
    std::thread web([&] {
        for (int i = 0; !stop; ++i)
            db.change([&](radius_data& d) {
                d.server = i % 2 ? "radius-a.example" : "192.0.2.77";
                d.secret = std::string(static_cast<std::size_t>(i % 40), 'k');
                d.port = 1000 + i % 50;
            });
    });
    // The first eleven asks name eleven different users, which is why eleven exchanges are
    // awaited; later asks repeat the users with new passwords.
    for (int i = 0; i < 40; ++i)
        ask("user" + std::to_string(i % 11), "pw" + std::to_string(i));
    ASSERT_TRUE(exchanges_done(11));
    stop = true;
    web.join();
    // Further exchanges may still be adding to seen, so it is read under the script's own lock.
    std::lock_guard l(server.m);
    for (auto const& s : server.seen) {
        std::istringstream in(s);
        // The web thread's secret is empty whenever i is a multiple of 40; then only the last read
        // fails, and where is still good.
        std::string user, where, secret;
        in >> user >> where >> secret;
        // A full name followed by the colon is required, so text mixed from two settings would not
        // pass.
        EXPECT_TRUE(where.rfind("radius-a.example:", 0) == 0 || where.rfind("192.0.2.77:", 0) == 0)
            << s;
    }
}

// ------------------------------------------------------------ stored settings

TEST(RadiusSettings, StoredTextReadAndWritten) {
    lum::configs::agent agent(fresh_base(), 3, 5000, true, false, true);
    lum::configs::element e(agent, "raddb-config", "");
    struct row {
        int line;
        char const* stored;
        bool enabled;
        char const* server;
        int port;
        unsigned group;
        char const* secret;
    };
    // The secret comes last and takes the rest of the text, semicolons included: "c=a;e=1" gives
    // the secret "a;e=1" and leaves enabled off. Missing fields keep port 1812 and group 200, and
    // groups 202 and 0 also end as 200.
    row const rows[] = {
        {__LINE__, "", false, "", 1812, 200, ""},
        {__LINE__, "e=1;s=radius.lan;p=1645;g=201;c=top", true, "radius.lan", 1645, 201, "top"},
        {__LINE__, "e=0;s=x;p=1812;g=202;c=s", false, "x", 1812, 200, "s"},   // 202: guest
        {__LINE__, "e=7;g=0;c=", true, "", 1812, 200, ""},
        {__LINE__, "e=0;s=x;p=1;g=200;c=a;e=1", false, "x", 1, 200, "a;e=1"},
        {__LINE__, "e=0;c=a;b;g=201", false, "", 1812, 200, "a;b;g=201"},
    };
    for (auto const& r : rows) {
        e.set(r.stored);
        radius_data d;
        d.update(e);
        EXPECT_EQ(d.enabled, r.enabled) << "row " << r.line;
        EXPECT_EQ(d.server, r.server) << "row " << r.line;
        EXPECT_EQ(d.port, r.port) << "row " << r.line;
        EXPECT_EQ(d.default_group, r.group) << "row " << r.line;
        EXPECT_EQ(d.secret, r.secret) << "row " << r.line;
        // Writes the parsed settings back and reads them into a new object, so that a secret
        // containing separators must survive the round trip.
        d.finalise(e);
        radius_data again;
        again.update(e);
        EXPECT_EQ(again.secret, d.secret) << "row " << r.line;
        EXPECT_EQ(again.enabled, d.enabled) << "row " << r.line;
        EXPECT_EQ(again.server, d.server) << "row " << r.line;
    }
    radius_data d;
    d.enabled = true;
    d.server = "10.0.0.5";
    d.secret = "a;b";
    d.finalise(e);
    EXPECT_STREQ(e.peek(), "e=1;s=10.0.0.5;p=1812;g=200;c=a;b");
}

// ------------------------------------------------------------ freeradius

TEST(RadiusLogins, ThroughTheAccessControlLayerAgainstFreeradius) {
    rt::freeradius server;
    ASSERT_TRUE(server.ready()) << server.log();
    lum::configs::agent agent(fresh_base(), 3, 5000, true, false, true);
    radius_database db(agent);
    db.change([](radius_data& d) {
        d.enabled = true;
        d.server = "127.0.0.1";
        d.port = 1812;
        d.secret = rt::secret;
    });
    db.start();
    // The layer now holds a pointer to the local db, so it is detached below before db goes out of
    // scope.
    lum::acl::attach_external_database(&db);
    // the layer's own pause between asks (a second, up to 30 times): an
    // exchange on a loaded machine may take more than a moment
    lum::acl::set_retry_delay(nullptr);
    struct row {
        char const* user;
        char const* password;
        lum::acl::auth_responses answer;
        unsigned group;
    };
    row const rows[] = {
        {"radadmin", "admin-pass", accepted, 201},
        {"radprompt", "prompt-pass", accepted, 200},
        {"radplain", "plain-pass", accepted, 200},
        {"radadmin", "nope", rejected, 0},
    };
    for (auto const& r : rows) {
        lum::acl::context ctx;
        // Called once per row with no loop for busy, because the layer itself asks again until the
        // exchange has finished.
        EXPECT_EQ(lum::acl::check_password("console", "", r.user, r.password, ctx, true), r.answer)
            << r.user;
        if (r.answer == accepted) {
            EXPECT_GE(ctx.uid, 300u);
            EXPECT_EQ(ctx.groups, std::list<unsigned>{r.group}) << r.user;
        }
    }
    lum::acl::attach_external_database(nullptr);
    lum::acl::set_retry_delay(nullptr);
}

}  // namespace

// ------------------------------------------------------------ the "sec" items

namespace {

TEST(RadiusPage, ItemsReadAndChanged) {
    lum::configs::agent agent(fresh_base(), 3, 5000, true, false, true);
    radius_database db(agent);
    using qv::zel::security::sec_get;
    using qv::zel::security::sec_set;
    static std::string const long_name(60, 'h');
    struct row {
        int line;
        char const* item;
        char const* value;
        int answer;
        char const* read_back;
    };
    // The rows share one database and build on each other: a refused value (-10) must read back as
    // the one before it, as port "0" leaves 1645. The secret reads back as empty text even when
    // set.
    row const rows[] = {
        {__LINE__, "enabled", "1", 0, "1"},
        {__LINE__, "enabled", "x", 0, "0"},
        {__LINE__, "enabled", "12", 0, "1"},
        {__LINE__, "server", "  radius.lan extra", 0, "radius.lan"},
        {__LINE__, "server", "a;b<c>\"d", 0, "abcd"},
        {__LINE__, "server", long_name.c_str(), 0, nullptr},
        {__LINE__, "server-port", "1645", 0, "1645"},
        {__LINE__, "server-port", "0", -10, "1645"},
        {__LINE__, "server-port", "65536", -10, "1645"},
        {__LINE__, "server-port", "65535", 0, "65535"},
        {__LINE__, "def-group", "201", 0, "201"},
        {__LINE__, "def-group", "202", -10, "201"},
        {__LINE__, "def-group", "0", -10, "201"},
        {__LINE__, "def-group", "200", 0, "200"},
        {__LINE__, "shared-sec", "a;e=1", 0, ""},
        {__LINE__, "shared-sec", "", 0, ""},
        {__LINE__, "shared-sec", "line\nbreak", -10, ""},
        {__LINE__, "shared-sec", "cr\r", -10, ""},
        {__LINE__, "no-such-item", "1", -10, "-10"},
    };
    for (auto const& r : rows) {
        EXPECT_EQ(sec_set(db, r.item, r.value), r.answer) << "row " << r.line;
        if (r.read_back) {
            EXPECT_EQ(sec_get(db, r.item), r.read_back) << "row " << r.line;
        }
    }
    EXPECT_EQ(sec_get(db, "server").size(), 50u) << "cut to 50 characters";
    EXPECT_EQ(db.settings().secret, "a;e=1") << "the empty text and refused ones kept it";
    // The length 5 is given explicitly so that the zero byte and the x after it are part of the
    // value.
    EXPECT_EQ(sec_set(db, "shared-sec", std::string(std::string_view("nul\0x", 5))), -10);
    EXPECT_EQ(sec_set(db, "shared-sec", std::string(70, 's')), 0);
    EXPECT_EQ(db.settings().secret, std::string(50, 's'));

    // a secret with ';' cannot switch another setting once stored
    EXPECT_EQ(sec_set(db, "shared-sec", "a;e=1;g=201"), 0);
    EXPECT_EQ(sec_set(db, "enabled", "0"), 0);
    db.finalise();
    // Wipes the settings in memory, so that what is checked after update() can only come from the
    // stored text.
    db.change([](radius_data& d) { d = radius_data{}; });
    db.update();   // read back from the stored text
    EXPECT_FALSE(db.settings().enabled);
    EXPECT_EQ(db.settings().default_group, 200u);
    EXPECT_EQ(db.settings().port, 65535);
    EXPECT_EQ(db.settings().secret, "a;e=1;g=201");
}

}  // namespace
