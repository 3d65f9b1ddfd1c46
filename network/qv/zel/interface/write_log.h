// The non-volatile log's line for an entry's event (source NET).
#pragma once

#include "qv/zel/interface/data.h"

namespace qv::zel::interface {

// "NET: interface <name>: events " and "S ", "A ", "M ", "G ", "E" for
// the bits that are set, when the NET source is on.
void write_log(data& entry, unsigned long events);

}  // namespace qv::zel::interface
