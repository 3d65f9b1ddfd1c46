// Decides whether a connection is up by probing remote targets with the
// pollers and, in two modes, by watching an interface's received bytes.
// The owner asks regularly (ConnectionUp); probes go out only then, so its
// resolution is the owner's interval.  It also runs one-off tests for the
// web pages.
//
// The pollers run on the shared event loop, which is taken only when the
// first poller that needs it is made (a disabled poller needs none), so a
// tester can be built before the loop's owner.  Times are whole seconds
// of the loop's clock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lum/async/core.h"
#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/os/mutex.h"
#include "qv/zel/ConnectionTester/poller.h"
#include "qv/zel/ConnectionTester/poller_tester.h"
#include "qv/zel/statistics.h"

namespace qv::zel {
class arena;
}
namespace qv::zel::interface {
class data;
}

namespace qv::zel::ConnectionTester {

enum Operation : int { Disabled = 0, TestFixedInterval = 1, TestOnIdle = 2, ResetOnIdle = 3 };
enum ConnectionStatisticType : int { timeouts = 0 };

class ConnectionStatistics {
public:
    void Increment(ConnectionStatisticType type);
    void Clear();
    std::string ReportStr(ConnectionStatisticType type, bool html) const;
    std::uint32_t Count() const { return counter_.Count(); }

private:
    Statistics::Counter counter_;
};

std::string OperationString(Operation operation);
std::string TestStatusStr(TestStatus status);
bool ValidateOperation(int value);
bool ValidateProtocol(int value);
bool ConvertOperation(int value, Operation& out);
bool ConvertProtocol(int value, Protocol& out);

class ConnectionTester {
public:
    // What a tester works with; the arena gives all four.
    struct context {
        lum::configs::agent& agent;
        FactoryConfig::Parser& factory;
        std::function<lum::async::core&()> loop;   // asked when first needed
        lum::async::clock_source& clock;
    };
    using poller_maker = PollerTesterManager::poller_maker;
    // The arena's: its store and factory data, the shared loop and its clock.
    static context arena_context(arena& a);

    ConnectionTester(arena& a, bool& debug, std::string const& name, std::string const& record_name,
                     interface::data* traffic, int slots);
    ConnectionTester(context c, bool& debug, std::string const& name,
                     std::string const& record_name, interface::data* traffic, int slots);
    ~ConnectionTester();
    ConnectionTester(ConnectionTester const&) = delete;
    ConnectionTester& operator=(ConnectionTester const&) = delete;

    void Configure(Operation operation, unsigned int poll_period, unsigned int retry_period,
                   unsigned int failure_count, unsigned int establishment_period,
                   unsigned int establishment_count);
    void Start();
    void Stop();
    void Update();
    void Finalise();
    bool SetPoller(int slot, Protocol protocol, std::string const& target);
    PollerIf* GetPoller(int slot) const;
    bool ConnectionUp();
    bool PollTimedOut();
    bool IsConfigured() const;
    int ConnectionStatus() const;
    int PollStatus() const;
    int EstablishmentPollStatus() const;
    unsigned CalculatePollPeriod() const;
    void ClearStats();
    ConnectionStatistics const& Stats() const { return stats_; }
    int StartTest(Protocol protocol, std::string const& target, unsigned int timeout);
    int StatusTest(int id);
    void CancelTest(int id);
    // Before the shared loop goes: every poller and test leaves it, the
    // slots keep their settings disabled.
    void LeaveLoop();

    Operation operation() const { return operation_; }
    unsigned poll_period() const { return poll_period_; }
    unsigned retry_period() const { return retry_period_; }
    unsigned failure_count() const { return failure_count_; }
    unsigned establishment_period() const { return establishment_period_; }
    unsigned establishment_count() const { return establishment_count_; }
    bool started() const { return started_; }
    bool retrying() const { return retrying_; }
    bool establishing() const { return establishing_; }
    int current_poller() const { return current_; }
    std::size_t one_off_tests() { return tests_.count(); }

    // Tests: pollers (and those of the one-off tests) from here.
    void use_poller_maker(poller_maker maker);

    static constexpr unsigned longest_establishment_period = 15;

private:
    void message(std::string const& text) const;
    unsigned long now() const;
    PollerIf* make_poller(Protocol protocol, std::string const& target);
    void FindNextActivePoller();
    bool HasPollReplyBeenObserved();
    bool HasPollTimedOut(bool replied);
    bool PollRequired(bool replied);
    bool EstablishmentPollRequired();
    bool current_disabled() const;

    context context_;
    mutable lum::os::mutex mutex_;
    bool& debug_;
    std::string const name_;
    int const slots_;
    std::vector<PollerIf*> pollers_;
    PollerTesterManager tests_;
    std::vector<std::unique_ptr<lum::configs::element>> records_;
    Operation operation_ = Disabled;
    interface::data* traffic_;
    unsigned establishment_period_ = 30;
    unsigned establishment_count_ = 0;
    unsigned poll_period_ = 1800;
    unsigned retry_period_ = 30;
    unsigned failure_count_ = 4;
    unsigned long last_poll_ = 0;
    bool retrying_ = false;
    unsigned long last_reply_ = 0;
    std::uint64_t received_bytes_ = 0;
    unsigned long last_traffic_ = 0;
    bool establishing_ = false;
    bool started_ = false;
    bool up_ = false;
    bool timed_out_ = true;
    bool establishment_reply_ = false;
    int current_ = 0;
    ConnectionStatistics stats_;
    poller_maker maker_;
};

}  // namespace qv::zel::ConnectionTester
