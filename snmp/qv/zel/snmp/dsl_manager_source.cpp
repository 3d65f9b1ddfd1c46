/*
 * Answers reads of DSL state by copying fields out of the manager's data while its mutex is held,
 * so a result stays usable after the lock is gone. The line getters lock separately, so values
 * from two calls may belong to different moments. A connection's row is built under a single hold
 * of the mutex.
 */
#include "qv/zel/snmp/dsl_manager_source.h"

#include <utility>

#include "lum/os/delay.h"
#include "lum/os/mutex.h"
#include "qv/zel/dsl/connection.h"
#include "qv/zel/dsl/manager.h"
#include "qv/zel/interface/data.h"

namespace qv::zel::snmp {

namespace {

constexpr int dsl_connected = 2, dsl_connecting = 1, dsl_down = 0;

}  // namespace

dsl_manager_source::dsl_manager_source(dsl::manager& m, clock uptime)
    : m_(m), uptime_(std::move(uptime)) {}

bool dsl_manager_source::line_up() {
    lum::os::mutex_guard g(m_.get_mutex());
    return m_.get_data().line_up;
}

std::string dsl_manager_source::status() {
    lum::os::mutex_guard g(m_.get_mutex());
    return m_.get_data().status;
}

int dsl_manager_source::sync_down() {
    lum::os::mutex_guard g(m_.get_mutex());
    return m_.get_data().sync_down;
}

int dsl_manager_source::sync_up() {
    lum::os::mutex_guard g(m_.get_mutex());
    return m_.get_data().sync_up;
}

bool dsl_manager_source::connections_up() {
    lum::os::mutex_guard g(m_.get_mutex());
    return m_.get_data().all_connections_up;
}

int dsl_manager_source::count_connections() { return m_.count_connections(); }

bool dsl_manager_source::connection(int n, dsl_connection_status& out) {
    // The clock is read before waiting for the mutex, so a connect made during the wait can carry
    // a later time than now.
    unsigned long const now = uptime_ ? uptime_() : lum::os::uptime();
    lum::os::mutex_guard g(m_.get_mutex());
    dsl::connection* c = m_.get_connection(n);
    if (!c)
        return false;
    dsl::connection_data const& d = c->get_data();
    out = dsl_connection_status{};
    out.vpi = c->vpi();
    out.vci = c->vci();
    out.type = c->type();
    out.encapsulation = d.encapsulation;
    // An enabled connection counts as connecting only while the line is up; with the line down it
    // reads as down.
    out.state = c->connected() ? dsl_connected
                               : (m_.get_data().line_up && c->enabled() ? dsl_connecting
                                                                        : dsl_down);
    out.total_seconds = d.total_uptime;
    // Without this test the unsigned subtraction would wrap to a huge number when connect_time is
    // later than now.
    if (out.state == dsl_connected && now > d.connect_time)
        out.current_seconds = now - d.connect_time;
    if (out.state != dsl_down && c->entry()) {
        interface::data& entry = *c->entry();
        // The interface's lock is taken inside the manager's, so code needing both must keep this
        // order or risk a deadlock.
        lum::os::mutex_guard held(entry.lock);
        if (entry.live_address.is_valid())
            out.address = static_cast<std::uint32_t>(entry.live_address.get_host_address());
    }
    return true;
}

}  // namespace qv::zel::snmp
