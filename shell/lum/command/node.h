// A directory of the command tree: sub-directories and commands, both kept
// sorted by label, and an optional access list.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "lum/acl/acl.h"
#include "lum/command/item.h"

namespace lum::command {

// A node owns neither its commands nor its children; emptying or
// destroying it destroys none of them.  A command and a sub-directory of
// one directory may share a label.
class node {
public:
    explicit node(std::string const& label);
    node(node const& other) = default;
    node& operator=(node const&) = delete;
    virtual ~node();

    // False when the child already has a parent, a child of that label is
    // here, or the child is this directory or one above it.
    bool insert(node& child);
    // False when a command of that label is here.
    bool insert(item& it);
    void erase(item& it);
    // Empties the child first; it keeps its parent, so it cannot be
    // inserted again.
    void erase(node& child);
    // Empties this directory and, recursively, every one below it.
    void clear();

    // "." is this directory, ".." the parent (false without one), anything
    // else a child's label.
    bool find(std::string const& name, node*& out);
    bool find(std::string const& name, item*& out) const;
    // Appends the absolute path: "/" for the root, "/bin/x" below it.
    void get_path(std::string& out) const;
    // "total N", then "d label" for each child ctx may read, then "c label"
    // for every command.
    void list(std::ostream& out, lum::acl::context const& ctx) const;

    // This directory's own list; null allows everything.
    bool access_allowed(lum::acl::context const& ctx, lum::acl::permissions wanted) const {
        return !acl_ || acl_->access_allowed(ctx, wanted);
    }
    // This directory and every one above it: a directory without a list
    // cannot open the way into a protected one.
    bool path_allowed(lum::acl::context const& ctx, lum::acl::permissions wanted) const;

    std::string const& label() const { return label_; }
    std::vector<item*> const& items() const { return items_; }
    std::vector<node*> const& children() const { return children_; }
    node* parent() const { return parent_; }
    lum::acl::acl* access_list() const { return acl_; }
    void set_access_list(lum::acl::acl* list) { acl_ = list; }

    bool operator<(node const& other) const { return label_ < other.label_; }

private:
    std::string label_;
    std::vector<item*> items_;
    std::vector<node*> children_;
    node* parent_ = nullptr;
    lum::acl::acl* acl_ = nullptr;
};

// May a context run cmd, found in dir: execute on dir, on every directory
// above it, and on the command.
bool command_allowed(node const& dir, item const& cmd, lum::acl::context const& ctx);

struct eq_node_label {
    explicit eq_node_label(std::string const& label) : label(label) {}
    bool operator()(node const* n) const { return n->label() == label; }
    std::string const& label;
};

struct clear_nodes {
    void operator()(node* n) const { n->clear(); }
};

// Writes the prefix and yields the element's label.
template <typename T>
struct lister {
    lister(std::ostream& out, std::string prefix) : out(out), prefix(std::move(prefix)) {}
    std::string const& operator()(T const* element) const {
        out << prefix;
        return element->label();
    }
    std::ostream& out;
    std::string prefix;
};

}  // namespace lum::command
