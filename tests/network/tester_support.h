// What the connection tester's and the VRRP supervisor's tests share: a
// clock the test sets, and pollers the test answers for.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lum/async/core.h"
#include "qv/zel/ConnectionTester/connection_tester.h"
#include "qv/zel/ConnectionTester/disabled_poller.h"

namespace lum::test::network {

namespace ct = qv::zel::ConnectionTester;

class set_clock : public lum::async::clock_source {
public:
    std::uint32_t wall_ms() override { return static_cast<std::uint32_t>(now_ * 1000); }
    unsigned long uptime_s() override { return now_; }
    unsigned long now_ = 1000;
};

// A poller whose replies the test hands out.
class fake_poller : public ct::PollerIf {
public:
    struct state {
        int sends = 0;
        bool reply = false;     // taken by the next HasNewReply
        bool stopped = false;
    };
    fake_poller(ct::Protocol p, std::string target, std::shared_ptr<state> s)
        : protocol_(p), target_(std::move(target)), state_(std::move(s)) {}
    void Start(lum::async::core&) override {}
    void Stop(lum::async::core&) override { state_->stopped = true; }
    void SendData() override { ++state_->sends; }
    bool HasNewReply() override { return std::exchange(state_->reply, false); }
    ct::Protocol GetProtocol() const override { return protocol_; }
    std::string RemoteAddress() const override { return target_; }
    std::string Identity() const override { return "fake to " + target_; }
    ct::PollerStatistics Stats() const override { return {}; }
    void ClearStats() override {}

private:
    ct::Protocol protocol_;
    std::string target_;
    std::shared_ptr<state> state_;
};

// Makes fake pollers (disabled ones for protocol 0) and keeps their states
// in the order they were made.
struct fake_pollers {
    std::vector<std::shared_ptr<fake_poller::state>> made;
    ct::ConnectionTester::poller_maker maker() {
        return [this](ct::Protocol p, std::string const& target) -> ct::PollerIf* {
            if (p != ct::icmp && p != ct::tcp)
                return new ct::DisabledPoller(target);
            made.push_back(std::make_shared<fake_poller::state>());
            return new fake_poller(p, target, made.back());
        };
    }
    fake_poller::state& last() { return *made.back(); }
};

}  // namespace lum::test::network
