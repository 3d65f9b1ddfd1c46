/*
 * Answers name lookups from a cache behind one lock, which a detached worker thread fills.
 * resolve() reads the cache and, for a new or stale name, queues it through ask(); run() takes
 * names off the queue, looks each up with the lock released and writes the answer back. The first
 * ask() starts the worker. Worker and resolver share ownership of the state, so the destructor can
 * set quit and return while a lookup still runs.
 */
#include "lum/serial/name_resolver.h"

#include <arpa/inet.h>
#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace lum::serial {

namespace {

struct answer {
    tcpip::address found;      // the host's address, port 0; not valid: none
    unsigned long asked_at;    // uptime when the lookup was asked for
    bool pending;              // with the worker
};

}  // namespace

// Lives as long as the worker or the resolver, whichever ends last.
struct name_resolver::shared : std::enable_shared_from_this<shared> {
    std::mutex lock;
    std::condition_variable wake;
    std::map<std::string, answer> names;
    std::deque<std::string> waiting;
    bool worker = false;
    bool quit = false;
    unsigned long lookups = 0;
    unsigned long answers = 0;

    void run() {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            wake.wait(held, [this] { return quit || !waiting.empty(); });
            // quit is tested before the queue, so names still waiting at the end are dropped, not
            // looked up.
            if (quit)
                return;
            std::string const name = waiting.front();
            waiting.pop_front();
            held.unlock();
            tcpip::address const found(name);   // the system resolver: may take seconds
            held.lock();
            ++answers;
            // make_room() spares pending entries, so a queued name normally still has its entry
            // here.
            auto at = names.find(name);
            if (at != names.end()) {
                at->second.found = found;
                at->second.found.set_port(0);
                at->second.pending = false;
            }
        }
    }

    // Under the lock.
    void ask(std::string const& name, answer& a, unsigned long now) {
        a.pending = true;
        a.asked_at = now;
        ++lookups;
        waiting.push_back(name);
        if (!worker) {
            worker = true;
            // The lambda's shared_ptr keeps lock, queue and cache alive until run() returns, even
            // if the resolver goes first.
            std::thread([keep = shared_from_this()] {
                ::pthread_setname_np(::pthread_self(), "resolver");
                keep->run();
            }).detach();
        }
        wake.notify_one();
    }

    // Under the lock: room for one more name; false when every name
    // remembered still waits for its answer.
    bool make_room() {
        if (names.size() < cache_limit)
            return true;
        // A linear search for the earliest asked_at among the answered names; pending ones are
        // passed over because the worker will write to them.
        auto oldest = names.end();
        for (auto at = names.begin(); at != names.end(); ++at)
            if (!at->second.pending &&
                (oldest == names.end() || at->second.asked_at < oldest->second.asked_at))
                oldest = at;
        if (oldest == names.end())
            return false;
        names.erase(oldest);
        return true;
    }
};

name_resolver::name_resolver(lum::async::clock_source& clocks)
    : shared_(std::make_shared<shared>()), clocks_(clocks) {}

name_resolver::~name_resolver() {
    std::lock_guard<std::mutex> held(shared_->lock);
    shared_->quit = true;
    shared_->wake.notify_all();
}

bool name_resolver::resolve(tcpip::FQDNAddress const& host, tcpip::address& out) {
    std::string const& text = host.GetHost();
    // For "host:23" the name is "host", and ":23" is put back behind the found address below;
    // without a colon the whole text is the name.
    std::string const name = text.substr(0, text.find(':'));
    in_addr numeric;
    if (name.empty() || ::inet_aton(name.c_str(), &numeric) != 0) {
        // no name to look up: the address class reads it at once
        host.GetAddress(out);
        return out.is_valid_and_nonzero();
    }
    unsigned long const now = clocks_.uptime_s();
    tcpip::address found;
    {
        std::lock_guard<std::mutex> held(shared_->lock);
        auto at = shared_->names.find(name);
        if (at == shared_->names.end()) {
            if (!shared_->make_room()) {
                out = tcpip::address();
                return false;
            }
            at = shared_->names.emplace(name, answer{tcpip::address(), now, false}).first;
            shared_->ask(name, at->second, now);
        } else if (!at->second.pending) {
            // An answer asked for at 100 s is asked for again from 160 s on, a failed one from 105
            // s. Only a call to resolve() triggers this, so unused names cost no lookups.
            unsigned long const age = at->second.found.is_valid() ? refresh_s : retry_s;
            if (now - at->second.asked_at >= age)
                shared_->ask(name, at->second, now);
        }
        // Copied under the lock, as the worker may overwrite the entry once it is released.
        found = at->second.found;
    }
    if (!found.is_valid()) {
        out = tcpip::address();
        return false;
    }
    // the text's own port, then the host's port over it
    out = tcpip::address(found.get_address_str() + text.substr(name.size()));
    if (host.GetPort() != 0)
        out.set_port(host.GetPort());
    return out.is_valid_and_nonzero();
}

unsigned long name_resolver::lookups() const {
    std::lock_guard<std::mutex> held(shared_->lock);
    return shared_->lookups;
}

unsigned long name_resolver::answers() const {
    std::lock_guard<std::mutex> held(shared_->lock);
    return shared_->answers;
}

}  // namespace lum::serial
