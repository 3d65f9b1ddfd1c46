// A detached POSIX thread that runs one member function of an object and
// deletes itself once it is both detached and done (whichever comes
// last).  Used by the SCEP requests: each owns its request.
#pragma once

#include <pthread.h>

#include <exception>

#include "lum/os/mutex.h"
#include "qv/reporters.h"

namespace qv::zel::utils {

// Runs a member function on its own POSIX thread and settles who frees the object. The caller
// makes it with new, starts it, and later lets go through DetachCommon or AsyncDelete; the running
// function receives the Thread and can poll ThreadMustExit. The running count and the detached
// flag share one lock, so exactly one side sees both conditions met and deletes. After letting go,
// the caller must not touch the object, which may already be gone.
template <typename T>
class Thread {
public:
    using Function = void (T::*)(Thread<T>&);

    Thread(T* object, Function function, bool owns_object)
        : object_(object), function_(function), owns_(owns_object) {}
    Thread(Thread const&) = delete;
    Thread& operator=(Thread const&) = delete;

    ~Thread() {
        if (!detached_)
            __qv_assert_failed("../utils-thread-inl", 43, "~Thread");
        if (owns_)
            delete object_;
    }

    bool StartNewThread() {
        if (!object_ || !function_) {
            __qv_assert_failed("../utils-thread-inl", 55, "StartNewThread");
            return false;
        }
        // Held across the creation: the new thread needs this lock to lower running_, so it cannot
        // do so before the count has been raised below.
        lum::os::mutex_guard g(lock_);
        pthread_t id;
        if (start_(&id, &Thread::StaticStartThreadMainDefault, this) != 0) {
            __qv_assert_failed("../utils-thread-inl", 65, "StartNewThread");
            return false;
        }
        ++running_;
        ::pthread_detach(id);
        return true;
    }

    bool ThreadMustExit() const {
        lum::os::mutex_guard g(lock_);
        return must_exit_;
    }

    void RequestAllThreadsToExit() {
        lum::os::mutex_guard g(lock_);
        must_exit_ = true;
    }

    void DetachCommon() {
        bool remove = false;
        {
            lum::os::mutex_guard g(lock_);
            if (detached_) {
                __qv_assert_failed("../utils-thread-inl", 119, "DetachCommon");
                return;
            }
            detached_ = true;
            // With no thread running, this call has to delete the object; otherwise the last
            // thread to finish does.
            remove = running_ == 0;
        }
        // The delete waits until the guard is gone, because lock_ is a member of the object.
        if (remove)
            delete this;
    }

    // The exit flag is set first, since the object may be deleted by the time DetachCommon
    // returns. Nothing here waits: a function that does not poll the flag runs to its end.
    void AsyncDelete() {
        RequestAllThreadsToExit();
        DetachCommon();
    }

    // The thread's lock: the object may guard its own fields with it.
    lum::os::mutex& Lock() const { return lock_; }

    static void* StaticStartThreadMainDefault(void* self) {
        auto* thread = static_cast<Thread<T>*>(self);
        StaticStartFunctionHelper(thread, thread ? thread->function_ : nullptr);
        return nullptr;
    }

    static void StaticStartFunctionHelper(Thread<T>* thread, Function function) {
        if (!thread || !function) {
            __qv_assert_failed("../utils-thread-inl", 155, "StaticStartFunctionHelper");
            return;
        }
        // An exit request made before the thread gets here skips the function, but the count below
        // is still lowered.
        if (!thread->ThreadMustExit()) {
            // An exception leaving the thread's start routine would end the process, so it is
            // reported here and the thread goes on to its bookkeeping.
            try {
                (thread->object_->*function)(*thread);
            } catch (std::exception const&) {
                __qv_assert_failed("../utils-thread-inl", 187, "StaticStartFunctionHelper");
            } catch (...) {
                __qv_assert_failed("../utils-thread-inl", 187, "StaticStartFunctionHelper");
            }
        }
        bool remove = false;
        {
            lum::os::mutex_guard g(thread->lock_);
            if (thread->running_ == 0)
                __qv_assert_failed("../utils-thread-inl", 195, "StaticStartFunctionHelper");
            else
                --thread->running_;
            remove = thread->running_ == 0 && thread->detached_;
        }
        if (remove)
            delete thread;
    }

    // Tests: the thread creation, in place of pthread_create.
    using Starter = int (*)(pthread_t*, void* (*)(void*), void*);
    static void SetStarterForTests(Starter starter) { start_ = starter ? starter : &create; }

private:
    static int create(pthread_t* id, void* (*body)(void*), void* arg) {
        return ::pthread_create(id, nullptr, body, arg);
    }

    T* object_;
    Function function_;
    bool owns_;
    mutable lum::os::mutex lock_;
    int running_ = 0;
    bool must_exit_ = false;
    bool detached_ = false;

    static inline Starter start_ = &Thread::create;
};

}  // namespace qv::zel::utils
