/*
 * Keeps the process-wide tables of users, groups and digest handlers behind one lock, and decides
 * logins and password changes from them. Set-up functions fill the tables; the free functions take
 * the lock, find the record and pass the question on to it. A login hashes the entered text with
 * the realm and compares it with the stored digest, while a name without a local record goes to
 * the external database with the lock released. Methods of user and the lookups in detail read the
 * tables without locking them, so their callers hold the lock first.
 */
#include "lum/acl/users.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "lum/acl/config_pw_handler.h"
#include "lum/acl/module.h"
#include "lum/md5/md5.h"
#include "lum/os/delay.h"

namespace lum::acl {

namespace {

// Stored values may be up to 196 characters; anything that long is read
// whole and then fails the comparison.
constexpr int stored_value_size = 197;
constexpr int busy_questions = 30;
constexpr unsigned long busy_pause_us = 1000000;

struct module {
    std::string realm;
    std::map<unsigned, user> users;
    std::map<unsigned, group> groups;
    // Owns the handlers that user records merely point to. Nothing is removed from it, so a
    // pointer in a replaced or copied record stays valid.
    std::list<std::unique_ptr<password_handler>> handlers;
    lum::configs::agent* agent = nullptr;
    external_database* database = nullptr;
    notification_callback* callback = nullptr;
    void (*retry_delay)(unsigned long) = &lum::os::delay;
    // Must allow the same thread to take it again: add_user_to_group holds it while
    // group::add_user locks, and check_password holds it while encode_password calls get_realm.
    lum::os::mutex lock;
};

// Built on first use and never deleted, so code running during static initialisation or
// destruction can still reach the tables.
module& state() {
    static module* m = new module;   // lives until the process ends
    return *m;
}

user const* find_user(unsigned uid) {
    auto& users = state().users;
    auto it = users.find(uid);
    return it == users.end() ? nullptr : &it->second;
}

// Membership is kept in the groups, not in the user, so every group is searched. The old list is
// dropped first, and the gids come out in ascending order.
void fill_groups(unsigned uid, context& ctx) {
    ctx.groups.clear();
    for (auto const& [gid, g] : state().groups)
        if (g.is_member(uid))
            ctx.groups.push_back(gid);
}

void notify(auth_responses result, std::string const& service, std::string const& origin,
            std::string const& user) {
    notification_callback* cb = state().callback;
    if (!cb)
        return;
    // The callback takes non-const references; the copies keep it from changing the caller's
    // strings.
    std::string s(service), o(origin), u(user);
    (*cb)(result, s, o, u);
}

}  // namespace

namespace detail {

lum::os::mutex& module_lock() { return state().lock; }

std::string user_description(unsigned uid) {
    user const* u = find_user(uid);
    return u ? u->description : std::string();
}

std::string group_description(unsigned gid) {
    auto& groups = state().groups;
    auto it = groups.find(gid);
    return it == groups.end() ? std::string() : it->second.description;
}

lum::configs::agent* config_agent() { return state().agent; }

}  // namespace detail

// ---- fixed digests

fixed_pw_handler::fixed_pw_handler(char const* digest) {
    if (digest && std::strlen(digest) < sizeof digest_)
        std::strcpy(digest_, digest);
}

bool fixed_pw_handler::get_password(char* out, int size) {
    return detail::copy_bounded(digest_, out, size);
}

namespace detail {

bool copy_bounded(char const* text, char* out, int size) {
    if (!out || size <= 0)
        return false;
    std::size_t n = std::strlen(text);
    // The NUL needs a byte too: 32 digits fit into size 33, but with size 32 the test 32 >= 32
    // holds and out becomes an empty text.
    if (n >= static_cast<std::size_t>(size)) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, text, n + 1);
    return true;
}

}  // namespace detail

// ---- users

user::user(unsigned uid, std::string name, password_handler* handler, std::string description,
           std::string home)
    : uid(uid), name(std::move(name)), handler(handler), description(std::move(description)),
      home(std::move(home)) {}

bool user::get_password(std::string& out) const {
    if (!handler) {
        out.clear();
        return false;
    }
    char stored[stored_value_size];
    // The result can be ignored because a value that does not fit leaves an empty text, which
    // counts as no valid password.
    handler->get_password(stored, sizeof stored);
    out = stored;
    return true;
}

bool user::check_password(std::string const& password) const {
    // An empty password is refused before hashing, as it too would give a regular 32-digit digest
    // that could equal a stored one.
    if (!handler || password.empty())
        return false;
    char entered[33];
    encode_password(name.c_str(), password.c_str(), entered);
    std::string stored;
    get_password(stored);
    return !stored.empty() && stored == entered;
}

