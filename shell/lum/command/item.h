// A command of the tree, and the handler that binds a command word to a
// member function of the component that offers it.
#pragma once

#include <ostream>
#include <string>

#include "lum/acl/acl.h"

namespace lum::command {

class shell;

// A command.  It knows no directory and may sit in several.
class item {
public:
    item(std::string const& label, lum::acl::acl* list) : label_(label), acl_(list) {}
    virtual ~item() = default;

    // out is the calling shell's output, argv[0] the command's full name;
    // at most 20 words, valid until the shell parses its next line.
    virtual void invoke(std::ostream& out, shell& sh, int argc, char** argv) = 0;

    std::string const& label() const { return label_; }
    // Null: everyone may do everything.  Never owned.
    lum::acl::acl* access_list() const { return acl_; }
    void set_access_list(lum::acl::acl* list) { acl_ = list; }
    bool access_allowed(lum::acl::context const& ctx, lum::acl::permissions wanted) const {
        return !acl_ || acl_->access_allowed(ctx, wanted);
    }

    bool operator<(item const& other) const { return label_ < other.label_; }

private:
    std::string label_;
    lum::acl::acl* acl_;
};

template <typename T>
class item_handler : public item {
public:
    using member = void (T::*)(std::ostream&, shell&, int, char**);

    item_handler(std::string const& label, T& object, member function, lum::acl::acl* list)
        : item(label, list), object_(&object), function_(function) {}

    void invoke(std::ostream& out, shell& sh, int argc, char** argv) override {
        if (function_)
            (object_->*function_)(out, sh, argc, argv);
    }

private:
    T* object_;        // not owned
    member function_;
};

struct eq_item_label {
    explicit eq_item_label(std::string const& label) : label(label) {}
    bool operator()(item const* i) const { return i->label() == label; }
    std::string const& label;
};

}  // namespace lum::command
