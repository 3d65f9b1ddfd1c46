/*
 * Resolves paths to nodes and changes the tree there, after checking the caller's rights. Paths
 * are first made absolute, then walked one component at a time from root_, by find() to look up
 * and by mknode() to create. The changing methods hold mutex_ from lookup to change and call
 * find(), which locks it again, so the mutex must let its holder relock it.
 */
#include "lum/command/tree.h"

namespace lum::command {

namespace {

// Each component of an absolute path ending in '/', in order; false at the
// first one visit() refuses.
template <typename Visit>
bool walk(std::string const& path, Visit visit) {
    // Starts past the leading '/'. "/a/b/" visits "a", then "b" as last; "/" visits nothing and
    // succeeds. Without the closing '/', find() would give npos and from would wrap to 0.
    std::string::size_type from = 1;
    while (from < path.size()) {
        std::string::size_type slash = path.find('/', from);
        if (!visit(path.substr(from, slash - from), slash + 1 == path.size()))
            return false;
        from = slash + 1;
    }
    return true;
}

}  // namespace

// Null counts as the empty path. With CWD "/a", "b" gives "/a/b" and "" gives "/a/".
std::string tree::joined(char const* path) const {
    std::string p = path ? path : "";
    if (!p.empty() && p[0] == '/')
        return p;
    std::string base = cwd_;
    if (base.empty() || base.back() != '/')
        base += '/';
    return base + p;
}

std::string tree::absolute(char const* path) const {
    std::string p = joined(path);
    if (p.back() != '/')
        p += '/';
    return p;
}

bool tree::find(node*& out, char const* path) const {
    lum::os::mutex_guard g(mutex_);
    node* at = &root_;
    bool ok = walk(absolute(path), [&](std::string const& name, bool) {
        node* next;
        if (!at->find(name, next))
            return false;
        at = next;
        return true;
    });
    out = ok ? at : nullptr;
    return ok;
}

// An existing path succeeds and adds nothing to made. After a failure part way, the levels already
// created stay in the tree and in made.
bool tree::mknode(char const* path, bool parents,
                  std::list<std::unique_ptr<node>>& made) const {
    lum::os::mutex_guard g(mutex_);
    node* at = &root_;
    return walk(absolute(path), [&](std::string const& name, bool last) {
        node* next;
        if (at->find(name, next)) {
            at = next;
            return true;
        }
        if (!parents && !last)
            return false;
        if (!at->access_allowed(ctx_, lum::acl::perm_write))
            return false;
        // "." and ".." resolve above, so an unresolved one has nowhere to go
        if (name.empty() || name == "." || name == "..")
            return false;
        auto fresh = std::make_unique<node>(name);
        if (!at->insert(*fresh))
            return false;
        // Taken before the move: the node stays at its address when made becomes its owner.
        at = fresh.get();
        made.push_back(std::move(fresh));
        return true;
    });
}

bool tree::insert(node& n, char const* path) const {
    lum::os::mutex_guard g(mutex_);
    node* dir;
    return find(dir, path) && dir->access_allowed(ctx_, lum::acl::perm_write) &&
           dir->insert(n);
}

bool tree::insert(item& i, char const* path) const {
    lum::os::mutex_guard g(mutex_);
    node* dir;
    return find(dir, path) && dir->access_allowed(ctx_, lum::acl::perm_write) &&
           dir->insert(i);
}

bool tree::set_node_acl(char const* path, lum::acl::acl* list) const {
    lum::os::mutex_guard g(mutex_);
    node* dir;
    if (!find(dir, path) || !dir->access_allowed(ctx_, lum::acl::perm_write))
        return false;
    dir->set_access_list(list);
    return true;
}

bool tree::set_item_acl(char const* path, lum::acl::acl* list) const {
    lum::os::mutex_guard g(mutex_);
    // Uses joined(), since a '/' added at the end would leave the label empty. "/config/write"
    // splits into "/config/" and "write"; keeping the slash makes "/write" resolve to the root.
    std::string p = joined(path);
    std::string::size_type slash = p.rfind('/');
    std::string dir_path = p.substr(0, slash + 1);
    std::string label = p.substr(slash + 1);
    node* dir;
    item* cmd;
    if (!find(dir, dir_path.c_str()) || !dir->find(label, cmd) ||
        !cmd->access_allowed(ctx_, lum::acl::perm_write))
        return false;
    cmd->set_access_list(list);
    return true;
}

}  // namespace lum::command
