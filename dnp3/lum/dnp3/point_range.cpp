/*
 * Turns the header of a DNP3 request into the points it addresses. span_of() yields an inclusive,
 * zero-based span clipped to the n existing points, or nothing when no point matches. Headers that
 * list indexes get no span; their indexes are read singly with remove_index() or dropped together
 * by strip_index_headers().
 */
#include "lum/dnp3/point_range.h"

#include <algorithm>

#include "lum/dnp3/object/groups.h"

namespace lum::dnp3 {

namespace g = object::groups;
using object::header_mode;

void strip_index_headers(object::header& h, Bytes& request) {
    if (h.get_mode() != header_mode::count_with_index)
        return;
    // Widened to 64 bits before multiplying: 0x40000000 indexes of 4 bytes would wrap to 0 in 32
    // bits and pass the check below.
    std::uint64_t const bytes =
        std::uint64_t(detail::as_unsigned(h.get_count())) * unsigned(h.get_index_size());
    if (bytes > request.size())
        throw short_buffer_error;
    request.erase(request.begin(), request.begin() + static_cast<std::ptrdiff_t>(bytes));
}

namespace detail {

std::optional<point_types> point_type_of_group(int group) {
    switch (group) {
    case g::binary_input: return point_types::binary_input;
    case g::binary_output: return point_types::binary_output;
    case g::counter:
    case g::frozen_counter: return point_types::counter;
    case g::analog_input: return point_types::analog_input;
    case g::analog_output_status: return point_types::analog_output;
    default: return std::nullopt;
    }
}

// Large 32-bit wire values arrive as negative ints; -1 becomes 4294967295 and compares as large.
std::uint32_t as_unsigned(int wire_value) { return static_cast<std::uint32_t>(wire_value); }

std::optional<point_span> span_of(object::header const& h, std::uint32_t n) {
    // Without this, n - 1 would wrap to 4294967295.
    if (n == 0)
        return std::nullopt;
    switch (h.get_mode()) {
    case header_mode::all: return point_span{0, n - 1};
    case header_mode::range: {
        std::uint32_t const start = as_unsigned(h.get_start());
        std::uint32_t const stop = as_unsigned(h.get_stop());
        // A start beyond the last point matches nothing, but a stop beyond it is clipped: 8 to 20
        // with n = 10 gives 8 to 9.
        if (start >= n || stop < start)
            return std::nullopt;
        return point_span{start, std::min(stop, n - 1)};
    }
    case header_mode::count_no_index: {
        std::uint32_t const count = std::min(as_unsigned(h.get_count()), n);
        if (count == 0)
            return std::nullopt;
        return point_span{0, count - 1};
    }
    case header_mode::variable: return point_span{0, 0};
    default: return std::nullopt;
    }
}

std::uint32_t remove_index(Bytes& request, int size) {
    switch (size) {
    case 1: return removeUINT8(request);
    case 2: return removeUINT16(request);
    default: return removeUINT32(request);
    }
}

void append_index(Bytes& out, std::uint32_t index, int size) {
    switch (size) {
    case 1: appendUINT8(out, static_cast<unsigned char>(index)); return;
    case 2: appendUINT16(out, static_cast<unsigned short>(index)); return;
    default: appendUINT32(out, index); return;
    }
}

}  // namespace detail

}  // namespace lum::dnp3
