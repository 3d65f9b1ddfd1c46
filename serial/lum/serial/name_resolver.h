// The host names of the serial functions' peers (connect hosts, UDP
// destinations, dial strings), looked up without ever holding up the
// loop.  A dotted address is read at once; a name goes to a worker
// thread of its own, and until its answer is in the cache the name
// resolves to nothing: the caller treats it as a failed connect or a
// datagram without a destination.  Answers are looked up again after a
// while, the old one serving meanwhile.
#pragma once

#include <memory>

#include "lum/async/core.h"
#include "lum/tcpip/address.h"

namespace lum::serial {

class name_resolver {
public:
    // Seconds an answer serves before it is looked up again, and before a
    // name that found nothing is tried again.
    static constexpr unsigned long refresh_s = 60;
    static constexpr unsigned long retry_s = 5;
    // Names remembered at most; the oldest answer makes room, and while
    // all of them wait for theirs a new name resolves to nothing.
    static constexpr std::size_t cache_limit = 64;

    explicit name_resolver(lum::async::clock_source& clocks = lum::async::system_clock());
    // Never waits for a lookup in progress: the worker ends after it.
    ~name_resolver();
    name_resolver(name_resolver const&) = delete;
    name_resolver& operator=(name_resolver const&) = delete;

    // `out` := the host's address with its port, when the host is a
    // dotted address or a name whose answer is in; otherwise `out` is
    // not valid (and the name is being looked up).  True when valid and
    // not 0.0.0.0.  Any thread.
    bool resolve(tcpip::FQDNAddress const& host, tcpip::address& out);

    // Lookups handed to the worker so far, and those it has finished.
    unsigned long lookups() const;
    unsigned long answers() const;

private:
    struct shared;
    std::shared_ptr<shared> shared_;
    lum::async::clock_source& clocks_;
};

}  // namespace lum::serial
