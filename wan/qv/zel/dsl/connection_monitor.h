// Watches one connection: how long it has been down since the line came
// up or the connection was lost, and whether that asks for a module
// restart.
#pragma once

#include <functional>

namespace qv::zel::dsl {

class ConnectionMonitor {
public:
    // Uptime in seconds; tests give their own.
    using clock = std::function<unsigned long()>;

    ConnectionMonitor();
    explicit ConnectionMonitor(clock uptime);

    // Seconds down before a restart is asked for; 0 never.
    void Timeout(unsigned long seconds) { timeout_ = seconds; }
    unsigned long Timeout() const { return timeout_; }

    void UpdateState(bool connected);
    // True (and marked) when allowed, a time-out is set, the connection
    // is down and at least the time-out has passed since its last change.
    bool RequireRestart(bool allowed);

    bool restart_marked() const { return restart_mark_; }

private:
    clock uptime_;
    bool connected_ = false;
    bool restart_mark_ = true;
    unsigned long changed_at_ = 0;   // uptime seconds
    unsigned long timeout_ = 0;      // seconds
};

}  // namespace qv::zel::dsl
