// The login step in front of every request: limits, Basic logins with
// the cache, Digest on the limits that ask for it, the rights the rest of
// the request sees, the pause after repeated failures, and the known
// ways around a login, each of which must fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "login_fixture.h"
#include "lum/web/security.h"
#include "support/device.h"

namespace lum::web::test {
namespace {

using lum::web::access_basic;
using lum::web::access_digest;
using lum::web::access_hidden;
using lum::web::access_open;

// A key ending in a slash governs what lies below it, and the longest match decides. "/t/page"
// matches no key but "/", so it asks for Basic, while "/t/digest/p" falls under "/t/digest/" and
// asks for Digest.
std::map<std::string, lum::web::access_types> const LIMITS = {
    {"/", access_basic},           {"/t/hidden/", access_hidden}, {"/t/config", access_hidden},
    {"/t/config/", access_digest}, {"/t/open/", access_open},     {"/t/digest/", access_digest},
};

class login : public login_server {};

// One request and the answer it must get. The line number is carried along so that a failing row
// can be found in the table.
struct login_row {
    int line;
    std::string path;
    std::string headers;
    int status;
    std::string challenge;   // "Basic", "Digest" or "" (no 401)
    std::string perms;       // "AUTH_PERMS" the page saw ("" when not reached)
    // Kept as text because the page reports it as a variable. "-1" stands for a request without a
    // user, and the value is compared just for rows that answer 200.
    std::string uid;
};

// The right password does not open a hidden path: the admin row on "/t/hidden/x" still gets 404. A
// wrong login on an open path is refused with 401, although the same path without a login answers
// 200.
TEST_F(login, one_request_each_answers_as_its_limit_says) {
    login_row const rows[] = {
        {__LINE__, "/t/hidden/x", basic("admin", "admin-pw"), 404, "", "", ""},
        {__LINE__, "/t/hidden/", "", 404, "", "", ""},
        {__LINE__, "/t/config", "", 404, "", "", ""},
        // "/t/config" governs only itself: below it "/t/config/" decides
        {__LINE__, "/t/config/nvlog.asp", "", 401, "Digest", "", ""},
        {__LINE__, "/t/page", "", 401, "Basic", "", ""},
        {__LINE__, "/t/page", basic("admin", "admin-pw"), 200, "", "rwx", "201"},
        {__LINE__, "/t/page", basic("guest", "guest-pw"), 200, "", "r--", "200"},
        {__LINE__, "/t/page", basic("admin", "wrong"), 401, "Basic", "", ""},
        {__LINE__, "/t/page", basic("nobody", "x"), 401, "Basic", "", ""},
        {__LINE__, "/t/page", basic("qvrootuser", ""), 401, "Basic", "", ""},
        {__LINE__, "/t/open/p", "", 200, "", "---", "-1"},
        {__LINE__, "/t/open/p", basic("guest", "guest-pw"), 200, "", "r--", "200"},
        {__LINE__, "/t/open/p", basic("guest", "bad"), 401, "Basic", "", ""},
        {__LINE__, "/t/digest/p", "", 401, "Digest", "", ""},
        {__LINE__, "/t/digest/p", basic("admin", ""), 401, "Digest", "", ""},
        {__LINE__, "/t/digest/p", basic("admin", "admin-pw"), 200, "", "rwx", "201"},
        // the stored digest is no password
        {__LINE__, "/t/page", basic("admin", digest("admin", "admin-pw")), 401, "Basic", "", ""},
        // rights come from the login step alone
        {__LINE__, "/t/open/p?AUTH_PERMS=rwx&AUTH_UID=201", "", 200, "", "---", "-1"},
        {__LINE__, "/t/open/p", "Auth-Perms: rwx\r\nAuth-Uid: 201\r\n", 200, "", "---", "-1"},
    };
    // The server runs once for the whole table, so failure counts and cached logins would build up
    // from row to row if the clock stood still.
    start_with(LIMITS);
    for (auto const& row : rows) {
        SCOPED_TRACE("row of line " + std::to_string(row.line));
        std::string reply = get(row.path, row.headers);
        EXPECT_EQ(status_of(reply), row.status);
        std::string challenge = header_line(reply, "WWW-Authenticate");
        // Cuts the header down to its scheme: "Basic realm=..." becomes "Basic". Without a space,
        // find gives npos and substr keeps the whole string, so an empty header stays "" and
        // matches the rows that expect no challenge.
        EXPECT_EQ(challenge.substr(0, challenge.find(' ')), row.challenge);
        // Only a 200 shows that the page ran for this row. After a 401 or 404 the probe has
        // nothing to say about it.
        if (row.status == 200) {
            EXPECT_EQ(last_probe()["var:AUTH_PERMS"], row.perms);
            EXPECT_EQ(last_probe()["var:AUTH_UID"], row.uid);
        }
        // The step is also longer than the 900 seconds after which a cached login is checked
        // again, so a row is not answered from the cache entry of an earlier one.
        uptime_ += 1000;  // no pause carries over from one row to the next
    }
}

// Full rights do not mean that somebody is logged in: the uid stays "-1". This differs from an
// open limit, where a request without a login has the rights "---".
TEST_F(login, without_limits_every_request_passes_with_every_right) {
    start_with({});
    EXPECT_EQ(status_of(get("/t/page")), 200);
    EXPECT_EQ(last_probe()["var:AUTH_PERMS"], "rwx");
    EXPECT_EQ(last_probe()["var:AUTH_UID"], "-1");
}

TEST_F(login, the_challenges_name_the_server_and_the_digest_realm) {
    // The realm is set through the callback given to start_with, and it shows in the Basic
    // challenge alone.
    start_with(LIMITS, [] { server_object()->set_realm("Tolvane Router 3000"); });
    EXPECT_EQ(header_line(get("/t/page"), "WWW-Authenticate"),
              "Basic realm=\"Tolvane Router 3000\"");
    std::string line = header_line(get("/t/digest/p"), "WWW-Authenticate");
    // The Digest realm stays REALM whatever name the server was given. The stored digest is
    // computed over the realm, so another realm in the challenge would make the right password
    // fail.
    EXPECT_EQ(challenge_param(line, "realm"), REALM);
    EXPECT_THAT(challenge_param(line, "nonce"), ::testing::MatchesRegex("[0-9a-f]{32}"));
    EXPECT_THAT(challenge_param(line, "opaque"), ::testing::MatchesRegex("[0-9a-f]{32}"));
    // Nothing has expired yet, as this request brought no nonce. "TRUE" is kept for a header whose
    // nonce was good once.
    EXPECT_EQ(challenge_param(line, "stale"), "FALSE");
}

// The cache compares keyed hashes: one value per password and object,
// however many threads ask at once, and another object's key differs.
TEST(keyed_hash, is_one_value_per_password_from_any_thread) {
    // Two objects, so that the same password can be hashed under two different keys.
    lum::web::security one, other;
    lum::web::password_hash const first = one.hash("admin-pw");
    // A real password must not give the value of a default-constructed hash, or an unset hash
    // could compare equal to it.
    EXPECT_NE(first, lum::web::password_hash{});
    EXPECT_NE(one.hash("admin-px"), first);
    EXPECT_NE(other.hash("admin-pw"), first);
    std::vector<std::thread> threads;
    // Atomic because four threads add to it at the same time.
    std::atomic<int> same{0};
    constexpr int per_thread = 200;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < per_thread; ++i)
                same += one.hash("admin-pw") == first ? 1 : 0;
        });
    // The threads use first, one and same by reference, so they have to end before the total is
    // read and before these locals go.
    for (auto& t : threads)
        t.join();
    // 4 threads with 200 hashes each: 800 matches, and a single differing hash would leave the sum
    // short.
    EXPECT_EQ(same.load(), 4 * per_thread);
}

