// The line settings of a serial port that the set-up helpers take.
#pragma once

namespace lum::serial::async {

enum parity_type : int { parity_none = 0, parity_odd = 1, parity_even = 2 };

enum flow_type : int { flow_none = 0, flow_rtscts = 1, flow_xonxoff = 2, flow_both = 3 };

}  // namespace lum::serial::async
