/*
 * Runs a thread object's body on a detached pthread and lets others wait for its end, cancel it or
 * reach it through handles. insert() registers the object and creates the pthread; entry()
 * dispatches the body, and its finisher calls run::end(), which unregisters the object, sets the
 * final state and wakes a waiting erase(). The registry's lock guards the thread list and the
 * links between threads and handles. An object can be inserted again after its end, with a fresh
 * run each time.
 */
#include "lum/os/thread.h"

#include <cxxabi.h>
#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "lum/os/delay.h"
#include "lum/os/mutex.h"

// Integer division loses the remainder: 255 gives 36, 100 gives 14, and everything below 7 gives
// 0.
int standard_to_posix(int priority) {
    if (priority > 255)
        priority = 255;
    if (priority < 0)
        priority = 1;
    return priority / 7;
}

// Reverses standard_to_posix() only up to its rounding: 100 became 14 and comes back as 98. 37
// would give 259 and is capped at 255.
int posix_to_standard(int priority) {
    int p = priority * 7;
    if (p > 255)
        return 255;
    if (p < 0)
        return 1;
    return p;
}

namespace lum::os {

namespace {

pthread_t const no_thread = static_cast<pthread_t>(-1);

struct registry {
    mutex lock;
    std::list<thread_os_iface*> threads;
};

// Never destroyed: threads may still end while the process exits.
registry& the_registry() {
    static registry* r = new registry;
    return *r;
}

std::atomic<bool> realtime{false};
// The thread object whose body runs on this thread: an erase from its own
// body must not wait for itself, even before the starter stored the id.
thread_local thread_os_iface* running_here = nullptr;
std::atomic<int> threads_created{0};
// Sum over all insertions for the trace; it is not reduced when a thread ends.
std::atomic<unsigned long> stack_total{0};

bool tracing() {
    // Read anew on each call. Base 0 accepts 1 as well as 0x1; a text without a number counts as 0
    // and leaves tracing off.
    char const* v = std::getenv("QV_THREAD_TRACE");
    return v && std::strtoul(v, nullptr, 0) != 0;
}

void* as_pointer(pthread_t id) { return reinterpret_cast<void*>(id); }

}  // namespace

// What a thread's end is waited on with; shared with the thread itself so
// that it stays valid when the owner is destroyed right after the end.
struct thread_os_iface::run {
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;

