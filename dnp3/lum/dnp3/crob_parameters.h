// A control relay output block (group 12 variation 1) as a master sends it.
#pragma once

#include "lum/dnp3/bytes.h"

namespace lum::dnp3 {

struct crob_parameters {
    // Operations of the control code's low four bits.
    static constexpr int pulse_on = 1;
    static constexpr int pulse_off = 2;
    static constexpr int latch_on = 3;
    static constexpr int latch_off = 4;
    // Bytes of one block on the wire.
    static constexpr unsigned size = 11;

    int operation = 0;   // bits 0-3 of the control code
    int trip_close = 0;  // bits 6-7 of the control code
    bool has_code = false;  // the control code is not 0
    int count = 0;
    unsigned int on_time = 0;   // milliseconds, as sent
    unsigned int off_time = 0;  // milliseconds, as sent

    // Takes one block from the front: control code, count, on time, off
    // time and the status byte (read and dropped).  A shorter buffer
    // throws short_buffer_error and loses nothing.
    void decode(Bytes& in);
};

}  // namespace lum::dnp3