// checks() counts the password checks that really took place, so a login answered from the cache
// leaves it unchanged. The steps below move the clock to both sides of the 900 second border.
TEST_F(login, the_cache_spares_the_check_for_899_seconds_per_user_and_client) {
    start_with(LIMITS);
    std::string const admin = basic("admin", "admin-pw");
    EXPECT_EQ(status_of(get("/t/page", admin)), 200);
    EXPECT_EQ(checks(), 1);
    // Second 899 after the check is the last one at which the entry still hits.
    uptime_ += 899;
    EXPECT_EQ(status_of(get("/t/page", admin)), 200);
    EXPECT_EQ(checks(), 1);  // a hit does not renew the entry
    // Now 900 seconds have passed since the check but only one since the last hit. Had that hit
    // renewed the entry, the next request would be a hit too and the count would stay at 1.
    uptime_ += 1;
    EXPECT_EQ(status_of(get("/t/page", admin)), 200);
    EXPECT_EQ(checks(), 2);
    EXPECT_EQ(status_of(get("/t/page", admin)), 200);
    EXPECT_EQ(checks(), 2);  // the refreshed entry hits again

    // another client has an entry of its own
    EXPECT_EQ(status_of(get_from("127.0.0.2", "/t/page", admin)), 200);
    // User and password are the same as before, so it is the client's address that makes this a
    // new check.
    EXPECT_EQ(checks(), 3);
    EXPECT_EQ(status_of(get_from("127.0.0.2", "/t/page", admin)), 200);
    EXPECT_EQ(checks(), 3);
    // another password never hits the entry
    EXPECT_EQ(status_of(get("/t/page", basic("admin", "admin-pwX"))), 401);
    // The wrong password is refused by a check of its own and not by comparison with the cached
    // hash alone, hence the fourth check.
    EXPECT_EQ(checks(), 4);
}

