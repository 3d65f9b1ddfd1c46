/*
 * Decides from an uptime clock when a lost connection has stayed down long enough to ask for a
 * restart; each UpdateState stamps the time, even when it repeats the state, and RequireRestart
 * measures from that stamp.
 */
#include "qv/zel/dsl/connection_monitor.h"

#include "lum/os/delay.h"

namespace qv::zel::dsl {

ConnectionMonitor::ConnectionMonitor() : ConnectionMonitor([] { return lum::os::uptime(); }) {}

ConnectionMonitor::ConnectionMonitor(clock uptime)
    : uptime_(std::move(uptime)), changed_at_(uptime_()) {}

void ConnectionMonitor::UpdateState(bool connected) {
    connected_ = connected;
    restart_mark_ = false;
    changed_at_ = uptime_();
}

bool ConnectionMonitor::RequireRestart(bool allowed) {
    if (!allowed || timeout_ == 0 || connected_)
        return false;
    unsigned long const now = uptime_();
    // The first test keeps the unsigned subtraction from wrapping when the clock reads below the
    // stamp.
    if (now < changed_at_ || now - changed_at_ < timeout_)
        return false;
    restart_mark_ = true;
    return true;
}

}  // namespace qv::zel::dsl
