/*
 * Keeps lists of rights granted to users and groups and checks an identity against them. Entries
 * are added under the module lock; a check joins the rights of the entries that match the context,
 * and printing resolves ids through the user and group tables.
 */
#include "lum/acl/acl.h"

#include <algorithm>

#include "lum/acl/module.h"

namespace lum::acl {

bool ctx_is_group_member(context const& ctx, unsigned gid) {
    return std::find(ctx.groups.begin(), ctx.groups.end(), gid) != ctx.groups.end();
}

bool acl::create_entry(tags tag, unsigned id, permissions perms) {
    return create_entry(tag, id, static_cast<int>(perms));
}

bool acl::create_entry(tags tag, unsigned id, int perms) {
    if (tag != tag_user && tag != tag_group)
        return false;
    // The module-wide lock guards this list and the user tables alike, so print can resolve ids
    // while holding just one lock.
    os::mutex_guard g(detail::module_lock());
    entries_.push_back({tag, id, static_cast<unsigned>(perms)});
    return true;
}

bool acl::access_allowed(context const& ctx, permissions wanted) const {
    // Without this test an empty request would pass, since (granted & 0) == 0 holds for everybody.
    if (wanted == perm_none)
        return false;
    // Rights add up across entries: read (4) for the user and write (2) for a group give 6, which
    // satisfies read|write.
    unsigned granted = 0;
    os::mutex_guard g(detail::module_lock());
    for (entry const& e : entries_) {
        bool match = e.tag == tag_user ? (e.id == ctx.uid && ctx.uid != no_id)
                                       : (e.id != no_id && ctx_is_group_member(ctx, e.id));
        if (match)
            granted |= e.perms;
    }
    // every requested bit: read|write is not satisfied by read alone
    return (granted & wanted) == wanted;
}

void acl::print(std::ostream& out) const {
    os::mutex_guard g(detail::module_lock());
    for (entry const& e : entries_) {
        out << '\t'
            << (e.tag == tag_user ? detail::user_description(e.id)
                                  : detail::group_description(e.id))
            << '\t' << (e.perms & perm_read ? 'r' : '-') << (e.perms & perm_write ? 'w' : '-')
            << (e.perms & perm_execute ? 'x' : '-');
    }
}

}  // namespace lum::acl
