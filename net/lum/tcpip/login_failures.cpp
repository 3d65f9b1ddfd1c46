/*
 * Counts recent failures per peer and reports a peer as blocked once it has limit_ of them within
 * window_. Each public call takes lock_, and ageing happens during those calls, with no timer. A
 * limit below 1 turns it off.
 */
#include "lum/tcpip/login_failures.h"

#include <iterator>

#include "lum/os/delay.h"

namespace lum::tcpip {

void login_failures::configure(int limit, unsigned long window,
                               std::function<unsigned long()> clock) {
    os::mutex_guard g(lock_);
    limit_ = limit;
    window_ = window;
    clock_ = std::move(clock);
    failures_.clear();
}

unsigned long login_failures::now() { return clock_ ? clock_() : os::uptime(); }

// Times are stored oldest first, so each scan stops at the first recent one. Emptied peers are
// erased, which keeps back() valid in record().
void login_failures::expire(unsigned long now) {
    for (auto it = failures_.begin(); it != failures_.end();) {
        auto& times = it->second;
        while (!times.empty() && now - times.front() >= window_)
            times.pop_front();
        it = times.empty() ? failures_.erase(it) : std::next(it);
    }
}

void login_failures::record(std::uint32_t peer) {
    os::mutex_guard g(lock_);
    if (limit_ < 1)
        return;
    unsigned long const t = now();
    expire(t);
    auto& times = failures_[peer];
    times.push_back(t);
    // Keeps the newest limit_ times: with limit 3 and window 60, failures at 10, 20, 30, 40 keep
    // the last three, and the block ends at 80.
    while (times.size() > static_cast<std::size_t>(limit_))
        times.pop_front();
    if (failures_.size() > max_peers) {
        // The peer heard from least recently makes room.
        auto oldest = failures_.begin();
        for (auto it = failures_.begin(); it != failures_.end(); ++it)
            if (it->second.back() < oldest->second.back())
                oldest = it;
        failures_.erase(oldest);
    }
}

bool login_failures::blocked(std::uint32_t peer) {
    os::mutex_guard g(lock_);
    if (limit_ < 1)
        return false;
    expire(now());
    auto const it = failures_.find(peer);
    return it != failures_.end() && it->second.size() >= static_cast<std::size_t>(limit_);
}

}  // namespace lum::tcpip
