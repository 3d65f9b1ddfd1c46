// fn(entry) for each entry of a stored list that is in use, in order, the list's lock held throughout;
// with the registry, that lock too (after the list's) and fn(entry, the interface of id key(entry) or none).
#pragma once

#include "lum/os/mutex.h"
#include "qv/zel/config_vector.h"
#include "qv/zel/interface/manager.h"

namespace qv::zel::firewall {

template <typename T, typename Fn>
void for_each_used(config_vector<T>& list, Fn&& fn) {
    lum::os::mutex_guard held(list.mutex());
    for (int i = 0; i < list.size(); ++i) {
        T& entry = *list[i];
        if (entry.in_use())
            fn(entry);
    }
}

template <typename T, typename Key, typename Fn>
void for_each_used(config_vector<T>& list, interface::manager& registry, Key&& key, Fn&& fn) {
    lum::os::mutex_guard held(list.mutex());
    lum::os::mutex_guard registry_held(registry.mutex());
    for_each_used(list, [&](T& entry) { fn(entry, registry.find_interface(key(entry))); });
}

}  // namespace qv::zel::firewall
