/*
 * Decides for each request whether its path may be served: check finds the governing limit, then
 * lets the request pass, answers it, or hands its credentials to the Basic or Digest check. An
 * accepted login goes through grant, which leaves the rights in request variables for page code; a
 * refused one goes through refuse, which answers 401 and may count a failure against the client's
 * address. Cached Basic logins and Digest nonces both depend on a random key made per object, so
 * neither outlives it. The webs functions at the end supply the core's challenge texts.
 */
#include "lum/web/security.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/hmac.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lum/acl/users.h"
#include "lum/md5/md5.h"
#include "lum/os/delay.h"
#include "lum/web/security_asp.h"
#include "lum/web/server.h"
#include "webs/webs.h"

namespace lum::web {
namespace {

constexpr char const* PAGE_NOT_FOUND = "Page Not Found";
constexpr char const* NEEDS_USER_ID = "Access to this document requires a User ID";
constexpr char const* ACCESS_DENIED = "Access Denied\nInvalid username / password";
constexpr char const* SERVICE = "web";
constexpr char const* NO_UID = "-1";
constexpr char const* NO_RIGHTS = "---";
constexpr int NONCE_TIME_DIGITS = 8;            // issue time, hex
constexpr int NONCE_MAC_DIGITS = 24;            // keyed hash, hex
constexpr int HEX_DIGEST = 33;                  // 32 digits and a NUL
constexpr std::size_t TOKEN_BYTES = 16;          // of an anti-forgery token

// Not owned. The core's callbacks take no object, so they reach the nonces and the opaque text
// through this pointer; while it is null they give empty texts.
security const* challengeSource = nullptr;

void fillRandom(std::uint8_t* out, std::size_t size) {
    while (size > 0) {
        // The call may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on until the buffer is full.
        ssize_t n = getrandom(out, size, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::abort();  // no secrets without randomness
        }
        out += n;
        size -= static_cast<std::size_t>(n);
    }
}

std::string hex(std::uint8_t const* bytes, std::size_t size) {
    static char const digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

std::string md5Hex(std::string const& text) {
    lum::md5::sum s;
    s.append(text.data(), static_cast<int>(text.size()));
    char out[HEX_DIGEST];
    s.finish(out, sizeof out);
    return out;
}

bool present(char const* text) { return text && *text; }

// The comparison takes the same time wherever the texts differ, so a reply's timing does not tell
// how many leading characters were right. b must not be null; the callers test that first.
bool equalTexts(std::string const& a, char const* b) {
    std::size_t n = std::strlen(b);
    return a.size() == n && CRYPTO_memcmp(a.data(), b, n) == 0;
}

}  // namespace

// ---------------------------------------------------------------- rights

void make_perms_string(lum::acl::acl const* acl, lum::acl::context const& ctx, char* buffer) {
    // The order of bits must follow that of letters, since one index serves both.
    lum::acl::permissions const bits[] = {lum::acl::perm_read, lum::acl::perm_write,
                                          lum::acl::perm_execute};
    char const letters[] = "rwx";
    for (int i = 0; i < 3; ++i)
        buffer[i] = !acl || acl->access_allowed(ctx, bits[i]) ? letters[i] : '-';
    buffer[3] = '\0';
}

// Bits are or-ed, so a repeated letter counts once: "rrw" gives 6, as "rw-" does. A null text
// gives 0.
unsigned make_perms_val(char const* text) {
    unsigned bits = 0;
    for (; text && *text; ++text) {
        if (*text == 'r')
            bits |= lum::acl::perm_read;
        else if (*text == 'w')
            bits |= lum::acl::perm_write;
        else if (*text == 'x')
            bits |= lum::acl::perm_execute;
    }
    return bits;
}

void calc_digest(websRec* wp, unsigned uid, std::string& out) {
    // An empty out is the sign of failure, which check_digest tests for, so it is cleared before
    // the first early return.
    out.clear();
    std::string ha1;
    if (!lum::acl::get_password(uid, ha1) || ha1.empty() || !present(wp->uri))
        return;
    // This half binds the response to the method and the target: a response computed for a GET
    // does not fit a POST to the same uri.
    std::string ha2 = md5Hex(std::string(websGetVar(wp, "REQUEST_METHOD", "")) + ":" + wp->uri);
    // With a qop the client's counter and own nonce enter the hash, so both must be there; without
    // one the older, shorter form is computed.
    if (present(wp->qop)) {
        if (!present(wp->nonce) || !present(wp->nc) || !present(wp->cnonce))
            return;
        out = md5Hex(ha1 + ":" + wp->nonce + ":" + wp->nc + ":" + wp->cnonce + ":" + wp->qop +
                     ":" + ha2);
    } else {
        if (!present(wp->nonce))
            return;
        out = md5Hex(ha1 + ":" + wp->nonce + ":" + ha2);
    }
}

// ---------------------------------------------------------------- the object

void security::mac_free::operator()(evp_mac_ctx_st* c) const { EVP_MAC_CTX_free(c); }

// The key must be filled before the keyed hash is set up with it. If any step of that setup fails,
// keyed_ stays empty and hash falls back to the one-shot HMAC.
security::security() : clock_(&lum::os::uptime) {
    fillRandom(key_.data(), key_.size());
    if (EVP_MAC* mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr)) {
        keyed_.reset(EVP_MAC_CTX_new(mac));
        EVP_MAC_free(mac);
        // A writable array, because the parameter constructor takes a non-const pointer; the
        // length 0 given with it makes the library measure the text itself.
        char digest[] = OSSL_DIGEST_NAME_SHA2_256;
        OSSL_PARAM const params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_end()};
        if (keyed_ && !EVP_MAC_init(keyed_.get(), key_.data(), key_.size(), params))
            keyed_.reset();
    }
    std::uint8_t token[16];
    fillRandom(token, sizeof token);
    // 16 random bytes become 32 hex digits, fixed for the life of the object, which check_digest
    // expects back unchanged.
    opaque_ = hex(token, sizeof token);
}

