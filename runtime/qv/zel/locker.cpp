/*
 * Keeps one owner address under a mutex and answers whether a given address is that owner. Lock
 * and Unlock change the holder only when their test passes; otherwise they print the stored and
 * the offered address.
 */
#include "qv/zel/locker.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <iostream>

namespace qv::zel {

namespace {

// Addresses are printed whole: a 64-bit owner must not lose its top half.
void report(char const* what, std::string const& name, void const* stored, void const* owner) {
    char line[160];
    std::snprintf(line, sizeof line, "Unable to %s %s Locker, storedLocker 0x%" PRIxPTR
                  ", locker 0x%" PRIxPTR, what, name.c_str(),
                  reinterpret_cast<std::uintptr_t>(stored), reinterpret_cast<std::uintptr_t>(owner));
    std::cout << line << std::endl;
}

}  // namespace

bool Locker::Lock(void const* owner) {
    // Copied under the mutex, so that the message shows the holder that caused the refusal while
    // the slow printing runs after the mutex is released.
    void const* stored;
    {
        lum::os::mutex_guard g(lock);
        stored = holder;
        if (owner && !holder) {
            holder = owner;
            return true;
        }
    }
    report("set", name, stored, owner);
    return false;
}

void Locker::Unlock(void const* owner) {
    void const* stored;
    {
        lum::os::mutex_guard g(lock);
        stored = holder;
        // On a free lock a null owner matches too and passes without a message.
        if (owner == holder) {
            holder = nullptr;
            return;
        }
    }
    report("unlock", name, stored, owner);
}

bool Locker::ValidateLock(void const* owner) {
    lum::os::mutex_guard g(lock);
    return owner == holder;
}

bool Locker::Locked() {
    lum::os::mutex_guard g(lock);
    return holder != nullptr;
}

}  // namespace qv::zel
