/*
 * Runs reachability tests under numeric ids. Start wraps a new poller in a PollerTester, which
 * probes at once, and returns the id. The caller repeats Status with that id until a final result
 * comes, which also drops the test; PurgeStale removes those nobody asks about. The manager's
 * mutex guards its list, while the id counter is shared by all managers under a lock of its own.
 */
#include "qv/zel/ConnectionTester/poller_tester.h"

#include <climits>

namespace qv::zel::ConnectionTester {

namespace {

lum::os::mutex id_lock;
int last_id = 0;   // under id_lock

int next_id() {
    lum::os::mutex_guard g(id_lock);
    // Wraps before the increment could overflow: after INT_MAX comes 1, so 0 and negative values
    // are never ids.
    if (last_id == INT_MAX)
        last_id = 0;
    return ++last_id;
}

}  // namespace

void reset_test_ids() {
    lum::os::mutex_guard g(id_lock);
    last_id = 0;
}

void dispose_poller(PollerIf* poller, std::function<lum::async::core&()> const& loop) {
    if (!poller)
        return;
    if (poller->GetProtocol() != disabled)
        poller->Stop(loop());
    delete poller;
}

PollerTester::PollerTester(PollerIf* poller, int id, unsigned long now, unsigned int timeout,
                           std::function<lum::async::core&()> loop)
    : poller_(poller), id_(id), start_(now), timeout_(timeout), loop_(std::move(loop)) {
    poller_->SendData();
}

PollerTester::~PollerTester() { dispose_poller(poller_, loop_); }

int PollerTester::Status(unsigned long now) {
    // The reply is looked at before the clock, so a late one still counts until the test is stale.
    // With start 100 and timeout 10, silence is in progress at 109 and failed at 110.
    if (poller_->HasNewReply())
        return test_success;
    return now - start_ < timeout_ ? test_in_progress : test_failed;
}

bool PollerTester::IsStale(unsigned long now) const {
    // Widened before adding, so a huge timeout does not wrap where unsigned long is wider. A
    // timeout of 10 from second 100 is stale at 140.
    return now - start_ >= static_cast<unsigned long>(timeout_) + stale_after;
}

PollerTesterManager::PollerTesterManager(lum::async::clock_source& clock,
                                         std::function<lum::async::core&()> loop)
    : clock_(clock), loop_(std::move(loop)) {}

PollerTesterManager::~PollerTesterManager() = default;

int PollerTesterManager::Start(Protocol protocol, FactoryConfig::Parser& factory,
                               std::string const& target, unsigned int timeout) {
    lum::os::mutex_guard g(mutex_);
    int const id = next_id();
    PollerIf* poller = maker_ ? maker_(protocol, target) : NewPoller(protocol, factory, loop_, target);
    tests_.push_back(std::make_unique<PollerTester>(poller, id, clock_.uptime_s(), timeout, loop_));
    return id;
}

int PollerTesterManager::Status(int id) {
    lum::os::mutex_guard g(mutex_);
    unsigned long const now = clock_.uptime_s();
    for (auto it = tests_.begin(); it != tests_.end(); ++it) {
        if ((*it)->id() != id)
            continue;
        int result = test_failed;
        if (!(*it)->IsStale(now) && (*it)->poller().GetProtocol() != disabled) {
            result = (*it)->Status(now);
            if (result == test_in_progress)
                return result;
        }
        // A final result is given once: the test goes with it, and the same id then yields
        // test_failed.
        tests_.erase(it);
        return result;
    }
    return test_failed;
}

void PollerTesterManager::Cancel(int id) {
    lum::os::mutex_guard g(mutex_);
    tests_.remove_if([id](auto const& t) { return t->id() == id; });
}

void PollerTesterManager::CancelAll() {
    lum::os::mutex_guard g(mutex_);
    tests_.clear();
}

void PollerTesterManager::PurgeStale() {
    lum::os::mutex_guard g(mutex_);
    unsigned long const now = clock_.uptime_s();
    tests_.remove_if([now](auto const& t) { return t->IsStale(now); });
}

std::size_t PollerTesterManager::count() {
    lum::os::mutex_guard g(mutex_);
    return tests_.size();
}

}  // namespace qv::zel::ConnectionTester