TEST_F(login, each_cache_entry_has_its_own_token_kept_while_the_same_login_comes_back) {
    start_with(LIMITS);
    std::string const admin = basic("admin", "admin-pw");
    // Logs in from the given address and returns the token the page saw. The status is tested
    // first, because the probe speaks for this request only if the page was reached.
    auto token_after = [&](std::string const& client, std::string const& headers) {
        EXPECT_EQ(status_of(get_from(client, "/t/page", headers)), 200);
        return last_probe()["var:AUTH_TOKEN"];
    };
    std::string const first = token_after("127.0.0.1", admin);
    EXPECT_THAT(first, ::testing::MatchesRegex("[0-9a-f]{32}"));
    EXPECT_EQ(token_after("127.0.0.1", admin), first);   // a hit
    // At 900 seconds the entry is too old to hit, so the password is checked a second time.
    uptime_ += 900;
    EXPECT_EQ(token_after("127.0.0.1", admin), first);   // the refresh keeps it
    // Two checks but one token so far: an expired entry that the same login refreshes is not
    // treated as a new one.
    EXPECT_EQ(checks(), 2);
    std::string const other_client = token_after("127.0.0.2", admin);
    std::string const other_user = token_after("127.0.0.1", basic("guest", "guest-pw"));
    // The three entries differ in client or user, so no two of them may share a token.
    EXPECT_NE(other_client, first);
    EXPECT_NE(other_user, first);
    EXPECT_NE(other_user, other_client);
    // a refused login ends the entry: the next login gets a new token
    EXPECT_EQ(status_of(get("/t/page", basic("admin", "wrong"))), 401);
    std::string const again = token_after("127.0.0.1", admin);
    // The clock has not moved since the last good login, so it is the refusal and not age that
    // ended the entry.
    EXPECT_NE(again, first);
    // no form field or header gives a request a token
    EXPECT_EQ(status_of(get("/t/open/p?AUTH_TOKEN=" + first)), 200);
    // On an open limit without a login the variable is not set at all, even though the form field
    // carries a token that had been valid.
    EXPECT_EQ(last_probe().count("var:AUTH_TOKEN"), 0u);
}

// The cache has room for 15 pairs of user and client. All requests come from one address and the
// clock stands still, so entries can go for lack of room but not for age.
TEST_F(login, the_sixteenth_pair_takes_the_least_recently_used_entry) {
    start_with(LIMITS);
    // Fills the cache in the order u1 to u15, which leaves u1 as the least recently used.
    for (int i = 1; i <= 15; ++i) {
        std::string name = "u" + std::to_string(i);
        ASSERT_EQ(status_of(get("/t/page", basic(name, "pw-" + name))), 200);
    }
    ASSERT_EQ(checks(), 15);
    // u1 used again: now u2 is the least recently used
    ASSERT_EQ(status_of(get("/t/page", basic("u1", "pw-u1"))), 200);
    ASSERT_EQ(checks(), 15);
    // With 15 entries taken, u16 needs the place of another, and after the hit of u1 that is u2's.
    ASSERT_EQ(status_of(get("/t/page", basic("u16", "pw-u16"))), 200);
    EXPECT_EQ(checks(), 16);
    EXPECT_EQ(status_of(get("/t/page", basic("u1", "pw-u1"))), 200);
    EXPECT_EQ(checks(), 16);
    EXPECT_EQ(status_of(get("/t/page", basic("u3", "pw-u3"))), 200);
    EXPECT_EQ(checks(), 16);
    // u2 has to be asked last. Its miss takes an entry in turn, by then that of u4, and asking
    // earlier would disturb the entries of u1 or u3 that are looked at above.
    EXPECT_EQ(status_of(get("/t/page", basic("u2", "pw-u2"))), 200);
    EXPECT_EQ(checks(), 17);
}

