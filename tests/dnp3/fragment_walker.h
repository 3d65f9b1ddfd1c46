// Reads an application fragment as the standard lays it out, with object
// sizes of its own (not our decoders'): the function, the IIN and, per
// object header, group and variation, qualifier codes and range or count.
// The tshark test compares these with what the dissector shows.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lum/dnp3/bytes.h"

namespace dnp3_test {

struct fragment_summary {
    unsigned function = 0;
    int iin = -1;              // IIN1 << 8 | IIN2, as tshark shows it; -1 in requests
    std::vector<unsigned> objects;  // group << 8 | variation, per header
    std::vector<unsigned> prefixes, ranges;
    std::vector<unsigned> starts, stops, quantities;
    bool complete = true;  // every header and object is there
};

namespace walker_detail {

// Object sizes in bytes; packed variations are 0 (bits, see below).
inline std::map<std::pair<int, int>, unsigned> const& object_sizes() {
    static std::map<std::pair<int, int>, unsigned> const sizes = {
        {{1, 1}, 0},  {{1, 2}, 1},  {{2, 1}, 1},  {{2, 2}, 7},  {{2, 3}, 3},  {{10, 1}, 0},
        {{10, 2}, 1}, {{11, 1}, 1}, {{11, 2}, 7}, {{12, 1}, 11}, {{20, 1}, 5}, {{20, 2}, 3},
        {{20, 5}, 4}, {{20, 6}, 2}, {{21, 1}, 5}, {{21, 2}, 3}, {{21, 5}, 11}, {{21, 6}, 9},
        {{22, 1}, 5}, {{22, 2}, 3}, {{22, 5}, 11}, {{22, 6}, 9}, {{30, 1}, 5}, {{30, 2}, 3},
        {{30, 3}, 4}, {{30, 4}, 2}, {{30, 5}, 5}, {{32, 1}, 5}, {{32, 2}, 3}, {{32, 3}, 11},
        {{32, 4}, 9}, {{40, 1}, 5}, {{40, 2}, 3}, {{42, 1}, 5}, {{42, 2}, 3}, {{42, 3}, 11},
        {{42, 4}, 9}, {{40, 3}, 5}, {{50, 1}, 6}, {{51, 1}, 6}, {{80, 1}, 0},
    };
    return sizes;
}

inline bool packed(int group, int variation) {
    return variation == 1 && (group == 1 || group == 10 || group == 80);
}

// Functions whose requests carry objects: WRITE, SELECT, OPERATE, the
// direct operates; and every response.
inline bool carries_objects(unsigned function) {
    return function == 2 || function == 3 || function == 4 || function == 5 || function == 6 ||
           function >= 0x81;
}

}  // namespace walker_detail

inline fragment_summary walk(lum::dnp3::Bytes const& f) {
    using namespace walker_detail;
    fragment_summary s;
    std::size_t at = 0;
    auto have = [&](std::size_t n) { return at + n <= f.size(); };
    auto take = [&](unsigned width) {
        unsigned v = 0;
        for (unsigned i = 0; i < width; ++i)
            v |= unsigned(f[at + i]) << (8 * i);
        at += width;
        return v;
    };
    if (!have(2)) {
        s.complete = false;
        return s;
    }
    s.function = f[1];
    at = 2;
    if (s.function & 0x80) {
        if (!have(2)) {
            s.complete = false;
            return s;
        }
        s.iin = f[2] << 8 | f[3];
        at = 4;
    }
    bool const objects = carries_objects(s.function);
    while (at < f.size()) {
        if (!have(3)) {
            s.complete = false;
            return s;
        }
        int const group = f[at], variation = f[at + 1];
        unsigned const prefix = (f[at + 2] >> 4) & 7, range = f[at + 2] & 15;
        at += 3;
        s.objects.push_back(unsigned(group) << 8 | unsigned(variation));
        s.prefixes.push_back(prefix);
        s.ranges.push_back(range);
        unsigned const widths[] = {1, 2, 4};
        unsigned count = 0;
        if (range <= 2) {
            if (!have(2 * widths[range])) {
                s.complete = false;
                return s;
            }
            unsigned const start = take(widths[range]), stop = take(widths[range]);
            s.starts.push_back(start);
            s.stops.push_back(stop);
            count = stop >= start ? stop - start + 1 : 0;
        } else if (range >= 7 && range <= 9) {
            if (!have(widths[range - 7])) {
                s.complete = false;
                return s;
            }
            count = take(widths[range - 7]);
            s.quantities.push_back(count);
        } else if (range != 6) {
            s.complete = false;  // not a form this outstation meets
            return s;
        }
        if (prefix > 3 || (prefix && range < 7)) {
            s.complete = false;
            return s;
        }
        unsigned const index_size = prefix ? widths[prefix - 1] : 0;
        unsigned object_size = 0;
        if (objects && range != 6) {
            auto const size = object_sizes().find({group, variation});
            if (size == object_sizes().end()) {
                s.complete = false;
                return s;
            }
            object_size = size->second;
        }
        std::size_t bytes;
        if (objects && packed(group, variation) && !prefix)
            bytes = (count + 7) / 8;
        else if (objects && packed(group, variation))
            bytes = std::size_t(count) * (index_size + 1);
        else
            bytes = std::size_t(count) * (index_size + object_size);
        if (!have(bytes)) {
            s.complete = false;
            return s;
        }
        at += bytes;
    }
    return s;
}

}  // namespace dnp3_test
