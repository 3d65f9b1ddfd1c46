// What the lane's tests share: their bounds, on an emulated machine
// where one command takes a tenth of a second and a daemon's start many
// seconds (waits for a peer's or the kernel's sign, and a whole scenario,
// inside the lane's limit for one test program; bounds only: a working
// link is seen long before), and the unit they start from a stored
// configuration: the default product with its wired WAN port, static on
// 192.0.2.1/24 with the peer in "wan", 192.0.2.2, as its gateway.
#pragma once

#include <utility>

#include "daemon/own_service.h"
#include "support/flash.h"

namespace lum::test::lane {

constexpr int patience_ms = 120000;
constexpr int scenario_bound_ms = 540000;

constexpr char const* wan_board = "/etc/sim/boards/tavic-rev1-wan";

// Runs scenario(service) in the unit started from a flash that holds the
// WAN port's settings and `records`.
template <typename Scenario>
void with_unit(configs_files::records records, Scenario scenario) {
    records.insert(records.begin(), {"iface-WAN", "m=1;d=1;i=192.0.2.1;n=255.255.255.0;g=192.0.2.2;t=1500"});
    write_flash(std::move(records));
    own_service_options own;
    own.factory_data = wan_board;
    own.keep_flash = true;
    own.child_bound_ms = scenario_bound_ms;
    with_own_service(own, [&](qv::zel::service& s) {
        start_service(s);
        scenario(s);
    });
}

}  // namespace lum::test::lane
