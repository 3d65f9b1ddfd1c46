/*
 * Ors payload_flag into the buffer's flags, so marking twice changes nothing.
 */
#include "lum/serial/filter/mark_as_data.h"

#include "lum/serial/message.h"

namespace lum::serial::filter {

void mark_as_data(buffers::handle& h) { h.set_flags(h.get_flags() | payload_flag); }

}  // namespace lum::serial::filter
