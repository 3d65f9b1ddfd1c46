// One-off reachability tests that a web page starts and then polls for
// their outcome: each test owns its poller, sends one probe at once and
// ends with its first reply or its time-out.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <string>

#include "lum/async/core.h"
#include "lum/os/mutex.h"
#include "qv/zel/ConnectionTester/poller.h"

namespace qv::zel::ConnectionTester {

enum TestStatus : int { test_failed = 0, test_success = 1, test_in_progress = 2 };

class PollerTester {
public:
    // Sends one probe at once.
    PollerTester(PollerIf* poller, int id, unsigned long now, unsigned int timeout,
                 std::function<lum::async::core&()> loop);
    ~PollerTester();
    PollerTester(PollerTester const&) = delete;
    PollerTester& operator=(PollerTester const&) = delete;

    int Status(unsigned long now);
    bool IsStale(unsigned long now) const;
    int id() const { return id_; }
    PollerIf& poller() { return *poller_; }

    // Seconds after the time-out that an unread test is kept.
    static constexpr unsigned stale_after = 30;

private:
    PollerIf* poller_;
    int id_;
    unsigned long start_;
    unsigned int timeout_;
    std::function<lum::async::core&()> loop_;
};

class PollerTesterManager {
public:
    using poller_maker = std::function<PollerIf*(Protocol, std::string const&)>;

    PollerTesterManager(lum::async::clock_source& clock, std::function<lum::async::core&()> loop);
    ~PollerTesterManager();
    PollerTesterManager(PollerTesterManager const&) = delete;
    PollerTesterManager& operator=(PollerTesterManager const&) = delete;

    int Start(Protocol protocol, FactoryConfig::Parser& factory, std::string const& target,
              unsigned int timeout);
    int Status(int id);
    void Cancel(int id);
    void PurgeStale();
    // Ends every test: their pollers leave the loop.
    void CancelAll();
    std::size_t count();

    // Tests: pollers from here instead of NewPoller.
    void use_poller_maker(poller_maker maker) { maker_ = std::move(maker); }

private:
    lum::async::clock_source& clock_;
    std::function<lum::async::core&()> loop_;
    poller_maker maker_;
    lum::os::mutex mutex_;
    std::list<std::unique_ptr<PollerTester>> tests_;
};

// Tests: the next test id is 1 again.
void reset_test_ids();

// Disposes of a poller made by NewPoller (a disabled one needs no loop).
void dispose_poller(PollerIf* poller, std::function<lum::async::core&()> const& loop);

}  // namespace qv::zel::ConnectionTester
