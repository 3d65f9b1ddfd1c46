// The object header in front of every group of objects: group, variation,
// qualifier (prefix and range codes) and the range or count fields; and
// the three forms the outstation writes in its responses.
#pragma once

#include "lum/dnp3/bytes.h"

namespace lum::dnp3::object {

enum class header_mode {
    invalid = 0,
    range = 1,             // start and stop
    all = 2,               // all objects
    count_no_index = 3,    // a count, objects from index 0
    count_with_index = 4,  // a count, each object behind its index
    variable = 5,          // variable-size objects behind their size field
};

// Qualifier codes.
constexpr unsigned char prefix_none = 0;
constexpr unsigned char prefix_index_1 = 1;
constexpr unsigned char prefix_index_2 = 2;
constexpr unsigned char prefix_index_4 = 3;
constexpr unsigned char prefix_size_1 = 4;
constexpr unsigned char prefix_size_2 = 5;
constexpr unsigned char prefix_size_4 = 6;
constexpr unsigned char range_start_stop_1 = 0;
constexpr unsigned char range_start_stop_2 = 1;
constexpr unsigned char range_start_stop_4 = 2;
constexpr unsigned char range_all = 6;
constexpr unsigned char range_count_1 = 7;
constexpr unsigned char range_count_2 = 8;
constexpr unsigned char range_count_4 = 9;
constexpr unsigned char range_variable = 11;

class header {
public:
    header() = default;

    // Takes one object header from the front of `data`; the indexes and
    // objects after it stay.  Never throws: what cannot be read leaves the
    // mode invalid (fewer than three bytes: nothing is consumed).
    void decode(Bytes& data);

    // One line on standard output.
    void trace() const;

    unsigned char get_group() const { return group_; }
    unsigned char get_variation() const { return variation_; }
    unsigned char get_prefix_code() const { return prefix_; }
    unsigned char get_range_code() const { return range_; }
    int get_count() const { return count_; }
    // Bytes of each index prefix (mode 4) or of the size field (mode 5).
    int get_index_size() const { return index_size_; }
    int get_start() const { return start_; }
    int get_stop() const { return stop_; }
    header_mode get_mode() const { return mode_; }

private:
    void decode_range(Bytes& data);
    void decode_count_with_index(Bytes& data);
    void decode_variable(Bytes& data);

    unsigned char group_ = 0;
    unsigned char variation_ = 0;
    unsigned char prefix_ = 0;  // qualifier bits 4-6
    unsigned char range_ = 0;   // qualifier bits 0-3
    int count_ = 0;
    int index_size_ = 0;
    int start_ = 0;
    int stop_ = 0;
    header_mode mode_ = header_mode::invalid;
};

// Response headers, appended to `out`.
void encode_header_all_objects(Bytes& out, unsigned char group, unsigned char variation);
// Index size 1, 2 or 4 gives an index prefix; anything else none.
void encode_header_count(Bytes& out, unsigned char group, unsigned char variation,
                         unsigned count, int index_size);
void encode_header_range(Bytes& out, unsigned char group, unsigned char variation,
                         unsigned start, unsigned stop);

}  // namespace lum::dnp3::object
