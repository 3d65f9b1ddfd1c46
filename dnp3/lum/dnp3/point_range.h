// Which points an object header names, among the n registered points of
// one type:
//
//   all objects            0 to n - 1
//   range (start, stop)    start to min(stop, n - 1); none when start >= n
//   count without index    0 to min(count, n) - 1
//   count with index       each index read from the request; n or more skipped
//   variable-size objects  point 0 only
//
// Start, stop, count and indexes are unsigned on the wire: a four-byte
// value above 2^31 - 1 is large, never negative.
#pragma once

#include <cstdint>
#include <optional>

#include "lum/dnp3/bytes.h"
#include "lum/dnp3/object/header.h"
#include "lum/dnp3/point.h"

namespace lum::dnp3 {

// For a header with an index prefix, removes its indexes from the request
// (short_buffer_error when they are not all there).
void strip_index_headers(object::header& h, Bytes& request);

namespace detail {

// The point type a group names (1, 10, 20, 21, 30, 40), if any.
std::optional<point_types> point_type_of_group(int group);

struct point_span {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};
// The points of a header without an index prefix; none when it names none
// of the n.
std::optional<point_span> span_of(object::header const& h, std::uint32_t n);

std::uint32_t as_unsigned(int wire_value);
// One index of `size` bytes (1, 2 or 4) from the front of the request.
std::uint32_t remove_index(Bytes& request, int size);
void append_index(Bytes& out, std::uint32_t index, int size);

// Calls f(index) for every point of the n the header names, reading the
// indexes of an index-prefixed header from the request.
template <typename F>
void for_each_point(object::header const& h, Bytes& request, std::uint32_t n, F f) {
    if (h.get_mode() == object::header_mode::count_with_index) {
        std::uint32_t const count = as_unsigned(h.get_count());
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t const index = remove_index(request, h.get_index_size());
            if (index < n)
                f(index);
        }
        return;
    }
    if (auto const span = span_of(h, n))
        for (std::uint32_t index = span->first; index <= span->last; ++index)
            f(index);
}

}  // namespace detail

}  // namespace lum::dnp3
