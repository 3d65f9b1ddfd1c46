/*
 * Links directories and commands into a tree through plain pointers and answers lookups, listings
 * and access questions on it. Inserting sets the child's parent link, which path building and
 * permission checks follow upwards, while clearing runs downwards through the children. Both lists
 * are sorted again after each insertion, so listings come out in label order.
 */
#include "lum/command/node.h"

#include <algorithm>

namespace lum::command {

namespace {
// Compares the pointed-to objects; without the lambda the order would be that of their addresses.
template <typename T>
void sort_by_label(std::vector<T*>& v) {
    std::sort(v.begin(), v.end(), [](T const* a, T const* b) { return *a < *b; });
}
}  // namespace

node::node(std::string const& label) : label_(label) {}

// Calls into every child, so children still listed here must be alive at this point.
node::~node() { clear(); }

// The walk upwards starts at this node: if a parentless a holds b, b.insert(a) passes the parent
// test but meets a on the way up and is refused.
bool node::insert(node& child) {
    if (child.parent_)
        return false;
    // a cycle would make clear() and get_path() run for ever
    for (node const* n = this; n; n = n->parent_)
        if (n == &child)
            return false;
    if (std::any_of(children_.begin(), children_.end(), eq_node_label(child.label_)))
        return false;
    child.parent_ = this;
    children_.push_back(&child);
    sort_by_label(children_);
    return true;
}

bool node::insert(item& it) {
    if (std::any_of(items_.begin(), items_.end(), eq_item_label(it.label())))
        return false;
    items_.push_back(&it);
    sort_by_label(items_);
    return true;
}

// Matches by address, not label; an item not held here changes nothing.
void node::erase(item& it) {
    items_.erase(std::remove(items_.begin(), items_.end(), &it), items_.end());
}

void node::erase(node& child) {
    auto at = std::find(children_.begin(), children_.end(), &child);
    // A node that is not a child of this one is left as it is, not even emptied.
    if (at == children_.end())
        return;
    child.clear();
    children_.erase(at);
}

void node::clear() {
    items_.clear();
    std::for_each(children_.begin(), children_.end(), clear_nodes());
    children_.clear();
}

// Go by the return value: a failed ".." leaves out unchanged, while an unknown label sets it to
// null.
bool node::find(std::string const& name, node*& out) {
    if (name == ".") {
        out = this;
        return true;
    }
    if (name == "..") {
        if (!parent_)
            return false;
        out = parent_;
        return true;
    }
    auto at = std::find_if(children_.begin(), children_.end(), eq_node_label(name));
    out = at == children_.end() ? nullptr : *at;
    return out != nullptr;
}

bool node::find(std::string const& name, item*& out) const {
    auto at = std::find_if(items_.begin(), items_.end(), eq_item_label(name));
    out = at == items_.end() ? nullptr : *at;
    return out != nullptr;
}

// Recursion writes the topmost label first. With an empty root label the root gives "/", and "bin"
// below it adds no second slash, giving "/bin".
void node::get_path(std::string& out) const {
    if (parent_)
        parent_->get_path(out);
    if (out.empty() || out.back() != '/')
        out += '/';
    out += label_;
}

void node::list(std::ostream& out, lum::acl::context const& ctx) const {
    // Collected first because the total, printed ahead of the entries, counts only readable
    // directories. Commands are listed and counted without a check.
    std::vector<node const*> readable;
    for (node const* c : children_)
        if (c->access_allowed(ctx, lum::acl::perm_read))
            readable.push_back(c);
    out << "total " << items_.size() + readable.size() << '\n';
    lister<node> dir(out, "d ");
    // Evaluating dir(c) already writes the prefix, so it comes out before the label.
    for (node const* c : readable)
        out << dir(c) << '\n';
    lister<item> cmd(out, "c ");
    for (item const* i : items_)
        out << cmd(i) << '\n';
}

bool node::path_allowed(lum::acl::context const& ctx, lum::acl::permissions wanted) const {
    for (node const* n = this; n; n = n->parent_)
        if (!n->access_allowed(ctx, wanted))
            return false;
    return true;
}

bool command_allowed(node const& dir, item const& cmd, lum::acl::context const& ctx) {
    return dir.path_allowed(ctx, lum::acl::perm_execute) &&
           cmd.access_allowed(ctx, lum::acl::perm_execute);
}

}  // namespace lum::command
