/*
 * Turns the front of a request into a header's fields, and writes headers in front of response
 * objects. Decoding goes in two steps: decode() splits the qualifier, then its prefix code picks
 * one of three readers, which accept only the range codes that fit it and set the mode last. A
 * mode other than invalid therefore means that every field it needs was read. The encoders are
 * free functions that share the qualifier codes but no state with the class.
 */
#include "lum/dnp3/object/header.h"

#include <iostream>

namespace lum::dnp3::object {

namespace {

constexpr unsigned fixed_part = 3;  // group, variation, qualifier
constexpr unsigned char prefix_shift = 4;
constexpr unsigned char prefix_mask = 0x07;
constexpr unsigned char range_mask = 0x0F;
constexpr unsigned one_byte_limit = 255;

// Field width of the range codes 0-2 and 7-9, and of prefix codes 1-3/4-6.
int width_of(unsigned code) { return code == 0 ? 1 : code == 1 ? 2 : 4; }

// Tests no length itself: each caller first makes sure that the bytes are there.
unsigned remove_width(Bytes& in, int width) {
    switch (width) {
    case 1: return removeUINT8(in);
    case 2: return removeUINT16(in);
    default: return removeUINT32(in);
    }
}

// Indexed by the three-bit prefix code, so the empty eighth label keeps code 7 inside the table.
char const* const prefix_labels[] = {"no pfx", "1b idx", "2b idx", "4b idx",
                                     "1b sz",  "2b sz",  "4b sz",  ""};
char const* range_label(unsigned code) {
    switch (code) {
    case 0: return "1b s-s idx";
    case 1: return "2b s-s idx";
    case 2: return "4b s-s idx";
    case 6: return "no range";
    case 7: return "1b cnt obj";
    case 8: return "2b cnt obj";
    case 9: return "4b cnt obj";
    case 11: return "1b cnt var";
    default: return "";
    }
}
// In the order of header_mode's values, which trace() uses as indexes.
char const* const mode_labels[] = {"invalid",    "range",     "all",
                                   "cnt no idx", "cnt w idx", "variable"};

}  // namespace

// Starting from a fresh header keeps nothing of an earlier decode, so one object can be reused.
// Qualifier 0x28, for example, gives prefix 2 and range 8: a two-byte count follows, and each
// object has a two-byte index.
void header::decode(Bytes& data) {
    *this = header();
    if (data.size() < fixed_part)
        return;
    group_ = removeUINT8(data);
    variation_ = removeUINT8(data);
    unsigned char const qualifier = removeUINT8(data);
    // The mask drops the qualifier's top bit, which is ignored here.
    prefix_ = (qualifier >> prefix_shift) & prefix_mask;
    range_ = qualifier & range_mask;
    switch (prefix_) {
    case prefix_none: decode_range(data); return;
    case prefix_index_1:
    case prefix_index_2:
    case prefix_index_4: decode_count_with_index(data); return;
    case prefix_size_1:
    case prefix_size_2:
    case prefix_size_4: decode_variable(data); return;
    default: return;
    }
}

void header::decode_range(Bytes& data) {
    switch (range_) {
    case range_start_stop_1:
    case range_start_stop_2:
    case range_start_stop_4: {
        int const w = width_of(range_ - range_start_stop_1);
        // Both fields must be present before either is taken; otherwise the mode stays invalid
        // with only the three fixed bytes consumed.
        if (data.size() < 2u * w)
            return;
        start_ = static_cast<int>(remove_width(data, w));
        stop_ = static_cast<int>(remove_width(data, w));
        mode_ = header_mode::range;
        return;
    }
    case range_all: mode_ = header_mode::all; return;
    case range_count_1:
    case range_count_2:
    case range_count_4: {
        int const w = width_of(range_ - range_count_1);
        if (data.size() < static_cast<unsigned>(w))
            return;
        count_ = static_cast<int>(remove_width(data, w));
        start_ = 0;
        mode_ = header_mode::count_no_index;
        return;
    }
    default: return;
    }
}

void header::decode_count_with_index(Bytes& data) {
    // This test also protects the subtraction below, since width_of() would return 4 for any code
    // outside the count range.
    if (range_ < range_count_1 || range_ > range_count_4)
        return;
    int const w = width_of(range_ - range_count_1);
    if (data.size() < static_cast<unsigned>(w))
        return;
    count_ = static_cast<int>(remove_width(data, w));
    // Only the width is kept. The indexes themselves stay in the data, one in front of each
    // object.
    index_size_ = width_of(prefix_ - prefix_index_1);
    mode_ = header_mode::count_with_index;
}

void header::decode_variable(Bytes& data) {
    if (range_ != range_variable || data.empty())
        return;
    // The count is always one byte here; the prefix code sets only the width of each object's size
    // field.
    count_ = removeUINT8(data);
    index_size_ = width_of(prefix_ - prefix_size_1);
    mode_ = header_mode::variable;
}

void header::trace() const {
    std::ostream& out = std::cout;
    out << "OH: Grp: " << int(group_) << ", Var: " << int(variation_) << ", Pfx: "
        << prefix_labels[prefix_ & prefix_mask] << " (" << int(prefix_) << ")"
        << ", Rng: " << range_label(range_) << " (" << int(range_) << ") "
        << ", Mode: " << mode_labels[static_cast<int>(mode_)];
    switch (mode_) {
    case header_mode::range: out << ", Start: " << start_ << ", Stop: " << stop_; break;
    case header_mode::count_no_index: out << ", Count: " << count_; break;
    case header_mode::count_with_index: out << ", Idx Sz: " << index_size_; break;
    default: break;
    }
    out << std::endl;
}

void encode_header_all_objects(Bytes& out, unsigned char group, unsigned char variation) {
    appendUINT8(out, group);
    appendUINT8(out, variation);
    // With no prefix the upper half of the qualifier is zero, so the range code alone is the whole
    // byte.
    appendUINT8(out, range_all);
}

void encode_header_count(Bytes& out, unsigned char group, unsigned char variation,
                         unsigned count, int index_size) {
    unsigned char const prefix = index_size == 1   ? prefix_index_1
                                 : index_size == 2 ? prefix_index_2
                                 : index_size == 4 ? prefix_index_4
                                                   : prefix_none;
    // The count takes one byte or four, never two. With index size 2, a count of 300 gives range
    // code 9 and qualifier 0x29, then four count bytes.
    bool const small = count <= one_byte_limit;
    unsigned char const range = small ? range_count_1 : range_count_4;
    appendUINT8(out, group);
    appendUINT8(out, variation);
    appendUINT8(out, static_cast<unsigned char>(range | prefix << prefix_shift));
    if (small)
        appendUINT8(out, static_cast<unsigned char>(count));
    else
        appendUINT32(out, count);
}

void encode_header_range(Bytes& out, unsigned char group, unsigned char variation,
                         unsigned start, unsigned stop) {
    // Both ends share one width, so the larger decides: 0 to 255 takes two bytes after qualifier
    // 0, while 0 to 256 takes eight after qualifier 2.
    bool const small = start <= one_byte_limit && stop <= one_byte_limit;
    appendUINT8(out, group);
    appendUINT8(out, variation);
    appendUINT8(out, small ? range_start_stop_1 : range_start_stop_4);
    if (small) {
        appendUINT8(out, static_cast<unsigned char>(start));
        appendUINT8(out, static_cast<unsigned char>(stop));
    } else {
        appendUINT32(out, start);
        appendUINT32(out, stop);
    }
}

}  // namespace lum::dnp3::object