TEST_F(login, a_refused_login_drops_the_stale_entry) {
    unsigned uid = 0;
    // A user made for this test, since its password is invalidated below and the shared accounts
    // must stay usable. The call also fills in the uid.
    std::string name = fresh_user("first-pw", true, &uid);
    start_with(LIMITS);
    ASSERT_EQ(status_of(get("/t/page", basic(name, "first-pw"))), 200);
    lum::acl::context ctx;
    ASSERT_TRUE(lum::acl::initialise_context(uid, ctx));
    // Changes the account behind the server's back, while the cache still holds a login that is
    // far from 900 seconds old.
    ASSERT_TRUE(lum::acl::invalidate_password(uid, nullptr));
    // the stamp moved: no hit, and the check refuses
    EXPECT_EQ(status_of(get("/t/page", basic(name, "first-pw"))), 401);
    // The entry has to be gone and not merely passed over, or session_of would still hand out the
    // session of a login that no longer holds.
    EXPECT_EQ(server_object()->get_security().session_of(uid), nullptr);
}

// An outside database that is busy first, then accepts.
class slow_database : public lum::acl::external_database {
public:
    // Answers busy to the first question whatever the login is, and judges the name and password
    // from the second on. The context is filled only on acceptance.
    lum::acl::auth_responses check_password(std::string& user, std::string& password,
                                            lum::acl::context& ctx) override {
        ++asked;
        if (asked == 1)
            return lum::acl::busy;
        if (user != "remote" || password != "remote-pw")
            return lum::acl::rejected;
        // The same uid as admin in the table of the first test, which is why the page sees the
        // rights "rwx".
        ctx.uid = 201;
        ctx.groups = {201};
        ctx.name = user;
        return lum::acl::accepted;
    }
    // Counts the questions, the busy one included. Atomic, so the test can read it while the
    // server is running.
    std::atomic<int> asked{0};
};

TEST_F(login, a_busy_database_is_asked_again_until_it_accepts) {
    slow_database db;
    lum::acl::attach_external_database(&db);
    start_with(LIMITS);
    std::string reply = get("/t/page", basic("remote", "remote-pw"));
    EXPECT_EQ(status_of(reply), 200);
    // One request made both questions: busy is neither a refusal nor something the client gets to
    // see.
    EXPECT_EQ(db.asked, 2);
    EXPECT_EQ(last_probe()["var:AUTH_PERMS"], "rwx");
    EXPECT_EQ(status_of(get("/t/page", basic("remote", "remote-pw"))), 200);
    EXPECT_EQ(db.asked, 2);  // cached
    // The server is stopped while db, a local of this test, still exists.
    stop();
}

// The clock stands still during the failures, so they all fall into one window, and the pause is
// left by moving the clock alone.
TEST_F(login, repeated_failures_pause_the_client_and_the_pause_ends) {
    start_with(LIMITS);
    for (int i = 0; i < lum::web::security::failure_limit; ++i)
        ASSERT_EQ(status_of(get("/t/page", basic("admin", "guess" + std::to_string(i)))), 401);
    // Taken after the failures, so that what follows can be counted against it.
    int before = checks();
    // paused: even the right password is not checked
    EXPECT_EQ(status_of(get("/t/page", basic("admin", "admin-pw"))), 401);
    // The answer is the same 401 as for a wrong password. Only the unchanged count shows that the
    // password was not looked at.
    EXPECT_EQ(checks(), before);
    // another client is not paused
    EXPECT_EQ(status_of(get_from("127.0.0.3", "/t/page", basic("admin", "admin-pw"))), 200);
    // The pause is over once exactly first_pause seconds have passed, without a second more.
    uptime_ += lum::web::security::first_pause;
    EXPECT_EQ(status_of(get("/t/page", basic("admin", "admin-pw"))), 200);
    // Two checks since the count was taken: one for the other client and one for the login after
    // the pause. The login during the pause added none.
    EXPECT_EQ(checks(), before + 2);
}