    // Held by the starter until the id is stored, and by the ending
    // thread while it finishes, so the end never precedes the start.
    void end(thread_os_iface& t, thread_states outcome) {
        std::lock_guard<std::mutex> g(m);
        t.finish(outcome);
        ended = true;   // the object may be gone from here on
        cv.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> g(m);
        // ended stays true, so a wait that begins after the end returns at once.
        cv.wait(g, [this] { return ended; });
    }
};

namespace {

// Lives on the heap because insert() may return before the new thread reads it. entry() deletes
// it; insert() does so only when no thread was created.
struct start_args {
    thread_os_iface* self;
    std::shared_ptr<void> keep;
};

}  // namespace

char const* thread_state_name(int state) {
    // Indexed by the state's number, so the order must follow that of thread_states.
    static char const* const names[] = {" dormant", "   ready", "  active", "detached", "uhexcept"};
    return state >= 0 && state <= 4 ? names[state] : "bad state";
}

void enable_realtime_threading() { realtime = true; }
void disable_realtime_threading() { realtime = false; }

// A request of 20000 gives 22048; one of 4096 gives 6144 and is raised to 16384. host_stack_floor
// then applies if it is higher still.
unsigned long thread_stack_size(int requested) {
    unsigned long size = static_cast<unsigned long>(static_cast<unsigned>(requested)) + 2048;
    size = std::max(size, 16384ul);
    return std::max(size, host_stack_floor);
}

thread_os_iface::thread_os_iface() : id_(no_thread) {}

thread_os_iface::thread_os_iface(std::string const& name, int priority, int stack, unsigned)
    : name_(name), current_priority_(priority), requested_priority_(priority), stack_(stack),
      id_(no_thread) {}

thread_os_iface::~thread_os_iface() {
    {
        // connect() and disconnect() change the same list under this lock. The handles are told
        // and dropped here, so the erase() below does not notify them a second time.
        mutex_guard g(the_registry().lock);
        for (thread_handle* h : handles_) {
            h->erasing();
            h->flush();
        }
        handles_.clear();
    }
    erase();
}

void thread_os_iface::insert(std::string const& name, int priority, int stack, unsigned) {
    if (state_ == active)
        throw error("thread::insert:", "Cannot restart an inserted thread with new parameters");
    name_ = name;
    requested_priority_ = priority;
    stack_ = stack;
    insert();
}

void thread_os_iface::insert() {
    if (name_.empty() || requested_priority_ == 0 || stack_ == 0)
        throw error("thread::insert:", "No thread parameters have been specified");
    current_priority_ = requested_priority_;
    // Kept so that a failed pthread_create() can put the old state back.
    int const previous = state_;
    if (previous == ready || previous == active)
        throw error("thread::insert: restart: " + name_, "already running");

    // Registered before the thread exists: a short body could otherwise finish first, and its
    // entry would then be added after the removal and stay. Both failure paths below take it out
    // again.
    thread_insert(*this);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nobody joins the thread. Its end is awaited through the run, and the system frees its
    // resources by itself.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
#ifdef LUM_DEVICE_BUILD
    if (realtime) {
        sched_param p{};
        p.sched_priority = standard_to_posix(requested_priority_);
        pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
        pthread_attr_setschedparam(&attr, &p);
        // Without this the policy and priority set above are ignored and the creator's are
        // inherited.
        pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    }
#endif
    // Without real-time scheduling the default policy is inherited.
    unsigned long const size = thread_stack_size(stack_);
    stack_total += size;
    if (int r = pthread_attr_setstacksize(&attr, size); r != 0) {
        pthread_attr_destroy(&attr);
        thread_remove(*this);
        throw error("thread::insert: set stack size: " + name_, error_text(r));
    }
    int const sequence = threads_created++;
    bool const trace = tracing();
    if (trace)
        std::cout << "INSERTING: [" << static_cast<void*>(this) << "] " << name_ << ":" << sequence
                  << " priority:" << current_priority_ << ", stack:" << stack_
                  << ", stack-total:" << stack_total.load();

    // The new thread reads these at once, so they are set before it is created. The run must be
    // new, since ended in the last one stays true.
    stop_ = false;
    outcome_ = detached;
    run_ = std::make_shared<run>();
    auto* args = new start_args{this, run_};
    // Set before creation, because the body sets active; a later store here could overwrite that
    // or even the final state.
    state_ = ready;
    pthread_t id;
    int r;
    {
        // Without the lock a short body could finish and clear id_, and the id of the ended thread
        // would then be stored over it.
        std::lock_guard<std::mutex> g(run_->m);
        r = pthread_create(&id, &attr, &entry, args);
        if (r == 0)
            id_ = id;
    }
    pthread_attr_destroy(&attr);
    if (trace) {
        std::cout << ", r:" << r << ", id" << as_pointer(r == 0 ? id : no_thread) << " by "
                  << as_pointer(pthread_self()) << std::endl;
        print_backtrace();
    }
    if (r != 0) {
        delete args;
        run_.reset();
        state_ = previous;
        thread_remove(*this);
        throw error("thread::insert: create: " + name_, error_text(r));
    }
}

void* thread_os_iface::entry(void* arg) {
    auto* args = static_cast<start_args*>(arg);
    thread_os_iface* self = args->self;
    std::shared_ptr<run> keep = std::static_pointer_cast<run>(args->keep);
    delete args;
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
    running_here = self;

    // Runs on every way out: return, exception, cancellation, self-erase.
    struct finisher {
        thread_os_iface* self;
        std::shared_ptr<run> keep;
        ~finisher() {
            int old;
            // A late pthread_cancel() must not unwind out of end(), or a waiting erase() would
            // never be woken. outcome_ is read before end() sets ended, while the object still has
            // to exist.
            pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
            keep->end(*self, static_cast<thread_states>(self->outcome_.load()));
        }
    } f{self, keep};

    // f is older than this block and is destroyed after it, so an outcome set by a handler is in
    // place when the finisher reads it.
    try {
        // An erase() that came before the body began has set stop_, and the body is then skipped.
        if (!self->stop_)
            self->dispatch();
    } catch (abi::__forced_unwind&) {
        throw;   // cancellation and pthread_exit unwind through here
    } catch (...) {
        self->outcome_ = uhexcept;
        std::cout << "ERROR: Unexpected exception caught at " << __FILE__ << ":" << __LINE__
                  << " thread_entry" << std::endl;
    }
    return nullptr;
}

void thread_os_iface::finish(thread_states outcome) {
    // state_ comes last: once thread_running() answers false because of it, the registry entry and
    // the id are already cleared.
    thread_remove(*this);
    id_ = no_thread;
    state_ = outcome;
}

// Keeps the body's exceptions inside the thread: they are printed and the thread ends as uhexcept.
// A forced unwind has to be passed on, because glibc aborts the process when a handler swallows
// it.
void thread_run_body(thread_os_iface& t, void (*call)(void*), void* arg) {
    t.set_state(active);
    try {
        call(arg);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (std::exception const& e) {
        t.outcome_ = uhexcept;
        std::cout << "UHE: thread '" << t.name() << "': " << e.what() << std::endl;
    } catch (...) {
        t.outcome_ = uhexcept;
        std::cout << "UHE: thread '" << t.name() << "': unknown exception" << std::endl;
    }
}

void thread_os_iface::erase() { erase(detached); }

void thread_os_iface::erase(thread_states new_state) {
    int const current = state_;
    if (tracing()) {
        std::cout << "ERASING: [" << static_cast<void*>(this) << "] "
                  << " s:" << thread_state_name(new_state) << "[" << new_state << "]"
                  << " (" << thread_state_name(current) << "[" << current << "]) "
                  << " '" << name_ << "' (" << as_pointer(id_) << ") "
                  << " by " << as_pointer(pthread_self()) << std::endl;
        print_backtrace();
    }
    if (new_state != detached && new_state != uhexcept)
        return;
    // A thread that never started or has already ended has nothing to cancel or wait for.
    if (current != ready && current != active)
        return;

    // Stored before the cancel, since the finisher reports whatever stands here. An exception from
    // the body can still change it to uhexcept.
    outcome_ = new_state;
    signal_erasing();
    if (running_here == this)
        pthread_exit(nullptr);   // unwinds to the entry routine, which finishes

    // The copy keeps the mutex and condition variable alive through the wait, even after the
    // thread drops its own reference.
    std::shared_ptr<run> r = run_;
    // stop_ catches a thread that has not reached its body, the cancel one that is in it.
    // Cancellation is deferred, so a body that reaches no cancellation point is waited for without
    // limit.
    stop_ = true;
    pthread_t const id = id_;
    if (id != no_thread)
        pthread_cancel(id);
    if (r)
        r->wait();
}

// Only in the dormant and ready states does the value also reach requested_priority_, from which
// the next insert() starts. Given to an active thread, it lasts for that run.
int thread_os_iface::set_priority(int priority) {
#ifdef LUM_DEVICE_BUILD
    sched_param p{};
    p.sched_priority = standard_to_posix(priority);
    if (int r = pthread_setschedparam(id_, SCHED_FIFO, &p); r != 0)
        throw error("thread::set_priority", error_text(r));
#endif
    // The host build runs every thread under the default policy.
    if (state_ == dormant || state_ == ready)
        requested_priority_ = priority;
    int previous = current_priority_;
    current_priority_ = priority;
    return previous;
}

// Called with the registry's lock held, as connect() does; the handle's pointer and the list entry
// change together.
void thread_os_iface::insert(thread_handle& h) {
    h.thread_ = this;
    handles_.push_back(&h);
}

void thread_os_iface::remove(thread_handle& h) {
    h.thread_ = nullptr;
    handles_.remove(&h);
}

void thread_os_iface::signal_erasing() {
    mutex_guard g(the_registry().lock);
    for (thread_handle* h : handles_)
        h->erasing();
}

void thread_os_iface::signal_restarting() {
    mutex_guard g(the_registry().lock);
    for (thread_handle* h : handles_)
        h->restarting();
}

void thread_insert(thread_os_iface& t) {
    registry& r = the_registry();
    mutex_guard g(r.lock);
    r.threads.push_back(&t);
}

// The handle list is emptied too, so handles connected during one run are not notified about the
// next.
void thread_remove(thread_os_iface& t) {
    registry& r = the_registry();
    mutex_guard g(r.lock);
    for (thread_handle* h : t.handles_)
        h->flush();
    t.handles_.clear();
    r.threads.remove(&t);
}

std::size_t thread_count() {
    registry& r = the_registry();
    mutex_guard g(r.lock);
    return r.threads.size();
}

namespace {

// A zero delay asks once, whatever tries says. With 1000 and 5 it sleeps at most five times, about
// 5 ms, and the test after the last sleep still counts.
bool poll(thread_os_iface& t, unsigned long delay_us, unsigned int tries, bool (*done)(int)) {
    if (delay_us == 0)
        return done(t.state());
    while (!done(t.state()) && tries > 0) {
        delay(delay_us);
        --tries;
    }
    return done(t.state());
}

}  // namespace

bool thread_started(thread_os_iface& t, unsigned long delay_us, unsigned int tries) {
    // Relies on the enumerators' order: a thread that has already ended is above ready and counts
    // as started.
    return poll(t, delay_us, tries, [](int s) { return s > ready; });
}

bool thread_erased(thread_os_iface& t, unsigned long delay_us, unsigned int tries) {
    // A dormant thread, never inserted, counts as erased as well.
    return poll(t, delay_us, tries, [](int s) { return s != ready && s != active; });
}

bool thread_running(thread_os_iface const& t) {
    int const s = t.state();
    return s == ready || s == active;
}

bool thread_stop(thread_os_iface& t, unsigned long limit_us, unsigned long poll_us) {
    // A step of 0 would never advance waited and the loop might not end.
    poll_us = std::max(poll_us, 1ul);
    // The limit is checked before each sleep, so 1000 with steps of 300 sleeps four times, 1200 in
    // all.
    for (unsigned long waited = 0; thread_running(t) && waited < limit_us; waited += poll_us)
        delay(poll_us);
    if (!thread_running(t))
        return true;
    // Reached only when the thread outlasted the limit. erase() waits for the end, so the call may
    // take longer than limit_us.
    t.erase();
    return false;
}

unsigned long thread_self() { return static_cast<unsigned long>(pthread_self()); }

std::string thread_id_text(unsigned long id) {
    char buf[32];
    // Pads to eight digits, so 0x1a2b gives 00001a2b; a longer id is written in full.
    std::snprintf(buf, sizeof buf, "%08lx", id);
    return buf;
}

int thread_adjust_self_priority(int priority) {
#ifdef LUM_DEVICE_BUILD
    sched_param p{};
    p.sched_priority = standard_to_posix(priority);
    if (int r = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p); r != 0)
        throw error("thread::set_priority", error_text(r));
#else
    (void)priority;
#endif
    return 0;
}

void print_backtrace() {}

// ---- handles

thread_handle::thread_handle(thread_os_iface& t) { connect(static_cast<unsigned long>(t.id())); }

thread_handle::thread_handle(thread_handle const& other) {
    // Copying an unconnected handle throws. The copy looks the thread up again by id, so it stays
    // unconnected if that thread has left the registry.
    other.connected();
    connect(static_cast<unsigned long>(other.thread_->id()));
}

thread_handle::thread_handle(unsigned long id) { connect(id); }

thread_handle::thread_handle() { connect(thread_self()); }

thread_handle::~thread_handle() { disconnect(); }

// Leaves the old thread's list first, as a handle belongs to one thread at a time. An id that is
// not registered, such as that of a thread not started by insert(), leaves the handle unconnected
// without an error; operator-> throws later.
void thread_handle::connect(unsigned long id) {
    disconnect();
    registry& r = the_registry();
    mutex_guard g(r.lock);
    for (thread_os_iface* t : r.threads) {
        if (static_cast<unsigned long>(t->id()) == id) {
            t->insert(*this);
            return;
        }
    }
}

void thread_handle::disconnect() {
    // Taken before thread_ is tested, because the link is changed under this lock.
    mutex_guard g(the_registry().lock);
    if (thread_)
        thread_->remove(*this);
}

void thread_handle::connected() const {
    if (!thread_)
        throw thread_handle_error("thread_handle::connected", "NOT CONNECTED", thread_self());
}

thread_os_iface* thread_handle::operator->() const {
    connected();
    return thread_;
}

}  // namespace lum::os