bool user::PasswordCanBeChanged(context const& ctx) const {
    if (ctx.uid == no_id)
        return false;
    auto const& groups = state().groups;
    // For one's own password only own_password counts, in a group listed in the context. Being in
    // a changer group does not help here, since this branch returns before those are looked at.
    if (uid == ctx.uid) {
        for (unsigned gid : ctx.groups) {
            auto it = groups.find(gid);
            if (it != groups.end() && it->second.own_password)
                return true;
        }
        return false;
    }
    // For somebody else's password, one group of the target user that names one of the caller's
    // groups as changer is enough.
    for (auto const& [gid, g] : groups) {
        if (!g.is_member(uid))
            continue;
        for (unsigned changer : g.changer_groups)
            if (ctx_is_group_member(ctx, changer))
                return true;
    }
    return false;
}

bool user::set_password(std::string const& password, context const& ctx) {
    if (!handler || !PasswordCanBeChanged(ctx))
        return false;
    char digest[33];
    // Hashes the same name and realm as check_password does; a later change of either makes the
    // stored digest stop matching.
    encode_password(name.c_str(), password.c_str(), digest);
    return handler->set_password(digest);
}

bool user::invalidate_password(context const* ctx) {
    if (ctx && !PasswordCanBeChanged(*ctx))
        return false;
    if (!handler)
        return false;
    // An empty digest matches no login. A fixed handler answers false here and keeps its digest.
    return handler->set_password("");
}

unsigned long user::LastTimePasswordChanged() const {
    return handler ? handler->LastTimePasswordChanged() : 0;
}

// ---- groups

group::group(unsigned gid, std::string name, std::string description)
    : gid(gid), name(std::move(name)), description(std::move(description)) {}

bool group::is_member(unsigned uid) const {
    return std::find(members.begin(), members.end(), uid) != members.end();
}

void group::add_user(unsigned uid) {
    os::mutex_guard g(detail::module_lock());
    if (!is_member(uid))
        members.push_back(uid);
}

// Takes no lock itself, unlike add_user; the free function of the same name holds it around the
// call.
void group::set_password_permissions(bool own, std::list<unsigned> const& changers) {
    own_password = own;
    changer_groups = changers;
}

// ---- set-up

void initialise_passwords(char const* realm) {
    os::mutex_guard g(state().lock);
    // The realm is part of each digest, so digests made under one realm no longer match after
    // another is set.
    state().realm = realm ? realm : "";
}

void get_realm(std::string& out) {
    os::mutex_guard g(state().lock);
    out = state().realm;
}

void initialise_config_agent(lum::configs::agent* agent) {
    os::mutex_guard g(state().lock);
    state().agent = agent;
}

void attach_external_database(external_database* db) {
    os::mutex_guard g(state().lock);
    state().database = db;
}

void attach_notification_callback(notification_callback* callback) {
    os::mutex_guard g(state().lock);
    state().callback = callback;
}

void set_retry_delay(void (*delay)(unsigned long)) {
    os::mutex_guard g(state().lock);
    state().retry_delay = delay ? delay : &lum::os::delay;
}

void create_user(unsigned uid, std::string const& name, std::string const& password,
                 std::string const& description, std::string const& home,
                 bool stored_in_config) {
    os::mutex_guard g(state().lock);
    std::unique_ptr<password_handler> h;
    if (stored_in_config)
        h = std::make_unique<config_pw_handler>(uid, password.c_str());
    else
        h = std::make_unique<fixed_pw_handler>(password.c_str());
    password_handler* raw = h.get();
    state().handlers.push_back(std::move(h));
    // Groups refer to users by uid, so a record that replaces another inherits its memberships.
    state().users[uid] = user(uid, name, raw, description, home);
}

void create_user(unsigned uid, std::string const& name) {
    os::mutex_guard g(state().lock);
    // Without a handler each login under this name is rejected, and because the name is local the
    // external database is not asked either.
    state().users[uid] = user(uid, name, nullptr, "", "");
}

void create_group(unsigned gid, std::string const& name) { create_group(gid, name, name); }

void create_group(unsigned gid, std::string const& name, std::string const& description) {
    os::mutex_guard g(state().lock);
    // Replacing an existing group also drops its members and password permissions, so members are
    // added and permissions set after this call.
    state().groups[gid] = group(gid, name, description);
}

bool add_user_to_group(unsigned uid, unsigned gid) {
    os::mutex_guard g(state().lock);
    auto it = state().groups.find(gid);
    if (it == state().groups.end())
        return false;
    // The uid is not looked up, so a membership may be entered before its user is created.
    it->second.add_user(uid);
    return true;
}

void set_password_permissions(unsigned gid, bool own_password,
                              std::list<unsigned> const& changer_groups) {
    os::mutex_guard g(state().lock);
    auto it = state().groups.find(gid);
    if (it != state().groups.end())
        it->second.set_password_permissions(own_password, changer_groups);
}

// ---- lookups

bool get_password(unsigned uid, std::string& out) {
    os::mutex_guard g(state().lock);
    user const* u = find_user(uid);
    return u && u->get_password(out);
}

