// Failed logins per peer address within a sliding window, shared by every
// session of a server.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>

#include "lum/os/mutex.h"

namespace lum::tcpip {

// The table keeps only what can still count and a bounded number of
// peers.
class login_failures {
public:
    // A limit below 1 turns the check off.  clock: seconds on a
    // monotonic scale (lum::os::uptime when empty).
    void configure(int limit, unsigned long window, std::function<unsigned long()> clock);
    void record(std::uint32_t peer);
    // True while the peer has `limit` failures within the window.
    bool blocked(std::uint32_t peer);

    static constexpr std::size_t max_peers = 1024;
    // What a blocked peer is told.
    static constexpr char const* refusal =
        "Too many failed logins from this address, try again later.";

private:
    void expire(unsigned long now);

    unsigned long now();

    int limit_ = 0;
    unsigned long window_ = 0;  // seconds
    std::function<unsigned long()> clock_;
    std::map<std::uint32_t, std::list<unsigned long>> failures_;  // times, oldest first
    os::mutex lock_;
};

}  // namespace lum::tcpip
