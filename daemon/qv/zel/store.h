// The daemon's configuration store: the agent with a seal.  Once sealed
// (after the stored configuration was wiped) it refuses to write its files
// again, whoever asks, so the configuration still in memory cannot bring
// the wiped one back before the unit restarts.
#pragma once

#include <atomic>

#include "lum/configs/agent.h"

namespace qv::zel {

class store : public lum::configs::agent {
public:
    using lum::configs::agent::agent;

    void seal() { sealed_ = true; }
    bool sealed() const { return sealed_; }

protected:
    int do_open(char const* path, int flags, unsigned int mode) override;

private:
    std::atomic<bool> sealed_{false};
};

}  // namespace qv::zel
