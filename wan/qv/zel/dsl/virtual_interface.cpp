/*
 * Sends one private device request per call, with a 32-bit value as its argument. Both public
 * functions share the same request number; the device name and the value tell them apart.
 */
#include "qv/zel/dsl/virtual_interface.h"

#include <cstdint>
#include <iostream>

#include "lum/platform/hardware.h"

namespace qv::zel::dsl {

namespace {

constexpr int handle_protocol = 255;   // IPPROTO_RAW
constexpr char const* module_device = "veth0";

bool request(char const* device, std::int32_t value) {
    namespace hw = lum::platform::hardware;
    int const s = hw::raw_socket(handle_protocol);
    if (s < 0)
        return false;
    // The result is kept so that the socket is closed on success and failure alike.
    bool const done =
        hw::interface_request(s, device, virtual_interface_request, &value, sizeof value) >= 0;
    hw::close(s);
    return done;
}

}  // namespace

bool add_virtual_interface(int n) {
    // Addressed to the parent device, with the sub-interface number as the value.
    if (request(module_device, n))
        return true;
    std::cout << "DSL: add virtual interface " << n << " failed." << std::endl;
    return false;
}

bool setup_interface_mode(char const* device, int mode) {
    if (request(device, mode))
        return true;
    std::cout << "DSL: setup virtual interface " << device << " failed." << std::endl;
    return false;
}

}  // namespace qv::zel::dsl
