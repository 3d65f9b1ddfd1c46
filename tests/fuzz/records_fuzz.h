// The fuzz input as stored records: one line each, in the order of the
// keys (missing lines are empty), each cut where a record ends (196
// characters, or a NUL).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lum/configs/agent.h"

namespace fuzz_support {

template <std::size_t N>
void set_records(lum::configs::agent& agent, char const* const (&keys)[N],
                 std::uint8_t const* data, std::size_t size) {
    std::string const input(reinterpret_cast<char const*>(data), size);
    std::size_t at = 0;
    for (char const* key : keys) {
        std::size_t const end = std::min(input.find('\n', at), input.size());
        std::string value = at < input.size() ? input.substr(at, end - at) : "";
        value.resize(std::min<std::size_t>(std::strlen(value.c_str()), 196));
        agent.get(key)->set(value.c_str());
        at = end + 1;
    }
}

// The records' values now.
template <std::size_t N>
std::string values(lum::configs::agent& agent, char const* const (&keys)[N]) {
    std::string out;
    for (char const* key : keys)
        out += std::string(agent.get(key)->peek()) + "\n";
    return out;
}

// A store for records made and gone within one input.
inline lum::configs::agent& scratch_store() {
    static lum::configs::agent* agent =
        new lum::configs::agent("/tmp/fuzz-store/zel", 3, 5000, true, false, true);
    return *agent;
}

inline constexpr std::size_t record_limit = 196;

// A list entry read, checked (with validate), written, read and written
// again: the record never holds more than the limit, and the two writes
// agree unless the first was cut at the limit.
template <typename Entry>
void round_trip(std::string const& text, bool validate) {
    Entry first(scratch_store(), 0);
    first.record.set(text.c_str());
    first.update();
    if (validate)
        first.validate();
    first.finalise();
    std::string const written = first.record.peek();
    if (written.size() > record_limit)
        std::abort();
    if (written.size() == record_limit)
        return;
    Entry second(scratch_store(), 1);
    second.record.set(written.c_str());
    second.update();
    second.finalise();
    if (written != second.record.peek())
        std::abort();
}

}  // namespace fuzz_support
