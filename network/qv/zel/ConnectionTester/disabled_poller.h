// The poller of an unused slot: it never sends and never answers.
#pragma once

#include "qv/zel/ConnectionTester/poller.h"

namespace qv::zel::ConnectionTester {

class DisabledPoller : public PollerIf {
public:
    explicit DisabledPoller(std::string target) : target_(std::move(target)) {}
    void Start(lum::async::core&) override {}
    void Stop(lum::async::core&) override {}
    void SendData() override {}
    bool HasNewReply() override { return false; }
    Protocol GetProtocol() const override { return disabled; }
    std::string RemoteAddress() const override { return target_; }
    std::string Identity() const override { return "disabled"; }
    PollerStatistics Stats() const override { return stats_; }
    void ClearStats() override { stats_.Clear(); }

private:
    std::string target_;
    PollerStatistics stats_;
};

}  // namespace qv::zel::ConnectionTester
