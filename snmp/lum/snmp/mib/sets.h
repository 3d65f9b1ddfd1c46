// The registered objects, in name order: every scalar and table whose
// registration succeeded is added and never removed.  The sets do not own
// their objects.  The shell lists them while the agent's start may still
// be filling them, so both take a lock.
#pragma once

#include <cstring>
#include <set>
#include <vector>

#include "lum/os/mutex.h"

namespace lum::snmp::mib {

class scalar_base;
class table_base;

template <typename T, typename Less>
class object_set {
public:
    void insert(T* object) {
        lum::os::mutex_guard g(mutex_);
        set_.insert(object);
    }
    // A copy in name order.
    std::vector<T*> list() const {
        lum::os::mutex_guard g(mutex_);
        return std::vector<T*>(set_.begin(), set_.end());
    }
    std::size_t size() const {
        lum::os::mutex_guard g(mutex_);
        return set_.size();
    }

private:
    mutable lum::os::mutex mutex_;
    std::multiset<T*, Less> set_;
};

struct scalar_lt_name {
    bool operator()(scalar_base const* a, scalar_base const* b) const;
};
struct table_lt_name {
    bool operator()(table_base const* a, table_base const* b) const;
};

extern object_set<scalar_base, scalar_lt_name> scalars;
extern object_set<table_base, table_lt_name> tables;

}  // namespace lum::snmp::mib