TEST_F(login, failures_spread_beyond_the_window_start_no_pause) {
    start_with(LIMITS);
    // Three times the limit in total, to show that the number of failures alone does not start a
    // pause.
    for (int i = 0; i < 3 * lum::web::security::failure_limit; ++i) {
        ASSERT_EQ(status_of(get("/t/page", basic("admin", "bad"))), 401);
        // From the first to the last of failure_limit failures there are failure_limit - 1 steps.
        // With an even division they add up to the whole window, so the oldest has left it when
        // the newest arrives.
        uptime_ += lum::web::security::failure_window / (lum::web::security::failure_limit - 1);
    }
    EXPECT_EQ(status_of(get("/t/page", basic("admin", "admin-pw"))), 200);
}

// ---------------------------------------------------------------- Digest

TEST_F(login, digest_logs_in_on_a_digest_limit) {
    start_with(LIMITS);
    // The whole reply is kept, since digest_header takes the nonce and the other challenge fields
    // out of it.
    std::string challenge = get("/t/digest/p");
    std::string reply = get("/t/digest/p", digest_header(challenge, "admin", "admin-pw", "/t/digest/p"));
    EXPECT_EQ(status_of(reply), 200);
    EXPECT_EQ(last_probe()["var:AUTH_PERMS"], "rwx");
    EXPECT_EQ(last_probe()["var:AUTH_UID"], "201");
    // the same header again within the nonce's life still works
    EXPECT_EQ(status_of(get("/t/digest/p", digest_header(challenge, "admin", "admin-pw", "/t/digest/p"))), 200);
}

struct digest_row {
    int line;
    std::string header;
};

TEST_F(login, digest_headers_with_a_field_missing_or_a_bad_user_are_refused) {
    start_with(LIMITS);
    std::string line = header_line(get("/t/digest/p"), "WWW-Authenticate");
    std::string nonce = challenge_param(line, "nonce"), opaque = challenge_param(line, "opaque");
    // Builds a header from fixed parts and the given fields. A row drops a field simply by not
    // naming it in the second argument.
    auto header = [&](std::string const& user, std::string const& fields) {
        return "Authorization: Digest username=\"" + user + "\", realm=\"QV-Kestra\", " + fields +
               ", response=\"0123\", opaque=\"" + opaque + "\"\r\n";
    };
    std::string const n = "nonce=\"" + nonce + "\"";
    // The first four rows leave out uri, nonce, nc and cnonce in turn. The last one has these
    // fields but names a user that does not exist.
    digest_row const rows[] = {
        {__LINE__, header("admin", n + ", qop=auth, nc=00000001, cnonce=\"c\"")},  // no uri
        {__LINE__, header("admin", "uri=\"/t/digest/p\", qop=auth, nc=00000001, cnonce=\"c\"")},
        {__LINE__, header("admin", n + ", uri=\"/t/digest/p\", qop=auth, cnonce=\"c\"")},
        {__LINE__, header("admin", n + ", uri=\"/t/digest/p\", qop=auth, nc=00000001")},
        {__LINE__, header("nobody", n + ", uri=\"/t/digest/p\", qop=auth, nc=00000001, cnonce=\"c\"")},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE("row of line " + std::to_string(row.line));
        std::string reply = get("/t/digest/p", row.header);
        EXPECT_EQ(status_of(reply), 401);
        // The refusal must carry a new Digest challenge, or a client would have no nonce for its
        // next attempt.
        EXPECT_EQ(header_line(reply, "WWW-Authenticate").substr(0, 6), "Digest");
        uptime_ += 1000;
        line = header_line(get("/t/digest/p"), "WWW-Authenticate");
        nonce = challenge_param(line, "nonce");
    }
}

