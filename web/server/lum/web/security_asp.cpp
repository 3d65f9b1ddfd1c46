/*
 * Answers the pages' questions about the requester's rights and carries out password changes and
 * disabling. The two handler objects lead the core's calls to auth_get and auth_set, which report
 * through set_result and return true even when they refuse. Both take the requester's identity
 * from AUTH_UID by way of requestUid; auth_set also needs that user's session. A successful change
 * or disabling ends with security_.forget for the target.
 */
#include "lum/web/security_asp.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "lum/acl/users.h"
#include "lum/web/security.h"
#include "lum/web/server.h"
#include "webs/webs.h"

namespace lum::web {
namespace {

constexpr std::size_t MIN_PASSWORD = 4;
constexpr int PASSWD_ARGUMENTS = 6;

// An unsigned decimal as the C library reads it; fallback when the text
// holds no number at all.
unsigned long readUnsigned(char const* text, unsigned long fallback) {
    if (!text)
        return fallback;
    char* end = nullptr;
    // Leading digits are enough, so "12ab" gives 12. A value too large for the type comes back as
    // the largest unsigned long, which requestUid then turns into no_id.
    unsigned long value = std::strtoul(text, &end, 10);
    return end == text ? fallback : value;
}

// The user id the login step recorded; no_id when none.
unsigned requestUid(request const& r) {
    unsigned long uid = readUnsigned(r.get_var("AUTH_UID", nullptr), lum::acl::no_id);
    // The comparison comes before the cast: with a 64-bit unsigned long, 4294967301 would
    // otherwise shrink to user id 5.
    return uid > lum::acl::no_id ? lum::acl::no_id : static_cast<unsigned>(uid);
}

}  // namespace

security_asp::security_asp(server& s, security& owner)
    : security_(owner), get_(s, *this, &security_asp::auth_get),
      set_(s, *this, &security_asp::auth_set) {}

// The server registers the addresses of get_ and set_, and both refer back to this object, so it
// must outlive its registrations.
void security_asp::insert(server& s) {
    s.insert(get_, "authGet");
    s.insert(set_, "authSet");
}

bool security_asp::auth_get(request& r, int argc, char const** argv) {
    // a script's call without arguments passes one empty argument
    if (argc < 1 || !*argv[0]) {
        r.set_result("-1", false);
        return true;
    }
    std::string keyword = argv[0];
    if (keyword == "access") {
        if (argc < 2)
            r.set_result("-1", false);
        else
            r.set_result(r.access_allowed(static_cast<lum::acl::permissions>(
                             make_perms_val(argv[1])))
                             ? "1"
                             : "0",
                         false);
    } else if (keyword == "user") {
        // only a login that passed leaves a user id behind
        bool logged_in = requestUid(r) != lum::acl::no_id;
        char const* user = logged_in && r.record ? r.record->user : nullptr;
        r.set_result(user ? user : "", true);
    } else if (keyword == "enabled") {
        if (argc < 2) {
            r.set_result("-1", false);
            return true;
        }
        std::string digest;
        unsigned uid = lum::acl::find_username(argv[1]);
        // An unknown user and a failed password lookup both give "-100"; a known user with an
        // empty digest gives "0".
        if (uid == lum::acl::no_id || !lum::acl::get_password(uid, digest))
            r.set_result("-100", false);
        else
            r.set_result(digest.empty() ? "0" : "1", false);
    } else {
        r.set_result("-2", false);
    }
    return true;
}

bool security_asp::auth_set(request& r, int argc, char const** argv) {
    auto answer = [&](char const* text) {
        r.set_result(text, true);
        return true;
    };
    // The count is tested before argv[0] is read. All six arguments must be present even to
    // disable a user, although that uses just the first four.
    if (argc < PASSWD_ARGUMENTS || std::strcmp(argv[0], "passwd") != 0)
        return answer("-1");
    if (!security_.change_allowed(r))
        return answer("Access denied");
    unsigned target = lum::acl::find_username(argv[1]);
    if (target == lum::acl::no_id)
        return answer("Unknown user");
    // "AUTH_UID" is the login step's alone: no form field can set it
    unsigned requester = requestUid(r);
    access_session const* entry =
        requester == lum::acl::no_id ? nullptr : security_.session_of(requester);
    if (!entry)
        return answer("Password change failed");
    // The old password in argv[2] is checked only when users change their own; for another target,
    // change_allowed above has decided.
    if (entry->context.uid == target && !security_.password_matches(*entry, argv[2]))
        return answer("Password change failed");
    // A copy, so that nothing below reads the session entry after forget.
    lum::acl::context ctx = entry->context;
    // "0", an empty text and a text without a number all disable the target; "1" goes on to the
    // new password.
    if (readUnsigned(argv[3], 0) == 0) {
        if (!lum::acl::invalidate_password(target, &ctx))
            return answer("User disable failed");
        security_.forget(target);
        return answer("User disabled");
    }
    std::string const password = argv[4];
    if (password.size() < MIN_PASSWORD)
        return answer("New password too short");
    if (password != argv[5])
        return answer("New passwords don't match");
    if (!lum::acl::set_password(target, password, ctx))
        return answer("Password change failed");
    security_.forget(target);
    return answer("Password changed");
}

}  // namespace lum::web