// Defined here because destroying functions_ needs the full type of security_asp, which the header
// only declares.
security::~security() {
    // Another object may have become the source since; only the one still registered takes itself
    // out, so the callbacks are not left with a dangling pointer.
    if (challengeSource == this)
        challengeSource = nullptr;
    OPENSSL_cleanse(key_.data(), key_.size());
}

void security::attach_acl(std::string const& url, lum::acl::acl const* acl, access_types type) {
    lum::os::mutex_guard held(lock_);
    // A URL already listed is updated in place, so the list holds one limit per URL; remove_acl
    // counts on that and stops at the first match.
    for (auto& limit : limits_) {
        if (limit->url == url) {
            limit->acl = acl;
            return;
        }
    }
    auto limit = std::make_unique<access_limit>();
    limit->url = url;
    limit->acl = acl;
    limit->type = type;
    limits_.push_back(std::move(limit));
}

void security::remove_acl(std::string const& url) {
    lum::os::mutex_guard held(lock_);
    for (auto it = limits_.begin(); it != limits_.end(); ++it) {
        if ((*it)->url == url) {
            limits_.erase(it);
            return;
        }
    }
}

// The search goes from the most specific name to the root, and the first hit wins. For "/a/b.asp"
// the names tried are "/a/b.asp", "/a/b.asp/", "/a/", "/a", "/" and the empty text. The result
// points into limits_ and is good until that limit is removed.
access_limit const* security::url_has_limit(char const* path) const {
    std::string text = path ? path : "";
    auto separator = [](char c) { return c == '/' || c == '\\'; };
    auto find = [this](std::string const& url) -> access_limit const* {
        for (auto const& limit : limits_)
            if (limit->url == url)
                return limit.get();
        return nullptr;
    };
    if (access_limit const* exact = find(text))
        return exact;
    // a directory named without its trailing "/" is that directory
    if (!text.empty() && !separator(text.back()))
        if (access_limit const* directory = find(text + "/"))
            return directory;
    while (!text.empty()) {
        // "/page.asp/" names the page itself
        bool trailing = separator(text.back());
        // Runs of separators are dropped together, so "/a//b" still reaches the limit of "/a".
        while (!text.empty() && separator(text.back()))
            text.pop_back();
        if (trailing)
            if (access_limit const* limit = find(text))
                return limit;
        // Cuts the last name but keeps the separator before it, which gives the parent in its
        // directory form. Each round shortens the text, so the loop ends.
        while (!text.empty() && !separator(text.back()))
            text.pop_back();
        if (access_limit const* limit = find(text))
            return limit;
    }
    return nullptr;
}

