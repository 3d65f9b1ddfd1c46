/*
 * Converts the application header between its fields and the leading bytes of a fragment. The
 * function code in byte 1 decides whether 2 or 4 bytes are used, both when writing and when
 * reading. The free readers peek at fixed offsets through one length-checked accessor and consume
 * nothing.
 */
#include "lum/dnp3/application/header.h"

namespace lum::dnp3::application {

namespace {

unsigned char byte_at(Bytes const& fragment, unsigned at) {
    if (fragment.size() <= at)
        throw short_buffer_error;
    return fragment[at];
}

}  // namespace

header::header(bool fir, bool fin, bool con, bool uns, unsigned char seq, function_codes fc,
               unsigned short iin) {
    // seq is not masked, so it must be 0 to 15; 16 would set the UNS bit.
    bytes_[0] = static_cast<unsigned char>((fir ? fir_bit : 0) | (fin ? fin_bit : 0) |
                                           (con ? con_bit : 0) | (uns ? uns_bit : 0) | seq);
    bytes_[1] = static_cast<unsigned char>(fc);
    bytes_[2] = static_cast<unsigned char>(iin & 0xFF);
    bytes_[3] = static_cast<unsigned char>(iin >> 8);
    size_ = header_size(bytes_[1]);
}

void header::encode(Bytes& fragment) const {
    fragment.insert(fragment.end(), bytes_, bytes_ + size_);
}

void header::decode(Bytes& fragment) {
    unsigned const n = header_size(byte_at(fragment, 1));
    if (fragment.size() < n)
        throw short_buffer_error;
    // A request clears the indication bytes, so none survive from an earlier decode.
    for (unsigned i = 0; i < response_header_size; ++i)
        bytes_[i] = i < n ? fragment[i] : 0;
    fragment.erase(fragment.begin(), fragment.begin() + n);
    size_ = n;
}

unsigned char get_sequence_number(Bytes const& fragment) { return byte_at(fragment, 0) & seq_mask; }

function_codes get_function_code(Bytes const& fragment) {
    return static_cast<function_codes>(byte_at(fragment, 1));
}

unsigned short get_iin(Bytes const& fragment) {
    return static_cast<unsigned short>(byte_at(fragment, 2) | byte_at(fragment, 3) << 8);
}

}  // namespace lum::dnp3::application
