// A stored list's entry as the pages name it: by its index, read signed
// so that "-1" names none, and used only under the list's mutex.
#pragma once

#include <cstdlib>

#include "lum/os/mutex.h"
#include "qv/zel/config_vector.h"

namespace qv::zel::web {

// The index a page gives; -1 for one below -1 or beyond the list's limit.
template <typename T>
int entry_index(char const* text) {
    long const n = std::strtol(text, nullptr, 10);
    return n < -1 || n > config_vector<T>::max_records ? -1 : static_cast<int>(n);
}

// Runs f(entry) on the entry the index names, under the list's mutex;
// false when it names none.
template <typename T, typename F>
bool with_entry(config_vector<T>& list, char const* index, F f) {
    lum::os::mutex_guard g(list.mutex());
    T* e = list[entry_index<T>(index)];
    if (!e)
        return false;
    f(*e);
    return true;
}

}  // namespace qv::zel::web
