// Recursive mutex and its scope guard.
#pragma once

#include <pthread.h>

#include <atomic>

namespace lum::os {

namespace event { class condition; }

// A recursive mutex.  The flag only switches a trace of every operation
// on standard output; the daemon makes all its mutexes untraced.
// Operations answer false on failure and never throw.
class mutex {
public:
    explicit mutex(bool trace = false);
    ~mutex();
    mutex(mutex const&) = delete;
    mutex& operator=(mutex const&) = delete;

    bool lock();
    bool trylock();
    void unlock();
    // True when the calling thread holds the mutex.
    bool is_locked() const;

private:
    friend class event::condition;
    void report(char const* operation, char const* detail) const;
    static void print(void const* self, char const* operation, char const* detail);
    void report_error(char const* operation, int result) const;
    // A condition wait gives the mutex up and takes it back.
    void released_for_wait();
    void reacquired_after_wait();

    pthread_mutex_t mutex_;
    std::atomic<pthread_t> owner_{};
    std::atomic<int> depth_{0};  // nesting of the owner; changed only by it
    bool trace_;
};

// Holds a mutex for its scope.
class mutex_guard {
public:
    explicit mutex_guard(mutex& m) : mutex_(&m) { mutex_->lock(); }
    ~mutex_guard() { mutex_->unlock(); }
    mutex_guard(mutex_guard const&) = delete;
    mutex_guard& operator=(mutex_guard const&) = delete;

private:
    mutex* mutex_;
};

}  // namespace lum::os