void security::set_realm(char const* text) { websSetRealm(text); }

void security::insert(server& s) {
    // The function object is built on the first call and used again later, so it stays bound to
    // the server of that first call.
    if (!functions_)
        functions_ = std::make_unique<security_asp>(s, *this);
    functions_->insert(s);
}

password_hash security::hash(std::string const& password) const {
    password_hash out{};
    std::unique_ptr<evp_mac_ctx_st, mac_free> copy;
    if (keyed_) {
        // The lock covers only the copying of the shared context; the hashing itself runs on the
        // private copy, outside the lock.
        lum::os::mutex_guard held(keyed_lock_);
        copy.reset(EVP_MAC_CTX_dup(keyed_.get()));
    }
    std::size_t size = 0;
    if (copy && EVP_MAC_update(copy.get(), reinterpret_cast<unsigned char const*>(password.data()),
                               password.size()) &&
        EVP_MAC_final(copy.get(), out.data(), &size, out.size()) && size == out.size())
        return out;
    unsigned int length = static_cast<unsigned int>(out.size());
    // Same key and same algorithm as above, so the result is identical and entries cached by
    // either way stay comparable.
    HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
         reinterpret_cast<unsigned char const*>(password.data()), password.size(), out.data(),
         &length);
    return out;
}

bool security::password_matches(access_session const& s, std::string const& password) const {
    // The password is compared through its keyed hash because the cache entry holds nothing else
    // of it.
    password_hash h = hash(password);
    return CRYPTO_memcmp(h.data(), s.password.data(), h.size()) == 0;
}

// One user can have several entries, one per client address; the list is kept most recent first,
// so the first match is the latest used.
access_session const* security::session_of(unsigned uid) const {
    for (auto const& s : sessions_)
        if (s->context.uid == uid)
            return s.get();
    return nullptr;
}

void security::forget(unsigned uid) {
    sessions_.remove_if([uid](auto const& s) { return s->context.uid == uid; });
}

// ---------------------------------------------------------------- nonces

// The issue time in hex, then a keyed hash of it and the opaque token:
// only this process can make one, and it carries its own age.
std::string security::nonce_for(unsigned long issued) const {
    char time[NONCE_TIME_DIGITS + 1];
    // The time is cut to 32 bits so that it fits the eight digits; check_nonce cuts the current
    // time in the same way before it compares.
    std::snprintf(time, sizeof time, "%08lx", issued & 0xFFFFFFFFul);
    std::string message = std::string(time) + ":" + opaque_;
    std::uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned int size = sizeof mac;
    HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
         reinterpret_cast<unsigned char const*>(message.data()), message.size(), mac, &size);
    // Half as many bytes as digits: 12 bytes of the hash give 24 digits, and with the 8 of the
    // time the nonce has 32.
    return std::string(time) + hex(mac, NONCE_MAC_DIGITS / 2);
}

std::string security::make_nonce() const { return nonce_for(now()); }

