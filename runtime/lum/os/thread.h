// Named, detached threads that run one member function of their owner,
// and the process-wide registry of running threads.
//
// erase() from another thread cancels the thread at its next cancellation
// point (a blocking wait, read, sleep) and waits until it has unwound.
// The unwinding is a forced-unwind exception: a catch (...) in a thread
// body must rethrow abi::__forced_unwind (<cxxabi.h>) first, or the
// process aborts.
#pragma once

#include <pthread.h>

#include <atomic>
#include <list>
#include <memory>
#include <string>

#include "lum/os/error.h"

// The system's priority scale (0 to 255) against POSIX priorities.
int standard_to_posix(int priority);
int posix_to_standard(int priority);

namespace lum::os {

enum thread_states : int {
    dormant = 0,   // never started
    ready = 1,     // created, its function has not begun
    active = 2,    // its function runs
    detached = 3,  // ended normally or was erased
    uhexcept = 4,  // ended by an unhandled exception
};

// The 8-character trace name of a state ("bad state" above 4).
char const* thread_state_name(int state);

void enable_realtime_threading();
void disable_realtime_threading();

// Stack actually given to a thread asked for `requested` bytes: the
// device's rule is requested + 2048, at least 16384; the host build has a
// floor for its 64-bit libraries (iostreams, resolver).
unsigned long thread_stack_size(int requested);
#ifdef LUM_DEVICE_BUILD
inline constexpr unsigned long host_stack_floor = 0;
#else
inline constexpr unsigned long host_stack_floor = 256 * 1024;
#endif

class thread_handle;

class thread_os_iface {
public:
    thread_os_iface();
    thread_os_iface(std::string const& name, int priority, int stack, unsigned flags);
    // The owner's thread must destroy it from another thread.  A running
    // thread is stopped and waited for first.
    virtual ~thread_os_iface();
    thread_os_iface(thread_os_iface const&) = delete;
    thread_os_iface& operator=(thread_os_iface const&) = delete;

    void insert(std::string const& name, int priority, int stack, unsigned flags);
    void insert();
    // Stop the thread.  From another thread it asks the thread to stop,
    // cancels its blocking wait and waits until it has ended; on its own
    // thread the thread ends at once.
    void erase();
    void erase(thread_states new_state);
    int set_priority(int priority);

    void insert(thread_handle& h);
    void remove(thread_handle& h);
    void signal_erasing();
    void signal_restarting();

    int state() const { return state_.load(); }
    std::string const& name() const { return name_; }
    int current_priority() const { return current_priority_; }
    int requested_priority() const { return requested_priority_; }
    int stack() const { return stack_; }
    pthread_t id() const { return id_.load(); }
    // Set by erase() from another thread: a loop that sees it should return.
    bool stop_requested() const { return stop_.load(); }

protected:
    virtual void dispatch() = 0;
    // Called by dispatch() around the user's function.
    void set_state(thread_states s) { state_.store(s); }

private:
    struct run;
    static void* entry(void* self);
    void finish(thread_states outcome);

    std::atomic<int> state_{dormant};
    std::string name_;
    int current_priority_ = 0;
    int requested_priority_ = 0;
    int stack_ = 0;
    std::atomic<pthread_t> id_;
    std::atomic<bool> stop_{false};
    std::atomic<int> outcome_{detached};
    std::list<thread_handle*> handles_;
    std::shared_ptr<run> run_;   // outlives the object while its thread ends

    friend class thread_handle;
    friend void thread_remove(thread_os_iface&);
    friend void thread_run_body(thread_os_iface&, void (*)(void*), void*);
};

template <typename T>
class thread : public thread_os_iface {
public:
    thread() = default;
    ~thread() override { erase(); }

    void insert(std::string const& name, T& object, void (T::*function)(), int priority,
                int stack, unsigned flags) {
        object_ = &object;
        function_ = function;
        thread_os_iface::insert(name, priority, stack, flags);
    }
    using thread_os_iface::insert;

protected:
    void dispatch() override;

private:
    static void call_function(void* self);

    T* object_ = nullptr;
    void (T::*function_)() = nullptr;
};

// Notified when the thread it watches is erased.
class thread_handle {
public:
    explicit thread_handle(thread_os_iface& t);
    thread_handle(thread_handle const& other);
    explicit thread_handle(unsigned long id);
    thread_handle();
    virtual ~thread_handle();
    thread_handle& operator=(thread_handle const&) = delete;

    virtual void restarting() {}
    virtual void erasing() {}

    void connect(unsigned long id);
    void disconnect();
    void connected() const;
    bool is_connected() const { return thread_ != nullptr; }
    thread_os_iface* operator->() const;
    void flush() { thread_ = nullptr; }

private:
    friend class thread_os_iface;
    thread_os_iface* thread_ = nullptr;
};

class thread_handle_error : public where_what_error {
public:
    thread_handle_error(std::string where, std::string what, unsigned long id)
        : where_what_error(std::move(where), std::move(what)), id_(id) {}
    unsigned long id() const { return id_; }

private:
    unsigned long id_;
};

void thread_insert(thread_os_iface& t);
void thread_remove(thread_os_iface& t);
bool thread_started(thread_os_iface& t, unsigned long delay_us, unsigned int tries);
bool thread_erased(thread_os_iface& t, unsigned long delay_us, unsigned int tries);
// Created and not yet ended.
bool thread_running(thread_os_iface const& t);
// Waits up to limit_us, looking every poll_us, for t to end by itself, and
// erases it when it has not; true when it ended by itself.
bool thread_stop(thread_os_iface& t, unsigned long limit_us, unsigned long poll_us);
unsigned long thread_self();
std::string thread_id_text(unsigned long id);
int thread_adjust_self_priority(int priority);
void print_backtrace();
// Number of threads in the registry.
std::size_t thread_count();

// Run on the thread by thread<T>: the user's function under the rules of
// the registry.  An escaping exception is reported and ends the thread in
// state uhexcept; cancellation unwinds through it.
void thread_run_body(thread_os_iface& t, void (*call)(void*), void* arg);

template <typename T>
void thread<T>::call_function(void* self) {
    auto* t = static_cast<thread<T>*>(self);
    if (t->function_)
        (t->object_->*(t->function_))();
}

template <typename T>
void thread<T>::dispatch() {
    thread_run_body(*this, &thread<T>::call_function, this);
}

}  // namespace lum::os
