// The command tree addressed by path, as one shell sees it: relative
// paths start at its CWD and rights are checked against its identity.
// The shell makes one of these for each operation; the root, the tree
// mutex and the list of made directories are shared by all its copies.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "lum/acl/acl.h"
#include "lum/command/node.h"
#include "lum/os/mutex.h"

namespace lum::command {

class tree {
public:
    tree(node& root, lum::os::mutex& tree_mutex, std::string const& cwd,
         lum::acl::context const& ctx)
        : root_(root), mutex_(tree_mutex), cwd_(cwd), ctx_(ctx) {}

    // The directory path names; out is null when the answer is false.  The
    // empty path names CWD; no right is needed to resolve.
    bool find(node*& out, char const* path) const;
    // Makes path, each new level needing write on the directory it goes
    // into.  New directories are appended to made, which owns them.  With
    // parents false only the last level may be missing.
    bool mknode(char const* path, bool parents, std::list<std::unique_ptr<node>>& made) const;
    // Into the directory path names, which must give write.
    bool insert(node& n, char const* path) const;
    bool insert(item& i, char const* path) const;
    // The directory's list (null lifts the restriction); needs write on it.
    bool set_node_acl(char const* path, lum::acl::acl* list) const;
    // path names a command; needs write on the command.
    bool set_item_acl(char const* path, lum::acl::acl* list) const;

    // path joined to CWD unless it starts with '/'.
    std::string joined(char const* path) const;
    // The same, ending in '/'.
    std::string absolute(char const* path) const;

private:
    node& root_;
    lum::os::mutex& mutex_;
    std::string const& cwd_;
    lum::acl::context const& ctx_;
};

}  // namespace lum::command
