/*
 * Carries notification lists from any thread to the agent thread. submit() sends at once when
 * already there; otherwise it queues the list and writes to an eventfd, whose readiness makes the
 * agent loop call drain(). One mutex guards the state, the queue and the descriptor, and sending
 * and freeing happen outside it. The agent thread calls adopt_agent_thread(), attach() and
 * detach() in that order.
 */
#include "lum/snmp/mib/notifications.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <iostream>
#include <vector>

#include "lum/os/mutex.h"
#include "lum/snmp/net_snmp.h"

namespace lum::snmp::mib::notifications {

namespace {

enum class agent_states { none, starting, serving, ended };

// The wake descriptor is valid only while the state is serving; otherwise it is -1.
struct hand_over {
    lum::os::mutex mutex;
    agent_states state = agent_states::none;
    pthread_t agent{};
    int wake = -1;                              // eventfd in the agent loop's read set
    std::deque<netsnmp_variable_list*> queue;   // owned
    bool reported_full = false;                 // one line per run of drops
};

// Lives until the process ends: the agent thread may still use it while
// the program exits.
hand_over& state() {
    static hand_over* h = new hand_over;
    return *h;
}

void send_now(netsnmp_variable_list* list) {
    // send_v2trap leaves the list with its caller, so it is freed here.
    send_v2trap(list);
    snmp_free_varbind(list);
}

// On the agent thread, when the wake descriptor is readable.
void drain(int fd, void*) {
    std::uint64_t count = 0;
    // Reading resets the eventfd's counter; without it the descriptor would stay readable and the
    // loop would spin. Several wakes collapse into one pass.
    ssize_t ignored = ::read(fd, &count, sizeof count);
    (void)ignored;
    std::deque<netsnmp_variable_list*> ready;
    {
        lum::os::mutex_guard g(state().mutex);
        ready.swap(state().queue);
    }
    for (auto* list : ready)
        send_now(list);
}

// The caller holds the mutex, so detach() can't close the descriptor during the write.
void wake(hand_over& h) {
    std::uint64_t const one = 1;
    ssize_t ignored = ::write(h.wake, &one, sizeof one);
    (void)ignored;
}

}  // namespace

void adopt_agent_thread() {
    auto& h = state();
    lum::os::mutex_guard g(h.mutex);
    h.agent = pthread_self();
    h.state = agent_states::starting;
}

bool attach() {
    auto& h = state();
    int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0 || register_readfd(fd, drain, nullptr) != FD_REGISTERED_OK) {
        // The descriptor isn't in the shared state yet, so detach() wouldn't close it.
        if (fd >= 0)
            ::close(fd);
        detach();
        return false;
    }
    lum::os::mutex_guard g(h.mutex);
    h.wake = fd;
    h.state = agent_states::serving;
    // Lists queued while starting had no descriptor to signal; one wake covers them all.
    if (!h.queue.empty())
        wake(h);
    return true;
}

void detach() {
    auto& h = state();
    std::deque<netsnmp_variable_list*> dropped;
    {
        lum::os::mutex_guard g(h.mutex);
        h.state = agent_states::ended;
        dropped.swap(h.queue);
        if (h.wake >= 0) {
            // Unregistered before closing, or the loop would go on watching a closed number.
            unregister_readfd(h.wake);
            ::close(h.wake);
            h.wake = -1;
        }
    }
    for (auto* list : dropped)
        snmp_free_varbind(list);
}

void wake_agent() {
    auto& h = state();
    lum::os::mutex_guard g(h.mutex);
    if (h.state == agent_states::serving)
        wake(h);
}

bool on_agent_thread() {
    auto& h = state();
    lum::os::mutex_guard g(h.mutex);
    // The state is tested because the thread id means nothing before adoption.
    return (h.state == agent_states::starting || h.state == agent_states::serving) &&
           pthread_equal(h.agent, pthread_self());
}

void submit(netsnmp_variable_list* list) {
    // Runs before the guard below, as it locks the same mutex itself.
    if (on_agent_thread()) {
        send_now(list);
        return;
    }
    auto& h = state();
    bool dropped = true, report = false;
    {
        lum::os::mutex_guard g(h.mutex);
        bool const running = h.state == agent_states::starting || h.state == agent_states::serving;
        if (running && h.queue.size() < capacity) {
            h.queue.push_back(list);
            dropped = false;
            h.reported_full = false;
            if (h.state == agent_states::serving)
                wake(h);
        } else if (running && !h.reported_full) {
            // With 64 waiting, the 65th list is dropped and reported, the 66th dropped silently;
            // the next accepted list rearms the report.
            h.reported_full = report = true;
        }
    }
    if (dropped)
        snmp_free_varbind(list);
    if (report)
        std::cout << "snmp::mib: notification queue full (" << capacity
                  << "), notifications dropped" << std::endl;
}

}  // namespace lum::snmp::mib::notifications
