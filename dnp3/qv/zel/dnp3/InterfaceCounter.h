// Counter (not freezable): one counter word of an interface entry, whose
// counters are refreshed (UpdateCounters) each time the point is read.
// The endpoint's point set has none.
#pragma once

#include <cstdint>

#include "lum/dnp3/point_bases.h"

namespace qv::zel::dnp3 {

template <typename Entry>
class InterfaceCounter : public lum::dnp3::counter_point_base {
public:
    InterfaceCounter(lum::dnp3::outstation& owner, Entry& entry, std::uint64_t const& word)
        : counter_point_base(owner, false), entry_(entry), word_(word) {}
    int get() override {
        entry_.UpdateCounters();
        return static_cast<int>(word_);
    }

private:
    Entry& entry_;
    std::uint64_t const& word_;
};

}  // namespace qv::zel::dnp3
