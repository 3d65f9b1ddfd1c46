// Access lists and the authenticated identity they are checked against.
#pragma once

#include <list>
#include <ostream>
#include <string>

namespace lum::acl {

enum permissions : unsigned {
    perm_none = 0,
    perm_execute = 1,
    perm_write = 2,
    perm_read = 4,
};

constexpr permissions operator|(permissions a, permissions b) {
    return static_cast<permissions>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

enum tags : int {
    tag_user = 1,
    tag_group = 2,
};

// The uid and gid of nobody: no user record, no list entry and no
// password right belongs to it.
constexpr unsigned no_id = 0xFFFFFFFFu;

// Who a session is.  A context holds no rights until a login or
// initialise_context fills it.
struct context {
    unsigned uid = no_id;
    std::list<unsigned> groups;   // gids
    std::string name;

    // Back to the identity of nobody.
    void clear() {
        uid = no_id;
        groups.clear();
        name.clear();
    }
};

bool ctx_is_group_member(context const& ctx, unsigned gid);

// Entries grant rights to a user or a group; there are no deny entries.
class acl {
public:
    acl() = default;

    // False, with nothing added, for a tag other than user or group.
    bool create_entry(tags tag, unsigned id, permissions perms);
    bool create_entry(tags tag, unsigned id, int perms);

    // True when the entries matching ctx together grant every bit of
    // wanted; an empty list, or an empty request, allows nothing.
    bool access_allowed(context const& ctx, permissions wanted) const;

    // Per entry: a tab, the user's or group's description, a tab, "rwx"
    // with '-' for a missing bit.  No line ends.
    void print(std::ostream& out) const;

private:
    struct entry {
        tags tag;
        unsigned id;
        unsigned perms;
    };
    std::list<entry> entries_;
};

}  // namespace lum::acl
