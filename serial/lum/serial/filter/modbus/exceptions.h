// The Modbus exception codes the gateway answers with itself.
#pragma once

namespace lum::serial::filter::modbus {

enum exceptions : unsigned char {
    server_device_busy = 6,        // the queue is full
    gateway_target_failed = 11,    // the device stayed silent or garbled
};

}  // namespace lum::serial::filter::modbus