void get_username(unsigned uid, std::string& out) {
    os::mutex_guard g(state().lock);
    user const* u = find_user(uid);
    out = u ? u->name : "(unknown)";
}

unsigned find_username(std::string const& name) {
    os::mutex_guard g(state().lock);
    // The map is ordered by uid, so the lowest uid wins when several users share a name.
    for (auto const& [uid, u] : state().users)
        if (u.name == name)
            return uid;
    return no_id;
}

unsigned long get_last_time_password_changed(unsigned uid) {
    os::mutex_guard g(state().lock);
    user const* u = find_user(uid);
    return u ? u->LastTimePasswordChanged() : 0;
}

bool initialise_context(unsigned uid, context& ctx) {
    os::mutex_guard g(state().lock);
    user const* u = find_user(uid);
    // Leaves before ctx is touched, so a caller that reuses a context keeps the earlier identity
    // when the answer is false.
    if (!u)
        return false;
    ctx.uid = uid;
    fill_groups(uid, ctx);
    ctx.name = u->description;
    return true;
}

void list_groups(std::ostream& out, context const& ctx) {
    os::mutex_guard g(state().lock);
    for (unsigned gid : ctx.groups) {
        auto it = state().groups.find(gid);
        if (it != state().groups.end())
            out << it->second.description << ' ';
    }
}

void list_groups(std::ostream& out, unsigned uid) {
    os::mutex_guard g(state().lock);
    for (auto const& [gid, grp] : state().groups)
        if (grp.is_member(uid))
            out << grp.description << ' ';
}

// ---- passwords

void encode_password(char const* user, char const* password, char* out) {
    std::string realm;
    get_realm(realm);
    lum::md5::sum s;
    s.append(user, static_cast<int>(std::strlen(user)));
    s.append(":", 1);
    s.append(realm.data(), static_cast<int>(realm.size()));
    s.append(":", 1);
    s.append(password, static_cast<int>(std::strlen(password)));
    s.finish(out, 33);
}

auth_responses check_password(std::string const& service, std::string const& origin,
                              std::string const& user_name, std::string const& password,
                              context& ctx, bool wait) {
    // Whatever the answer, the caller never holds more than nobody's rights
    // unless the login was accepted.
    ctx.clear();
    external_database* db;
    void (*pause)(unsigned long);
    bool local = false;
    auth_responses answer = rejected;
    {
        // Covers only the local check and the copying of the two pointers. The external database
        // may be slow, and asking it under the lock would hold up every lookup and access check
        // meanwhile.
        os::mutex_guard g(state().lock);
        for (auto const& [uid, u] : state().users) {
            if (u.name != user_name)
                continue;
            // a local name never reaches the external database
            local = true;
            if (u.check_password(password)) {
                ctx.uid = uid;
                fill_groups(uid, ctx);
                ctx.name = user_name;
                answer = accepted;
            }
            // Only the first record with this name is tried; a second user of the same name at a
            // higher uid cannot log in by it.
            break;
        }
        db = state().database;
        pause = state().retry_delay;
    }
    if (local) {
        notify(answer, service, origin, user_name);
        return answer;
    }
    if (!db) {
        notify(rejected, service, origin, user_name);
        return rejected;
    }

    // The database takes non-const references, so it gets copies. They live across the questions:
    // what it changes in them is seen by the next one.
    std::string u(user_name), p(password);
    auto ask = [&] {
        // Cleared before each question and after any answer but accepted, so nothing that the
        // database filled in early survives a busy or rejected answer.
        ctx.clear();
        auth_responses r = db->check_password(u, p, ctx);
        if (r != accepted)
            ctx.clear();
        // A value outside the known answers counts as rejected.
        return r == accepted || r == busy ? r : rejected;
    };
    if (!wait) {
        // One question only: busy goes back to the caller, and to the callback, as it is.
        auth_responses r = ask();
        notify(r, service, origin, user_name);
        return r;
    }
    for (int i = 0; i < busy_questions; ++i) {
        auth_responses r = ask();
        if (r != busy) {
            notify(r, service, origin, user_name);
            return r;
        }
        // Also runs after the last busy answer, so 30 of them cost 30 pauses of 1000000 us, about
        // 30 seconds, before the login is rejected. The callback hears of the final answer only,
        // not of each busy one.
        pause(busy_pause_us);
    }
    notify(rejected, service, origin, user_name);
    return rejected;
}

bool set_password(unsigned uid, std::string const& password, context const& ctx) {
    os::mutex_guard g(state().lock);
    auto it = state().users.find(uid);
    return it != state().users.end() && it->second.set_password(password, ctx);
}

bool invalidate_password(unsigned uid, context const* ctx) {
    os::mutex_guard g(state().lock);
    auto it = state().users.find(uid);
    return it != state().users.end() && it->second.invalidate_password(ctx);
}

}  // namespace lum::acl