security::nonce_state security::check_nonce(char const* nonce) const {
    if (!nonce || std::strlen(nonce) != NONCE_TIME_DIGITS + NONCE_MAC_DIGITS)
        return nonce_state::unknown;
    char time[NONCE_TIME_DIGITS + 1] = {};
    std::memcpy(time, nonce, NONCE_TIME_DIGITS);
    char* end = nullptr;
    unsigned long issued = std::strtoul(time, &end, 16);
    if (*end != '\0')
        return nonce_state::unknown;
    // The nonce is built again from the parsed time and compared as a whole. This also refuses
    // other spellings of the same number, such as capital digits or a sign, which strtoul would
    // accept.
    if (!equalTexts(nonce_for(issued), nonce))
        return nonce_state::unknown;
    unsigned long t = now() & 0xFFFFFFFFul;
    // A nonce issued at 1000 is valid up to 1299 and stale from 1300. A time ahead of the clock
    // counts as stale as well, which also keeps the unsigned subtraction from wrapping.
    if (issued > t || t - issued >= nonce_seconds)
        return nonce_state::stale;
    return nonce_state::valid;
}

void set_challenge_source(security const* s) { challengeSource = s; }

// ---------------------------------------------------------------- failed logins

bool security::paused(std::string const& client) {
    for (auto& f : failures_) {
        if (f.client != client)
            continue;
        if (f.paused_until == 0)
            return false;
        if (now() < f.paused_until)
            return true;
        f.paused_until = 0;  // the pause is over: a fresh window
        f.count = 0;
        return false;
    }
    return false;
}

void security::failed(std::string const& client) {
    auto it = failures_.begin();
    while (it != failures_.end() && it->client != client)
        ++it;
    if (it == failures_.end()) {
        // The list is ordered by latest failure, so a full one drops the client that has gone
        // longest without failing.
        if (failures_.size() >= tracked_clients)
            failures_.pop_back();
        failures_.push_front(client_failures{client});
        it = failures_.begin();
    } else if (it != failures_.begin()) {
        failures_.splice(failures_.begin(), failures_, it);
    }
    unsigned long t = now();
    // The window starts at its first failure and does not slide: with failures at 100 and 159 both
    // count, while one at 160 starts anew with a count of 1.
    if (it->count == 0 || t - it->window_start >= failure_window) {
        it->count = 0;
        it->window_start = t;
    }
    if (++it->count >= failure_limit) {
        // Pauses run 30, 60, 120, 240, 480 and then 900 seconds, where doubling 480 would give
        // 960. The count goes back to 0, so after the pause five more failures are needed for the
        // next.
        it->pause = it->pause == 0 ? first_pause : std::min(it->pause * 2, pause_limit);
        it->paused_until = t + it->pause;
        it->count = 0;
    }
}

void security::succeeded(std::string const& client) {
    // Removes the whole record, so a later pause of this client starts at 30 seconds again.
    failures_.remove_if([&](client_failures const& f) { return f.client == client; });
}

// ---------------------------------------------------------------- the check

void security::grant(websRec* wp, access_limit const& limit, lum::acl::context const& ctx) {
    // Three letters and the NUL that make_perms_string writes.
    char perms[4];
    make_perms_string(limit.acl, ctx, perms);
    websSetVar(wp, "AUTH_PERMS", perms);
    websSetVar(wp, "AUTH_UID", std::to_string(ctx.uid).c_str());
}

// A 401 with the challenge the limit asks for: Digest only on Digest
// limits, whatever scheme the client tried.
int security::refuse(websRec* wp, access_limit const& limit, bool counted) {
    if (limit.type == access_digest)
        wp->flags |= WEBS_FLAG_DIGEST;
    else
        wp->flags &= ~WEBS_FLAG_DIGEST;
    // Not counted are a stale nonce, an empty Basic password and a try during a pause; counting
    // the last would let a client that keeps asking lengthen its own pause.
    if (counted)
        failed(wp->peerAddr);
    websError(wp, 401, "%s", ACCESS_DENIED);
    return 1;
}

