// A value that tells its watchers when it is set: the GRE keepalive's link
// state, which the tunnel's observer turns into interface up and down.
// Notifications run on the setter's thread under the object's lock; the
// lock is recursive, so a watcher may read the value while notified, but
// it must not register or unregister from inside a notification.
#pragma once

#include <algorithm>
#include <list>

#include "lum/os/mutex.h"

namespace qv::zel::Gre {

template <typename T>
class MonitorIf;

template <typename T>
class MonitorableIf {
public:
    virtual ~MonitorableIf() = default;
    virtual T MonitorValue() const = 0;
    virtual void MonitorRegister(MonitorIf<T>& monitor) = 0;
    virtual void MonitorUnRegister(MonitorIf<T> const& monitor) = 0;
};

template <typename T>
class MonitorIf {
public:
    virtual ~MonitorIf() = default;
    // The value was set (changed, or set as an initial value).
    virtual void MonitorCbNotify(T value) = 0;
    // The watched object is going away.
    virtual void MonitorCbUnRegister(MonitorableIf<T> const& object) = 0;
};

template <typename T>
class MonitoredObject : public MonitorableIf<T> {
public:
    explicit MonitoredObject(T initial) : value_(initial) {}
    ~MonitoredObject() override {
        lum::os::mutex_guard held(lock_);
        while (!monitors_.empty()) {
            MonitorIf<T>* m = monitors_.front();
            monitors_.pop_front();
            m->MonitorCbUnRegister(*this);
        }
    }
    MonitoredObject(MonitoredObject const&) = delete;
    MonitoredObject& operator=(MonitoredObject const&) = delete;

    // Stores the value and notifies every watcher, changed or not.
    void InitialValue(T value) {
        lum::os::mutex_guard held(lock_);
        value_ = value;
        for (MonitorIf<T>* m : monitors_)
            m->MonitorCbNotify(value);
    }
    // Notifies only on a change.
    void Set(T value) {
        lum::os::mutex_guard held(lock_);
        if (value == value_)
            return;
        InitialValue(value);
    }

    T MonitorValue() const override {
        lum::os::mutex_guard held(lock_);
        return value_;
    }
    // Not notified now; a watcher registered twice is notified twice.
    void MonitorRegister(MonitorIf<T>& monitor) override {
        lum::os::mutex_guard held(lock_);
        monitors_.push_back(&monitor);
    }
    // Removes every entry of the watcher.
    void MonitorUnRegister(MonitorIf<T> const& monitor) override {
        lum::os::mutex_guard held(lock_);
        monitors_.remove_if([&](MonitorIf<T>* m) { return m == &monitor; });
    }

private:
    T value_;
    mutable lum::os::mutex lock_;
    std::list<MonitorIf<T>*> monitors_;   // in order of registration
};

}  // namespace qv::zel::Gre
