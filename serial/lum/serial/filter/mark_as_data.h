// The payload mark on a buffer (payload_flag): marked buffers may be
// dropped under congestion, unmarked ones (protocol answers) never.
#pragma once

#include "lum/buffers/buffers.h"

namespace lum::serial::filter {

// Keeps the buffer's other flags; throws lum::buffers::error when the
// handle holds no buffer.
void mark_as_data(buffers::handle& h);

}  // namespace lum::serial::filter
