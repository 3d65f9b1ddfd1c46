// The probes the connection tester sends: a poller sends one probe when
// asked, and tells afterwards whether a reply has come in since it was last
// asked.  The ICMP and TCP pollers do their network work as clients of the
// shared event loop; their callers are the monitor and web threads.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "lum/async/core.h"
#include "qv/zel/statistics.h"

namespace qv::zel::FactoryConfig {
class Parser;
}

namespace qv::zel::ConnectionTester {

enum Protocol : int { disabled = 0, icmp = 1, tcp = 2 };

enum PollerStatisticType : int { probes_sent = 0, replies_received = 1, poll_errors = 2 };

class PollerStatistics {
public:
    void Increment(PollerStatisticType type);
    void Clear();
    // The counter's decimal text; the flag has no effect.
    std::string ReportStr(PollerStatisticType type, bool html) const;
    std::uint32_t Count(PollerStatisticType type) const;

private:
    static constexpr int types = 3;
    std::array<Statistics::Counter, types> counters_;
};

class PollerIf {
public:
    PollerIf() = default;
    virtual ~PollerIf() = default;
    PollerIf(PollerIf const&) = delete;
    PollerIf& operator=(PollerIf const&) = delete;

    virtual void Start(lum::async::core& loop) = 0;
    virtual void Stop(lum::async::core& loop) = 0;
    virtual void SendData() = 0;
    virtual bool HasNewReply() = 0;
    virtual Protocol GetProtocol() const = 0;
    virtual std::string RemoteAddress() const = 0;
    virtual std::string Identity() const = 0;
    virtual PollerStatistics Stats() const = 0;
    virtual void ClearStats() = 0;
};

// Every message of the probes: one line on standard output.
void poller_message(std::string const& text);

// A disabled poller for 0, an ICMP poller with a new identifier for 1, a
// TCP poller for 2; anything else is reported and gives a disabled one.
// The poller is started on the loop; the caller owns it and disposes of it
// by Stop on the same loop and delete.
PollerIf* NewPoller(Protocol protocol, FactoryConfig::Parser& factory, lum::async::core& loop,
                    std::string const& target);
// The same, asking for the loop only when the poller needs one (a disabled
// poller does not), so that the loop can be bound late.
PollerIf* NewPoller(Protocol protocol, FactoryConfig::Parser& factory,
                    std::function<lum::async::core&()> const& loop, std::string const& target);

// The next ICMP identifier of this unit: the sequence is drawn from a
// state made of the factory's first MAC address (zero when unreadable,
// reported once).  One lock guards the state: pollers are made on more
// than one thread.
unsigned short next_icmp_identifier(FactoryConfig::Parser& factory);
// Tests: the state is made again at the next identifier.
void reset_icmp_identifiers();

}  // namespace qv::zel::ConnectionTester
