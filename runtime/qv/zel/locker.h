// An owner lock: while one owner (any non-null address) holds it, the
// thing it guards obeys only that owner.
#pragma once

#include <string>

#include "lum/os/mutex.h"

namespace qv::zel {

class Locker {
public:
    explicit Locker(std::string name) : name(std::move(name)) {}
    virtual ~Locker() = default;

    // False, with a message, for a null owner or when any owner (this one
    // too) holds the lock.
    bool Lock(void const* owner);
    // Frees the lock when `owner` holds it; otherwise a message.
    void Unlock(void const* owner);
    // True when `owner` holds the lock; on a free lock only null passes.
    bool ValidateLock(void const* owner);
    bool Locked();

private:
    std::string name;            // in messages ("Status", "Signal")
    void const* holder = nullptr;
    lum::os::mutex lock{false};  // guards holder
};

}  // namespace qv::zel