int security::check_digest(websRec* wp, access_limit const& limit) {
    // The nonce comes first: a browser holding an expired one may well know the password, so that
    // case must neither count as a failure nor go on to the lookup.
    switch (check_nonce(wp->nonce)) {
    case nonce_state::unknown:
        return refuse(wp, limit, true);
    case nonce_state::stale:
        wp->flags |= WEBS_FLAG_STALE;  // the client retries with a fresh nonce
        return refuse(wp, limit, false);
    case nonce_state::valid:
        break;
    }
    // The header must be this request's: its opaque ours, its uri the
    // request's own target.
    if (!present(wp->opaque) || !equalTexts(opaque_, wp->opaque) || !present(wp->uri) ||
        !wp->url || std::strcmp(wp->uri, wp->url) != 0)
        return refuse(wp, limit, true);
    unsigned uid = lum::acl::find_username(wp->user);
    std::string expected;
    // An unknown user leaves expected empty and is refused below exactly like a wrong password, so
    // the answer does not tell which of the two it was.
    if (uid != lum::acl::no_id)
        calc_digest(wp, uid, expected);
    if (expected.empty() || !present(wp->digestResponse) ||
        !equalTexts(expected, wp->digestResponse))
        return refuse(wp, limit, true);
    lum::acl::context ctx;
    if (!lum::acl::initialise_context(uid, ctx))
        return refuse(wp, limit, true);
    succeeded(wp->peerAddr);
    grant(wp, limit, ctx);
    return 0;
}

int security::check_basic(websRec* wp, access_limit const& limit) {
    std::string const user = wp->user;
    std::string const client = wp->peerAddr;
    std::string password = wp->password;
    // Hashed up front, because the plain copy is wiped before the cache entry is written.
    password_hash given = hash(password);

    auto found = sessions_.end();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        // An entry belongs to a user and an address together; the same user from another client
        // makes a full login of its own.
        if ((*it)->context.name == user && (*it)->client == client) {
            found = it;
            break;
        }
    }
    if (found != sessions_.end()) {
        access_session& s = **found;
        unsigned long t = now();
        // A hit needs an age below 900 seconds, the same password and no password change since.
        // login_time is not renewed by hits, so a login at 1000 is checked in full again from 1900
        // on, however busy it is. The first test keeps the subtraction from wrapping.
        if (t >= s.login_time && t - s.login_time < cache_seconds &&
            CRYPTO_memcmp(s.password.data(), given.data(), given.size()) == 0 &&
            s.password_stamp == lum::acl::get_last_time_password_changed(s.context.uid)) {
            if (found != sessions_.begin())
                sessions_.splice(sessions_.begin(), sessions_, found);
            grant(wp, limit, s.context);
            websSetVar(wp, "AUTH_TOKEN", s.token.c_str());
            OPENSSL_cleanse(password.data(), password.size());
            return 0;
        }
    }

    lum::acl::context ctx;
    auto answer = lum::acl::check_password(SERVICE, client, user, password, ctx, false);
    OPENSSL_cleanse(password.data(), password.size());
    // No verdict yet: the cache entry stays, no failure is counted, and 2 makes the caller ask
    // again later.
    if (answer == lum::acl::busy)
        return 2;
    if (answer != lum::acl::accepted) {
        if (found != sessions_.end())
            sessions_.erase(found);  // a stale entry never outlives a refusal
        return refuse(wp, limit, true);
    }
    succeeded(client);
    grant(wp, limit, ctx);

    std::unique_ptr<access_session> entry;
    // The same user from the same client keeps the entry and with it the token, so forms in pages
    // loaded before the recheck can still be sent.
    if (found != sessions_.end()) {
        entry = std::move(*found);
        sessions_.erase(found);
    } else {
        if (sessions_.size() < cache_entries) {
            entry = std::make_unique<access_session>();
        } else {
            // A full cache gives up its least recently used entry. Only the storage is reused: a
            // new token is drawn below, so the former user's token does not pass to this one.
            entry = std::move(sessions_.back());
            sessions_.pop_back();
        }
        std::uint8_t token[TOKEN_BYTES];
        fillRandom(token, sizeof token);
        entry->token = hex(token, sizeof token);
    }
    websSetVar(wp, "AUTH_TOKEN", entry->token.c_str());
    entry->context = ctx;
    entry->password = given;
    entry->client = client;
    entry->login_time = now();
    // Hits compare this stamp, so a password change forces a full check even within the cache
    // time.
    entry->password_stamp = lum::acl::get_last_time_password_changed(ctx.uid);
    // New and renewed entries go to the front; both eviction and session_of depend on that order.
    sessions_.push_front(std::move(entry));
    return 0;
}

