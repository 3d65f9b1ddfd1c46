/*
 * Holds what the pollers share: their counters, message output, ICMP identifiers and the factory
 * that makes them. NewPoller chooses a class by protocol, draws an identifier when the choice is
 * ICMP, and starts network pollers on the loop before returning them. The identifier state is
 * common to the whole process and is built on first use under identifier_lock.
 */
#include "qv/zel/ConnectionTester/poller.h"

#include <cstdlib>
#include <iostream>

#include "lum/os/mutex.h"
#include "qv/reporters.h"
#include "qv/zel/ConnectionTester/disabled_poller.h"
#include "qv/zel/ConnectionTester/icmp_poller.h"
#include "qv/zel/ConnectionTester/tcp_poller.h"
#include "qv/zel/factory_config.h"

namespace qv::zel::ConnectionTester {

namespace {

constexpr int mac_bytes = 6;
constexpr int state_words = 3;
constexpr int bits_per_byte = 8;
constexpr unsigned first_mac = 0;

lum::os::mutex identifier_lock;
bool identifier_state_made = false;          // under identifier_lock
unsigned short identifier_state[state_words]; // under identifier_lock

}  // namespace

void PollerStatistics::Increment(PollerStatisticType type) {
    if (type < 0 || type >= types) {
        qv::__qv_assert_failed(__FILE__, __LINE__, "Increment");
        return;
    }
    counters_[static_cast<std::size_t>(type)].Increment();
}

void PollerStatistics::Clear() {
    for (auto& c : counters_)
        c.Clear();
}

std::string PollerStatistics::ReportStr(PollerStatisticType type, bool) const {
    if (type < 0 || type >= types) {
        qv::__qv_assert_failed(__FILE__, __LINE__, "ReportStr");
        return "Unknown stats type";
    }
    return std::to_string(counters_[static_cast<std::size_t>(type)].Count());
}

// Unlike Increment and ReportStr, an out-of-range type yields 0 here without an assertion report.
std::uint32_t PollerStatistics::Count(PollerStatisticType type) const {
    return type < 0 || type >= types ? 0 : counters_[static_cast<std::size_t>(type)].Count();
}

void poller_message(std::string const& text) { std::cout << "ConnectionTester" << text << std::endl; }

unsigned short next_icmp_identifier(FactoryConfig::Parser& factory) {
    lum::os::mutex_guard g(identifier_lock);
    if (!identifier_state_made) {
        // Set before the address is read, so a failed read is neither retried nor reported again;
        // the zeroed words then serve as the state.
        identifier_state_made = true;
        for (auto& w : identifier_state)
            w = 0;
        unsigned char mac[mac_bytes] = {};
        if (factory.ReadMacAddress(first_mac, mac)) {
            for (int i = 0; i < mac_bytes; ++i) {
                // Bytes i and i + 3 share a word, the earlier one ending up in the high half:
                // 02:11:22:33:44:55 gives 0x0233, 0x1144 and 0x2255.
                auto& w = identifier_state[i % state_words];
                w = static_cast<unsigned short>((w << bits_per_byte) | mac[i]);
            }
        } else {
            poller_message(": unable to generate a random ICMP identifier");
        }
    }
    // nrand48 advances the state in place, so each call continues the sequence; the cast keeps the
    // low 16 bits of its result.
    return static_cast<unsigned short>(nrand48(identifier_state));
}

void reset_icmp_identifiers() {
    lum::os::mutex_guard g(identifier_lock);
    identifier_state_made = false;
}

PollerIf* NewPoller(Protocol protocol, FactoryConfig::Parser& factory,
                    std::function<lum::async::core&()> const& loop, std::string const& target) {
    PollerIf* poller = nullptr;
    switch (protocol) {
    case icmp: poller = new ICMPPoller(next_icmp_identifier(factory), target); break;
    case tcp: poller = new TCPPoller(target); break;
    // Returns directly, so loop() is never called for a disabled poller, nor for an unknown
    // protocol below.
    case disabled: return new DisabledPoller(target);
    default:
        qv::__qv_assert_failed(__FILE__, __LINE__, "NewPoller");
        return new DisabledPoller(target);
    }
    poller->Start(loop());
    return poller;
}

PollerIf* NewPoller(Protocol protocol, FactoryConfig::Parser& factory, lum::async::core& loop,
                    std::string const& target) {
    // The lambda refers to the caller's loop and is used only during this call, so the reference
    // does not outlive it.
    return NewPoller(protocol, factory, [&loop]() -> lum::async::core& { return loop; }, target);
}

}  // namespace qv::zel::ConnectionTester
