// The login step every request passes first: per-URL access limits
// (hidden pages, Basic or Digest logins, open pages), the check of Basic
// credentials against the device's users through a small login cache,
// Digest against the stored digests with nonces the server can verify,
// a pause for clients that keep failing, and the rights the rest of the
// request sees in "AUTH_PERMS" and "AUTH_UID".
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "lum/acl/acl.h"
#include "lum/os/mutex.h"

struct websRec;
struct evp_mac_ctx_st;

namespace lum::web {

class server;
class security_asp;

enum access_types : int {
    access_hidden = 0,   // always 404
    access_basic = 1,    // a login, Basic challenge
    access_digest = 2,   // a login, Digest challenge
    access_open = 3,     // passes without credentials; offered ones are checked as Basic
};

struct access_limit {
    std::string url;                          // exact path, or a prefix ending in "/"
    lum::acl::acl const* acl = nullptr;       // not owned; null grants "rwx" to any login
    access_types type = access_basic;
};

// A keyed hash of a password (the key is random per process), so the
// cache never holds a password itself.
using password_hash = std::array<std::uint8_t, 32>;

// One entry of the login cache.
struct access_session {
    lum::acl::context context;
    password_hash password{};
    std::string client;                 // the client's address text
    unsigned long login_time = 0;       // uptime seconds at the last full check
    unsigned long password_stamp = 0;   // the user's password-change stamp then
    // The anti-forgery token of the entry: random when the entry is made,
    // kept while the same user logs in again from the same client.  Each
    // request of the login carries it in "AUTH_TOKEN".
    std::string token;
};

class request;

class security {
public:
    using clock = unsigned long (*)();

    // Seconds a cache entry gives hits after its full check.
    static constexpr unsigned long cache_seconds = 900;
    static constexpr std::size_t cache_entries = 15;
    // Seconds a Digest nonce stays valid.
    static constexpr unsigned long nonce_seconds = 300;
    // Failed logins of one client within failure_window seconds that
    // start a pause; each further pause doubles, up to pause_limit.
    static constexpr int failure_limit = 5;
    static constexpr unsigned long failure_window = 60;
    static constexpr unsigned long first_pause = 30;
    static constexpr unsigned long pause_limit = 900;
    static constexpr std::size_t tracked_clients = 64;

    security();
    ~security();
    security(security const&) = delete;
    security& operator=(security const&) = delete;

    void attach_acl(std::string const& url, lum::acl::acl const* acl, access_types type);
    void remove_acl(std::string const& url);
    // The governing limit of a path: the path itself, then each parent
    // directory with its trailing "/", up to "/"; null when none.
    access_limit const* url_has_limit(char const* path) const;
    bool has_limits() const { return !limits_.empty(); }
    void set_realm(char const* text);
    // Registers "authGet" and "authSet" (once).
    void insert(server& s);

    // The injectable uptime of the cache, nonces and pauses.
    void set_clock(clock c) { clock_ = c; }
    unsigned long now() const { return clock_(); }

    // The auth handler's body: 0 go on, 1 answered, 2 ask again later.
    int check(websRec* wp, char const* path);

    // ---- for "authSet"
    // The most recently used cache entry of the user; null when none.
    access_session const* session_of(unsigned uid) const;
    bool password_matches(access_session const& s, std::string const& password) const;
    // Drops every cache entry of the user (its password changed).
    void forget(unsigned uid);

    // ---- the Digest challenge's texts (the core's nonce and opaque)
    std::string make_nonce() const;
    std::string const& opaque() const { return opaque_; }
    enum class nonce_state { valid, stale, unknown };
    nonce_state check_nonce(char const* nonce) const;

    password_hash hash(std::string const& password) const;

    // What a state-changing page call ("authSet") must pass besides the
    // rights; none set lets every call through.
    using change_guard = std::function<bool(request const&)>;
    void set_change_guard(change_guard guard) { guard_ = std::move(guard); }
    bool change_allowed(request const& r) const { return !guard_ || guard_(r); }

private:
    struct client_failures {
        std::string client;
        int count = 0;                  // failures in the current window
        unsigned long window_start = 0;
        unsigned long paused_until = 0; // 0: not paused
        unsigned long pause = 0;        // length of the last pause
    };

    int check_digest(websRec* wp, access_limit const& limit);
    int check_basic(websRec* wp, access_limit const& limit);
    void grant(websRec* wp, access_limit const& limit, lum::acl::context const& ctx);
    int refuse(websRec* wp, access_limit const& limit, bool counted);
    bool paused(std::string const& client);
    void failed(std::string const& client);
    void succeeded(std::string const& client);
    std::string nonce_for(unsigned long issued) const;

    std::unique_ptr<security_asp> functions_;
    std::list<std::unique_ptr<access_session>> sessions_;  // most recent first
    std::list<std::unique_ptr<access_limit>> limits_;
    std::list<client_failures> failures_;                  // most recent first
    mutable lum::os::mutex lock_{false};
    clock clock_;
    std::array<std::uint8_t, 32> key_{};   // per process, for hashes and nonces
    // The keyed hash set up once with the key: each hash starts from a copy
    // (setting one up fetches the algorithms anew, a good part of a login).
    struct mac_free {
        void operator()(evp_mac_ctx_st* c) const;
    };
    std::unique_ptr<evp_mac_ctx_st, mac_free> keyed_;
    mutable lum::os::mutex keyed_lock_{false};
    std::string opaque_;
    change_guard guard_;
};

// The URL handler; its argument is the security object.
int auth_handler(websRec* wp, char* prefix, char* dir, void* arg, char* url, char* path,
                 char* query);

// "rwx" with '-' for each right of read, write, execute that ctx lacks
// under acl, and a NUL (four bytes); a null acl gives "rwx".
void make_perms_string(lum::acl::acl const* acl, lum::acl::context const& ctx, char* buffer);
// 'r' adds 4, 'w' 2, 'x' 1; other characters count nothing.
unsigned make_perms_val(char const* text);
// The Digest "response" the request must carry for user uid (from its
// stored digest); empty when a field it needs is missing.
void calc_digest(websRec* wp, unsigned uid, std::string& out);

// The security object of the open server, whose nonces the core's
// challenge carries (null while none).
void set_challenge_source(security const* s);

}  // namespace lum::web