TEST_F(login, known_ways_around_the_login_fail) {
    start_with(LIMITS);
    // What the server stores for admin. It is enough to compute a Digest response without knowing
    // the password, so a limit that asks for Basic must not take a Digest header.
    std::string const stored = digest("admin", "admin-pw");
    // a Digest header from the stored HA1 on a Basic limit
    std::string challenge = get("/t/digest/p");
    std::string reply = get("/t/page", digest_header(challenge, "admin", "", "/t/page", stored));
    EXPECT_EQ(status_of(reply), 401);
    EXPECT_EQ(header_line(reply, "WWW-Authenticate").substr(0, 5), "Basic");
    // a nonce never issued
    std::string forged = challenge;
    std::string nonce = challenge_param(header_line(challenge, "WWW-Authenticate"), "nonce");
    std::string other = nonce;
    // Changes just the last of the 32 digits, so the nonce keeps its form and differs from the one
    // issued.
    other[31] = other[31] == '0' ? '1' : '0';
    size_t at = forged.find(nonce);
    // The nonce is replaced in the challenge before the header is built. The response then fits
    // the altered nonce, and the refusal can only come from the nonce itself.
    forged.replace(at, nonce.size(), other);
    EXPECT_EQ(status_of(get("/t/digest/p", digest_header(forged, "admin", "admin-pw", "/t/digest/p"))),
              401);
    // a header made for another uri
    std::string moved = digest_header(challenge, "admin", "admin-pw", "/t/digest/p");
    // The header is untouched and right for "/t/digest/p", but its uri does not match the path
    // requested.
    EXPECT_EQ(status_of(get("/t/digest/q", moved)), 401);
    std::string changed = moved;
    // 17 is the length of uri="/t/digest/p" with its quotes. The uri now matches the request, but
    // the response was computed over the old one and no longer fits.
    changed.replace(changed.find("uri=\"/t/digest/p\""), 17, "uri=\"/t/digest/q\"");
    EXPECT_EQ(status_of(get("/t/digest/q", changed)), 401);
    // an expired nonce: refused with stale="TRUE"
    uptime_ += lum::web::security::nonce_seconds;
    reply = get("/t/digest/p", digest_header(challenge, "admin", "admin-pw", "/t/digest/p"));
    EXPECT_EQ(status_of(reply), 401);
    // A stale mark tells the client that its login may be right and a new nonce is enough, so a
    // browser need not ask the user again.
    EXPECT_EQ(challenge_param(header_line(reply, "WWW-Authenticate"), "stale"), "TRUE");
    // the fresh challenge works
    EXPECT_EQ(status_of(get("/t/digest/p", digest_header(reply, "admin", "admin-pw", "/t/digest/p"))),
              200);
}

TEST_F(login, curl_digest_logs_in_on_a_digest_limit_and_not_on_a_basic_one) {
    start_with(LIMITS);
    // The body is thrown away and -w prints the final status, so the output is nothing but the
    // code. The first 401 of the Digest exchange does not show up in it.
    std::string out = curl("--digest -u admin:admin-pw -w '%{http_code}' -o /dev/null " +
                           url("/t/digest/p"));
    EXPECT_EQ(out, "200");
    // Limited to Digest, curl has no answer to a Basic challenge, so the 401 stands.
    out = curl("--digest -u admin:admin-pw -w '%{http_code}' -o /dev/null " + url("/t/page"));
    EXPECT_EQ(out, "401");
    out = curl("--basic -u admin:admin-pw -w '%{http_code}' -o /dev/null " + url("/t/page"));
    EXPECT_EQ(out, "200");
}

// ---------------------------------------------------------------- traversal

TEST_F(login, limits_hold_for_every_spelling_of_a_path) {
    // The files exist and hold a text of their own, so a spelling that got past the limits would
    // show it in the reply.
    write_file(root_ + "/header.asp", "HEADER-FILE\n");
    ::mkdir((root_ + "/logs").c_str(), 0755);
    write_file(root_ + "/logs/a", "LOG-FILE\n");
    start_with({{"/header.asp", access_hidden}, {"/logs/", access_hidden}});
    // Dot segments, doubled slashes, backslashes and percent codes: %2e is a dot, %2f a slash, %6c
    // the letter l and %00 a zero byte. A limit compared with the raw text would miss several of
    // these.
    char const* paths[] = {"/header.asp",       "/x/../header.asp", "//header.asp",
                           "/./header.asp",     "/%2e%2e/header.asp", "/header.asp/",
                           "/header.asp%00",    "/%2fheader.asp",   "/logs",
                           "/logs/../logs/a",   "/logs%2fa",        "/logs/a",
                           "/%6cogs/a",         "/logs//a",         "\\logs\\a"};
    for (char const* path : paths) {
        SCOPED_TRACE(path);
        std::string reply = get(path);
        int status = status_of(reply);
        // Both answers will do: 404 is what a hidden path gives, and 400 turns a malformed path
        // away.
        EXPECT_TRUE(status == 404 || status == 400) << status;
        EXPECT_EQ(reply.find("HEADER-FILE"), std::string::npos);
        EXPECT_EQ(reply.find("LOG-FILE"), std::string::npos);
    }
}

}  // namespace
}  // namespace lum::web::test