int security::check(websRec* wp, char const* path) {
    access_limit const* limit = url_has_limit(path);
    if (!limit) {
        // A path without a limit gets all rights but the id "-1", so page code cannot take the
        // request for a logged-in user.
        websSetVar(wp, "AUTH_PERMS", "rwx");
        websSetVar(wp, "AUTH_UID", NO_UID);
        return 0;
    }
    // Tested before any credentials are looked at, so a hidden page answers the same to everyone.
    if (limit->type == access_hidden) {
        websError(wp, 404, "%s", PAGE_NOT_FOUND);
        return 1;
    }
    // On entry the flag tells which scheme the client used; further on it is rewritten to choose
    // the challenge of the answer, so it is read first.
    bool const digest = (wp->flags & WEBS_FLAG_DIGEST) != 0;
    if (!present(wp->user)) {
        if (limit->type == access_open) {
            // open pages hold no rights, and no id a password change could use
            websSetVar(wp, "AUTH_PERMS", NO_RIGHTS);
            websSetVar(wp, "AUTH_UID", NO_UID);
            return 0;
        }
        if (limit->type == access_digest)
            wp->flags |= WEBS_FLAG_DIGEST;
        else
            wp->flags &= ~WEBS_FLAG_DIGEST;
        websError(wp, 401, "%s", NEEDS_USER_ID);
        return 1;
    }
    // Comes before any password work, so during a pause even the right password is refused.
    if (paused(wp->peerAddr))
        return refuse(wp, *limit, false);
    if (!present(wp->password)) {
        if (digest && limit->type == access_digest)
            return check_digest(wp, *limit);
        // a Digest header on a Basic limit, or an empty Basic password
        return refuse(wp, *limit, digest);
    }
    return check_basic(wp, *limit);
}

int auth_handler(websRec* wp, char*, char*, void* arg, char*, char* path, char*) {
    return static_cast<security*>(arg)->check(wp, path);
}

}  // namespace lum::web

// ---------------------------------------------------------------- the core's Digest texts

char* websCalcNonce(webs_t) {
    // The core gets a copy of its own from bstrdup; the string make_nonce returns dies at the end
    // of this statement.
    return bstrdup(lum::web::challengeSource ? lum::web::challengeSource->make_nonce().c_str()
                                             : "");
}

char* websCalcOpaque(webs_t) {
    return bstrdup(lum::web::challengeSource ? lum::web::challengeSource->opaque().c_str() : "");
}

char* websMD5binary(const char* buf, int length) {
    lum::md5::sum s;
    s.append(buf, length);
    char out[lum::web::HEX_DIGEST];
    s.finish(out, sizeof out);
    return bstrdup(out);
}

char* websMD5(const char* text) {
    // A null or empty text gives null here, whereas websMD5binary hashes zero bytes like any other
    // input.
    if (!text || !*text)
        return nullptr;
    return websMD5binary(text, static_cast<int>(std::strlen(text)));
}

// Works from the plain password in the record, unlike calc_digest, which starts from the stored
// digest of the user. Here a missing nc or cnonce enters the hash as an empty text.
char* websCalcDigest(webs_t wp) {
    if (!wp->user || !wp->realm || !wp->password || !wp->nonce || !wp->uri)
        return nullptr;
    std::string method = websGetVar(wp, "REQUEST_METHOD", "");
    std::string ha1 = lum::web::md5Hex(std::string(wp->user) + ":" + wp->realm + ":" + wp->password);
    std::string ha2 = lum::web::md5Hex(method + ":" + wp->uri);
    std::string text;
    if (wp->qop && *wp->qop)
        text = ha1 + ":" + wp->nonce + ":" + (wp->nc ? wp->nc : "") + ":" +
               (wp->cnonce ? wp->cnonce : "") + ":" + wp->qop + ":" + ha2;
    else
        text = ha1 + ":" + wp->nonce + ":" + ha2;
    return websMD5binary(text.data(), static_cast<int>(text.size()));
}
