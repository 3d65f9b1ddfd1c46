/*
 * Supplies the defaults: always room, and one resolver for the process, never deleted, so it
 * outlasts static destruction.
 */
#include "lum/serial/serial_routing.h"

namespace lum::serial {

port_services const& serial_routing::services() {
    static name_resolver* names = new name_resolver;
    static port_services const shared{lum::async::system_clock(), *names};
    return shared;
}

bool serial_routing::network_has_room(int) { return true; }

}  // namespace lum::serial
