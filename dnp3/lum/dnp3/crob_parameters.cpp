/*
 * Unpacks one relay control block from the front of the queue, splitting its control code into bit
 * fields.
 */
#include "lum/dnp3/crob_parameters.h"

namespace lum::dnp3 {

namespace {
constexpr unsigned char operation_mask = 0x0F;
constexpr unsigned trip_close_shift = 6;
constexpr unsigned char trip_close_mask = 0x03;
}  // namespace

void crob_parameters::decode(Bytes& in) {
    // Checking all 11 bytes first keeps a short block whole.
    if (in.size() < size)
        throw short_buffer_error;
    unsigned char const code = removeUINT8(in);
    operation = code & operation_mask;
    // Code 0x41 gives operation 1 and trip_close 1.
    trip_close = (code >> trip_close_shift) & trip_close_mask;
    has_code = code != 0;
    count = removeUINT8(in);
    on_time = removeUINT32(in);
    off_time = removeUINT32(in);
    removeUINT8(in);  // the status a master sends is not used
}

}  // namespace lum::dnp3
