/*
 * Judges whether a connection works by polling remote targets and watching the received bytes.
 * Nothing here keeps time by itself: a call of PollTimedOut, directly or through ConnectionUp,
 * collects replies, decides on a time-out and sends the next poll if one is due, so it has to be
 * called regularly. Configure sets the mode and the periods, Start the clocks they are measured
 * from. A slot without a target holds a disabled poller rather than null. One-off tests run beside
 * this in tests_ and leave the slots alone.
 */
#include "qv/zel/ConnectionTester/connection_tester.h"

#include <iostream>

#include "qv/reporters.h"
#include "qv/zel/ConnectionTester/disabled_poller.h"
#include "qv/zel/arena.h"
#include "qv/zel/interface/data.h"

namespace qv::zel::ConnectionTester {

namespace {

constexpr int decimal = 10;
constexpr unsigned corrected_poll_period = 5;

}  // namespace

// timeouts is the one type with a counter; another type is reported and leaves the count as it
// was.
void ConnectionStatistics::Increment(ConnectionStatisticType type) {
    if (type != timeouts) {
        qv::__qv_assert_failed(__FILE__, __LINE__, "Increment");
        return;
    }
    counter_.Increment();
}

void ConnectionStatistics::Clear() { counter_.Clear(); }

std::string ConnectionStatistics::ReportStr(ConnectionStatisticType type, bool) const {
    if (type != timeouts) {
        qv::__qv_assert_failed(__FILE__, __LINE__, "ReportStr");
        return "Unknown stats type";
    }
    return std::to_string(counter_.Count());
}

std::string OperationString(Operation operation) {
    switch (operation) {
    case Disabled: return "Disabled";
    case TestFixedInterval: return "Test Fixed Interval";
    case TestOnIdle: return "Test on idle";
    case ResetOnIdle: return "Reset on idle";
    }
    return "INVALID";
}

std::string TestStatusStr(TestStatus status) {
    switch (status) {
    case test_failed: return "Failed";
    case test_success: return "Success";
    case test_in_progress: return "In progress";
    }
    return "Unknown";
}

// The cast turns a negative value into a huge one, so a single comparison rejects both ends: -1
// becomes 4294967295. ResetOnIdle has to stay the highest enumerator for this to hold.
bool ValidateOperation(int value) { return static_cast<unsigned>(value) <= ResetOnIdle; }

bool ValidateProtocol(int value) { return static_cast<unsigned>(value) <= tcp; }

// out keeps its value when the number is rejected, so a caller can preset a default.
bool ConvertOperation(int value, Operation& out) {
    if (!ValidateOperation(value))
        return false;
    out = static_cast<Operation>(value);
    return true;
}

bool ConvertProtocol(int value, Protocol& out) {
    if (!ValidateProtocol(value))
        return false;
    out = static_cast<Protocol>(value);
    return true;
}

// The arena is asked for its loop when the callable runs, not here. The lambda refers to the
// arena, which must therefore outlive the tester.
ConnectionTester::context ConnectionTester::arena_context(arena& a) {
    return {a.config, a.factory, [&a]() -> lum::async::core& { return a.shared_loop(); },
            arena::shared_loop_clock()};
}

ConnectionTester::ConnectionTester(arena& a, bool& debug, std::string const& name,
                                   std::string const& record_name, interface::data* traffic,
                                   int slots)
    : ConnectionTester(arena_context(a), debug, name, record_name, traffic, slots) {}

ConnectionTester::ConnectionTester(context c, bool& debug, std::string const& name,
                                   std::string const& record_name, interface::data* traffic,
                                   int slots)
    : context_(std::move(c)), debug_(debug), name_(name), slots_(slots),
      tests_(context_.clock, context_.loop), traffic_(traffic) {
    // Every slot gets a poller at once, so the other methods need no null check. With the record
    // name poll, slot 0 is kept in poll-0 and slot 1 in poll-1.
    for (int n = 0; n < slots_; ++n) {
        pollers_.push_back(new DisabledPoller(""));
        records_.push_back(std::make_unique<lum::configs::element>(
            context_.agent, record_name + "-" + std::to_string(n), ""));
    }
}

ConnectionTester::~ConnectionTester() {
    records_.clear();
    for (PollerIf* p : pollers_)
        dispose_poller(p, context_.loop);
}

// Cancels the tests and replaces the active pollers with disabled ones, so the slots can still be
// used. Finalise called afterwards would record them as disabled; to keep the targets it has to
// run before this.
void ConnectionTester::LeaveLoop() {
    lum::os::mutex_guard g(mutex_);
    tests_.CancelAll();
    for (PollerIf*& p : pollers_) {
        if (p->GetProtocol() == disabled)
            continue;
        dispose_poller(p, context_.loop);
        p = new DisabledPoller("");
    }
}

void ConnectionTester::use_poller_maker(poller_maker maker) {
    maker_ = maker;
    tests_.use_poller_maker(std::move(maker));
}

// The text follows the name directly, so callers begin it with their own separator, as in ":
// polling has timed out".
void ConnectionTester::message(std::string const& text) const {
    std::cout << "ConnectionTester " << name_ << text << std::endl;
}

unsigned long ConnectionTester::now() const { return context_.clock.uptime_s(); }

PollerIf* ConnectionTester::make_poller(Protocol protocol, std::string const& target) {
    if (maker_)
        return maker_(protocol, target);
    return NewPoller(protocol, context_.factory, context_.loop, target);
}

// current_ has to name an existing slot, so the tester needs at least one.
bool ConnectionTester::current_disabled() const {
    return pollers_[static_cast<std::size_t>(current_)]->GetProtocol() == disabled;
}

void ConnectionTester::Configure(Operation operation, unsigned int poll_period,
                                 unsigned int retry_period, unsigned int failure_count,
                                 unsigned int establishment_period,
                                 unsigned int establishment_count) {
    if (!traffic_ && (operation == TestOnIdle || operation == ResetOnIdle))
        message(": unsupported operating mode " + OperationString(operation));
    if (poll_period == 0) {
        message(": poll period connot be 0");
        poll_period = corrected_poll_period;
    } else if (retry_period > poll_period) {
        message(": retry period connot be larger than the poll period");
        // 0 stands for no separate retry period: CalculatePollPeriod and HasPollTimedOut then fall
        // back to the poll period.
        retry_period = 0;
    }
    establishment_count_ = establishment_count;
    operation_ = operation;
    poll_period_ = poll_period;
    retry_period_ = retry_period;
    // A count of 0 would make the failure window 0 seconds long, and a poll would time out as soon
    // as it was sent.
    failure_count_ = failure_count == 0 ? 1 : failure_count;
    establishment_period_ = std::min(establishment_period, longest_establishment_period);
}

void ConnectionTester::Start() {
    lum::os::mutex_guard g(mutex_);
    if (started_)
        return;
    started_ = true;
    if (traffic_) {
        // Takes the present total as the baseline, so bytes received before Start do not pass for
        // new traffic.
        traffic_->UpdateCounters();
        received_bytes_ = traffic_->rx_bytes.total;
        last_traffic_ = now();
    }
    last_reply_ = last_poll_ = now();
    retrying_ = timed_out_ = establishment_reply_ = false;
    // The results are dropped on purpose: a reply noted before Start must not count as an answer
    // to the polls that follow.
    for (PollerIf* p : pollers_)
        p->HasNewReply();
    // With establishment polling the connection counts as down until a reply comes, and the first
    // poll leaves at once. Without it the connection is taken to be up until a time-out.
    if (establishment_count_ != 0) {
        establishing_ = true;
        pollers_[static_cast<std::size_t>(current_)]->SendData();
        last_poll_ = now();
        up_ = false;
    } else {
        establishing_ = false;
        up_ = true;
    }
}

// Pollers, periods and the current slot stay as they are, so a later Start goes on with the same
// configuration.
void ConnectionTester::Stop() {
    lum::os::mutex_guard g(mutex_);
    if (!started_)
        return;
    started_ = up_ = establishment_reply_ = false;
    timed_out_ = true;
}

void ConnectionTester::Update() {
    lum::os::mutex_guard g(mutex_);
    for (int n = 0; n < slots_; ++n) {
        auto& record = *records_[static_cast<std::size_t>(n)];
        std::string target;
        int protocol = disabled;
        char* value = nullptr;
        char* next = nullptr;
        // A record such as m=1;a=host gives protocol 1 and target host, with the keys in either
        // order. Without an m the slot becomes disabled.
        while (char const k = lum::configs::tokenise_element(record, ';', value, next)) {
            if (k == 'a')
                target = value;
            else if (k == 'm')
                protocol = static_cast<int>(std::strtol(value, nullptr, decimal));
        }
        auto& slot = pollers_[static_cast<std::size_t>(n)];
        dispose_poller(slot, context_.loop);
        slot = make_poller(static_cast<Protocol>(protocol), target);
    }
    if (current_disabled())
        FindNextActivePoller();
}

void ConnectionTester::Finalise() {
    lum::os::mutex_guard g(mutex_);
    for (int n = 0; n < slots_; ++n) {
        PollerIf const& p = *pollers_[static_cast<std::size_t>(n)];
        // Update reads these two keys back, so both methods have to change together.
        records_[static_cast<std::size_t>(n)]->formatted_set("m=%d;a=%s", p.GetProtocol(),
                                                             p.RemoteAddress().c_str());
    }
}

bool ConnectionTester::SetPoller(int slot, Protocol protocol, std::string const& target) {
    if (slot < 0 || slot >= slots_)
        return false;
    lum::os::mutex_guard g(mutex_);
    auto& p = pollers_[static_cast<std::size_t>(slot)];
    // An unchanged setting keeps its poller, and with it the poller's statistics and any reply not
    // yet read.
    if (p->GetProtocol() == protocol && p->RemoteAddress() == target)
        return true;
    // Nothing could be polled while the current slot was disabled; restarting the clocks keeps
    // that time from counting as silence.
    if (current_disabled())
        last_reply_ = last_poll_ = now();
    dispose_poller(p, context_.loop);
    p = make_poller(protocol, target);
    // The slot just set may be the current one, now disabled, or the first to become active.
    if (current_disabled())
        FindNextActivePoller();
    return true;
}

// The tester keeps ownership. The pointer is good until SetPoller, Update or LeaveLoop replaces
// the poller, so it should not be stored.
PollerIf* ConnectionTester::GetPoller(int slot) const {
    if (slot < 0 || slot >= slots_)
        return nullptr;
    return pollers_[static_cast<std::size_t>(slot)];
}

// Asking moves the state on: PollTimedOut may send a poll, count a time-out or change up_ before
// it is returned.
bool ConnectionTester::ConnectionUp() {
    PollTimedOut();
    return up_;
}

bool ConnectionTester::PollTimedOut() {
    tests_.PurgeStale();
    lum::os::mutex_guard g(mutex_);
    if (operation_ == Disabled && !establishing_) {
        establishment_reply_ = up_ = true;
        timed_out_ = false;
        return false;
    }
    // Configure may have set the count to 0 since Start. The establishment window would then be 0
    // seconds and time out at once.
    if (establishing_ && establishment_count_ == 0)
        establishing_ = false;
    // With no active poller there is nothing to test with, so the connection counts as up, and a
    // poller is looked for once per period.
    if ((retrying_ || establishing_) && current_disabled()) {
        if (now() - last_poll_ >= CalculatePollPeriod()) {
            FindNextActivePoller();
            last_poll_ = now();
        }
        establishment_reply_ = up_ = true;
        timed_out_ = false;
        return false;
    }
    bool const replied = HasPollReplyBeenObserved();
    if (replied) {
        last_reply_ = now();
        establishing_ = retrying_ = false;
        up_ = establishment_reply_ = true;
    }
    // The earlier state is kept so that a time-out is reported and counted once, when it begins,
    // and not again on each call while it lasts.
    bool const was = timed_out_;
    timed_out_ = HasPollTimedOut(replied);
    if (!was && timed_out_) {
        message(": polling has timed out");
        stats_.Increment(timeouts);
    }
    bool const establishment = EstablishmentPollRequired();
    bool const regular = PollRequired(replied);
    if (!establishment && !regular)
        return timed_out_;
    // The first regular poll opens the failure window, so the quiet time before it does not count
    // as silence. Otherwise a window of 6 seconds would already be over when a poll goes out after
    // 11.
    if (!retrying_ && !establishing_)
        last_reply_ = now();
    else
        FindNextActivePoller();
    if (regular)
        retrying_ = true;
    last_poll_ = now();
    pollers_[static_cast<std::size_t>(current_)]->SendData();
    return timed_out_;
}

bool ConnectionTester::HasPollReplyBeenObserved() {
    bool replied = false;
    // The loop goes on after a hit, so all slots are asked in the same call and a second reply is
    // not left over to be counted later.
    for (PollerIf* p : pollers_)
        if (p->HasNewReply())
            replied = true;
    bool traffic = false;
    if (traffic_) {
        traffic_->UpdateCounters();
        // Tested for a difference, not for growth, so a counter that was reset or wrapped still
        // shows as traffic.
        if (traffic_->rx_bytes.total != received_bytes_) {
            received_bytes_ = traffic_->rx_bytes.total;
            last_traffic_ = now();
            traffic = true;
        }
    }
    // Traffic stands in for a reply in the two idle modes; with a fixed interval only a poller's
    // reply will do.
    return replied || ((operation_ == TestOnIdle || operation_ == ResetOnIdle) && traffic);
}

bool ConnectionTester::HasPollTimedOut(bool replied) {
    if (replied)
        return false;
    unsigned long const t = now();
    // With poll period 10, retry period 2 and 3 failures, window is 6 seconds from the first
    // unanswered poll and idle is 10 + 2 * 2 = 14 seconds without traffic. Without a retry period
    // both are 30.
    unsigned long const window =
        retry_period_ ? retry_period_ * failure_count_ : poll_period_ * failure_count_;
    unsigned long const idle = retry_period_ ? poll_period_ + retry_period_ * (failure_count_ - 1)
                                             : poll_period_ * failure_count_;
    bool timed_out = false;
    // An establishment period of 5 and a count of 3 allow 15 seconds without a reply. Until they
    // are over, the rule of the configured mode applies.
    if (establishing_ &&
        t - last_reply_ >= static_cast<unsigned long>(establishment_period_) * establishment_count_)
        timed_out = true;
    else if (operation_ == TestFixedInterval)
        timed_out = retrying_ && t - last_reply_ >= window;
    else if (operation_ == TestOnIdle)
        timed_out = t - last_traffic_ >= idle && retrying_ && t - last_reply_ >= window;
    else if (operation_ == ResetOnIdle)
        timed_out = t - last_traffic_ > poll_period_;
    if (timed_out)
        up_ = false;
    return timed_out;
}

// Due once more than a period has passed: with period 10 and a last poll at second 100, the next
// goes out at 111. ResetOnIdle sends no regular polls and relies on traffic alone.
bool ConnectionTester::PollRequired(bool replied) {
    unsigned long const t = now();
    unsigned long const period = CalculatePollPeriod();
    switch (operation_) {
    case TestFixedInterval: return t - last_poll_ > period;
    case TestOnIdle: return !replied && t - last_traffic_ > period && t - last_poll_ > period;
    default: return false;
    }
}

// Due as soon as the period is reached, unlike a regular poll. Start has already sent the first
// one.
bool ConnectionTester::EstablishmentPollRequired() {
    return establishing_ && now() - last_poll_ >= establishment_period_;
}

// Takes the slots as a ring, so with 3 slots the search goes from slot 2 on to slot 0. If every
// slot is disabled, current_ stays as it is.
void ConnectionTester::FindNextActivePoller() {
    int const start = current_;
    for (int step = 0; step < slots_; ++step) {
        int const slot = (start + step) % slots_;
        PollerIf const& p = *pollers_[static_cast<std::size_t>(slot)];
        if (p.GetProtocol() == disabled)
            continue;
        current_ = slot;
        if (slot != start && debug_)
            message(": " + p.Identity() + " in use");
        return;
    }
    if (debug_)
        message(": no poller configured");
}

// Establishment polling alone is enough, even when the operation is Disabled.
bool ConnectionTester::IsConfigured() const {
    return establishment_count_ != 0 || operation_ != Disabled;
}

// 0 is not configured, 1 up and 2 down. The two status methods below also use 1 for the good
// state, so here the flag maps to 1 and in PollStatus to 2.
int ConnectionTester::ConnectionStatus() const {
    if (!IsConfigured())
        return 0;
    return up_ ? 1 : 2;
}

int ConnectionTester::PollStatus() const {
    if (!IsConfigured())
        return 0;
    return timed_out_ ? 2 : 1;
}

// Once 1, this survives later time-outs: only Start and Stop clear the flag.
int ConnectionTester::EstablishmentPollStatus() const {
    if (!IsConfigured())
        return 0;
    return establishment_reply_ ? 1 : 2;
}

// With poll period 10 and retry period 2 this gives 10 until a regular poll is sent, then 2 until
// a reply is observed.
unsigned ConnectionTester::CalculatePollPeriod() const {
    return retrying_ && retry_period_ != 0 ? retry_period_ : poll_period_;
}

// Clears the counts alone; the clocks and the up or timed-out state go on unchanged.
void ConnectionTester::ClearStats() {
    lum::os::mutex_guard g(mutex_);
    stats_.Clear();
    for (PollerIf* p : pollers_)
        p->ClearStats();
}

// The target is given here and need not be in a slot. The number returned is the id that
// StatusTest and CancelTest take.
int ConnectionTester::StartTest(Protocol protocol, std::string const& target, unsigned int timeout) {
    // PollTimedOut purges only while the tester is started: without polling
    // the tests a page left unread would stay, each with its socket.
    tests_.PurgeStale();
    return tests_.Start(protocol, context_.factory, target, timeout);
}

int ConnectionTester::StatusTest(int id) { return tests_.Status(id); }

void ConnectionTester::CancelTest(int id) { tests_.Cancel(id); }

}  // namespace qv::zel::ConnectionTester
