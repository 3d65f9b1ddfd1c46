/*
 * Turns point values into DNP3 object bytes for the five point types. A static encode first calls
 * read_value(), which runs get() and refreshes the last value, then picks a layout by group and
 * variation. An event encode takes value and flags from the event, so a later change of the point
 * does not alter one already filled. Helpers in the unnamed namespace hold the layouts that two
 * types share. An unsupported group or variation returns 0 before anything is appended, leaving
 * the output as it was.
 */
#include "lum/dnp3/point_bases.h"

#include <cstdint>
#include <cstring>

#include "lum/dnp3/event.h"
#include "lum/dnp3/object/groups.h"
#include "lum/dnp3/outstation.h"

namespace lum::dnp3 {

namespace g = object::groups;

namespace {

constexpr std::uint64_t ms_per_second = 1000;
constexpr int bits_per_byte = 8;

// The mask keeps the low two bytes and the cast reads their top bit as a sign, so 65535 becomes
// -1. The bit pattern stays FFFF, which lets counters share this helper with the signed analog
// values.
short low_16(int value) { return static_cast<short>(value & 0xFFFF); }

// Sets `bit` of the byte the caller appended for a packed run.
int set_packed_bit(Bytes& out, int bit, int value) {
    // back() on an empty buffer is undefined, so the caller must have appended the byte before the
    // first bit of a run is written.
    if (out.empty() || bit < 0 || bit >= bits_per_byte)
        return 0;
    // Bits are only ever set here, never cleared, so the appended byte has to start at zero. With
    // bit 3 and a byte of 0x01, a true value gives 0x09.
    if (value)
        out.back() = static_cast<unsigned char>(out.back() | (1u << bit));
    // A zero value also counts as written: its bit is already clear and the point still occupies
    // its place in the run.
    return 1;
}

// IEEE-754 single precision, as group 30 variation 5 carries it.
void append_float(Bytes& out, int value) {
    // A float holds 24 significant bits, so larger integers may be rounded: 16777217 goes out as
    // 16777216.
    float const f = static_cast<float>(value);
    std::uint32_t bits;
    static_assert(sizeof bits == sizeof f);
    // Copying the bytes is the defined way to get at the float's representation; a pointer cast
    // would break the aliasing rules.
    std::memcpy(&bits, &f, sizeof bits);
    appendUINT32(out, bits);
}

// Scales the outstation's last freeze to milliseconds, the unit of the 48-bit time field: 5
// becomes 5000. The time belongs to the outstation, so its points all report the same one.
std::uint64_t freeze_time_ms(outstation const& o) { return o.get_last_freeze() * ms_per_second; }

// Events of the analog groups 32 and 42: flags and value, with the time
// in variations 3 and 4.
int encode_analog_event(Bytes& out, int variation, event const& e) {
    // The append order is the wire order: flags, value, then time. Variations 3 and 4 are 1 and 2
    // with six more bytes, making 11 and 9 bytes against 5 and 3.
    switch (variation) {
    case 1: appendUINT8(out, e.flags); appendINT32(out, e.value); return 1;
    case 2: appendUINT8(out, e.flags); appendINT16(out, low_16(e.value)); return 1;
    case 3:
        appendUINT8(out, e.flags);
        appendINT32(out, e.value);
        appendUINT48(out, e.time_stamp);
        return 1;
    case 4:
        appendUINT8(out, e.flags);
        appendINT16(out, low_16(e.value));
        appendUINT48(out, e.time_stamp);
        return 1;
    default: return 0;
    }
}

// Merges the state into the flags because a binary event has no separate value field. Online flags
// 0x01 with value 1 give 0x81, and with value 0 stay 0x01.
unsigned char event_status(event const& e) { return binary_status(e.flags, e.value); }

// The static and event group of the types without frozen data.
int static_or_event_group(group_classes kind, int static_group, int event_group) {
    switch (kind) {
    case group_classes::static_object: return static_group;
    case group_classes::event_object: return event_group;
    // Both frozen kinds end here, which tells the caller that the point has no object for them.
    default: return no_group;
    }
}

// The static objects of both binary types: packed, or the status byte.
int encode_binary(Bytes& out, int variation, int bit, int value, unsigned char flags) {
    switch (variation) {
    // The packed form carries the state alone, so the flags are dropped; variation 2 spends a
    // whole byte per point to keep them.
    case g::packed_variation: return set_packed_bit(out, bit, value);
    case 2: appendUINT8(out, binary_status(flags, value)); return 1;
    default: return 0;
    }
}

// The events of both binary types: the status byte, with the time in
// variation 2.
int encode_binary_event(Bytes& out, int variation, event const& e) {
    switch (variation) {
    case 1: appendUINT8(out, event_status(e)); return 1;
    case 2:
        appendUINT8(out, event_status(e));
        appendUINT48(out, e.time_stamp);
        return 1;
    default: return 0;
    }
}

}  // namespace

// ------------------------------------------------------------ binary input

binary_input_point_base::binary_input_point_base(outstation& owner)
    : dnp_point(owner, point_types::binary_input) {}

int binary_input_point_base::get_default_group(group_classes kind) const {
    return static_or_event_group(kind, g::binary_input, g::binary_input_event);
}

int binary_input_point_base::get_default_var(int group) const {
    return group == g::binary_input || group == g::binary_input_event ? 2 : no_variation;
}

// Reduces the value to 0 or 1 for the event, while read_value() has already kept the raw one. If
// get() returns 5, the event carries 1 and the last value is 5.
void binary_input_point_base::setup_event(event& e) { fill_event(e, read_value() ? 1 : 0); }

int binary_input_point_base::encode(Bytes& out, int group, int variation, int bit) {
    // Read before the group is checked, so get() runs and the last value changes even when the
    // call then returns 0.
    int const value = read_value();
    return group == g::binary_input ? encode_binary(out, variation, bit, value, flags_) : 0;
}

int binary_input_point_base::encode(Bytes& out, int group, int variation, event& e) {
    if (group != g::binary_input_event)
        return 0;
    // Handled here rather than in the shared helper because the relative time needs the
    // outstation, which the helper is not given. The result is three bytes: status, then a 16-bit
    // offset.
    if (variation == 3) {  // seconds since the CTO
        appendUINT8(out, event_status(e));
        appendUINT16(out, outstation_.elapsed_since_cto(e.time_stamp));
        return 1;
    }
    return encode_binary_event(out, variation, e);
}

// ------------------------------------------------------------ analog input

analog_input_point_base::analog_input_point_base(outstation& owner)
    : dnp_point(owner, point_types::analog_input) {}

int analog_input_point_base::get_default_group(group_classes kind) const {
    return static_or_event_group(kind, g::analog_input, g::analog_input_event);
}

int analog_input_point_base::get_default_var(int group) const {
    switch (group) {
    case g::analog_input: return 1;
    case g::analog_input_event: return 3;
    default: return no_variation;
    }
}

// The clear flag is ignored, since an analog input has no count to reset. The last value is
// updated along with the frozen one.
void analog_input_point_base::freeze(bool) { frozen_value_ = read_value(); }

int analog_input_point_base::encode(Bytes& out, int group, int variation, int) {
    // Also runs for the frozen group, whose objects do not use the result: asking for a frozen
    // value still calls get() and moves the last value on.
    int const value = read_value();
    if (group == g::analog_input) {
        switch (variation) {
        case 1: appendUINT8(out, flags_); appendINT32(out, value); return 1;
        case 2: appendUINT8(out, flags_); appendINT16(out, low_16(value)); return 1;
        // Variations 3 and 4 leave out the flags byte, so the master gets no quality information
        // with them.
        case 3: appendINT32(out, value); return 1;
        case 4: appendINT16(out, low_16(value)); return 1;
        case 5: appendUINT8(out, flags_); append_float(out, value); return 1;
        default: return 0;
        }
    }
    // The value is the one held since the last freeze, or 0 before any, but the flags are those at
    // encoding time.
    if (group == g::frozen_analog_input) {
        switch (variation) {
        case 1: appendUINT8(out, flags_); appendINT32(out, frozen_value_); return 1;
        case 2: appendUINT8(out, flags_); appendINT16(out, low_16(frozen_value_)); return 1;
        case 3:
            appendUINT8(out, flags_);
            appendINT32(out, frozen_value_);
            appendUINT48(out, freeze_time_ms(outstation_));
            return 1;
        case 4:
            appendUINT8(out, flags_);
            appendINT16(out, low_16(frozen_value_));
            appendUINT48(out, freeze_time_ms(outstation_));
            return 1;
        case 5: appendINT32(out, frozen_value_); return 1;
        default: return 0;
        }
    }
    return 0;
}

int analog_input_point_base::encode(Bytes& out, int group, int variation, event& e) {
    return group == g::analog_input_event ? encode_analog_event(out, variation, e) : 0;
}

// ------------------------------------------------------------ binary output

binary_output_point_base::binary_output_point_base(outstation& owner)
    : dnp_point(owner, point_types::binary_output) {}

int binary_output_point_base::get_default_group(group_classes kind) const {
    return static_or_event_group(kind, g::binary_output, g::binary_output_event);
}

int binary_output_point_base::get_default_var(int group) const {
    return group == g::binary_output || group == g::binary_output_event ? 2 : no_variation;
}

void binary_output_point_base::setup_event(event& e) { fill_event(e, read_value() ? 1 : 0); }

int binary_output_point_base::encode(Bytes& out, int group, int variation, int bit) {
    int const value = read_value();
    return group == g::binary_output ? encode_binary(out, variation, bit, value, flags_) : 0;
}

int binary_output_point_base::encode(Bytes& out, int group, int variation, event& e) {
    return group == g::binary_output_event ? encode_binary_event(out, variation, e) : 0;
}

// ------------------------------------------------------------ analog output

analog_output_point_base::analog_output_point_base(outstation& owner)
    : dnp_point(owner, point_types::analog_output) {}

int analog_output_point_base::get_default_group(group_classes kind) const {
    return static_or_event_group(kind, g::analog_output_status, g::analog_output_event);
}

int analog_output_point_base::get_default_var(int group) const {
    switch (group) {
    case g::analog_output_status:
    case g::analog_output_block: return 1;
    case g::analog_output_event: return 3;
    default: return no_variation;
    }
}

int analog_output_point_base::encode(Bytes& out, int group, int variation, int) {
    int const value = read_value();
    // Only the status group is written as a static object; the output block group has a default
    // variation above but yields 0 here.
    if (group != g::analog_output_status)
        return 0;
    switch (variation) {
    case 1:
    case 3:  // the integer's 32 bits
        appendUINT8(out, flags_);
        appendINT32(out, value);
        return 1;
    case 2: appendUINT8(out, flags_); appendINT16(out, low_16(value)); return 1;
    default: return 0;
    }
}

int analog_output_point_base::encode(Bytes& out, int group, int variation, event& e) {
    return group == g::analog_output_event ? encode_analog_event(out, variation, e) : 0;
}

// ------------------------------------------------------------ counter

counter_point_base::counter_point_base(outstation& owner, bool freezable)
    : dnp_point(owner, point_types::counter), freezable_(freezable) {}

int counter_point_base::get_default_group(group_classes kind) const {
    switch (kind) {
    case group_classes::static_object: return g::counter;
    case group_classes::event_object: return g::counter_event;
    // A counter that cannot freeze reports no group, in step with freeze(), which leaves its
    // frozen value at 0.
    case group_classes::frozen_static_object: return freezable_ ? g::frozen_counter : no_group;
    case group_classes::frozen_event_object:
        return freezable_ ? g::frozen_counter_event : no_group;
    }
    return no_group;
}

int counter_point_base::get_default_var(int group) const {
    switch (group) {
    case g::counter:
    case g::frozen_counter: return 1;
    case g::counter_event:
    case g::frozen_counter_event: return 5;
    default: return no_variation;
    }
}

void counter_point_base::freeze(bool clear_it) {
    // Returns before reading, so neither the last value nor the application's count is touched.
    if (!freezable_)
        return;
    // The value must be saved before clear() runs, or the count would be lost. With a count of 42,
    // a clearing freeze leaves 42 as both frozen and last value, and clear() then resets the
    // source.
    frozen_value_ = read_value();
    if (clear_it)
        clear();
}

int counter_point_base::encode(Bytes& out, int group, int variation, int) {
    int const value = read_value();
    // Counts are stored in an int but sent unsigned, so one past the int range keeps its bits: a
    // stored -1 goes out as 4294967295.
    auto const count = static_cast<unsigned int>(value);
    auto const frozen = static_cast<unsigned int>(frozen_value_);
    if (group == g::counter) {
        switch (variation) {
        case 1: appendUINT8(out, flags_); appendUINT32(out, count); return 1;
        case 2: appendUINT8(out, flags_); appendINT16(out, low_16(value)); return 1;
        case 5: appendUINT32(out, count); return 1;
        case 6: appendINT16(out, low_16(value)); return 1;
        default: return 0;
        }
    }
    if (group == g::frozen_counter) {
        switch (variation) {
        case 1: appendUINT8(out, flags_); appendUINT32(out, frozen); return 1;
        case 2: appendUINT8(out, flags_); appendINT16(out, low_16(frozen_value_)); return 1;
        case 5:
            appendUINT8(out, flags_);
            appendUINT32(out, frozen);
            appendUINT48(out, freeze_time_ms(outstation_));
            return 1;
        case 6:
            appendUINT8(out, flags_);
            // Keeps the count modulo 65536, so a frozen 70000 goes out as 4464.
            appendUINT16(out, static_cast<unsigned short>(frozen & 0xFFFF));
            appendUINT48(out, freeze_time_ms(outstation_));
            return 1;
        default: return 0;
        }
    }
    return 0;
}

int counter_point_base::encode(Bytes& out, int group, int variation, event& e) {
    if (group != g::counter_event)
        return 0;
    // Variations 5 and 6 repeat 1 and 2 with the event's own time, not the time of the last
    // freeze.
    switch (variation) {
    case 1: appendUINT8(out, e.flags); appendINT32(out, e.value); return 1;
    case 2: appendUINT8(out, e.flags); appendINT16(out, low_16(e.value)); return 1;
    case 5:
        appendUINT8(out, e.flags);
        appendINT32(out, e.value);
        appendUINT48(out, e.time_stamp);
        return 1;
    case 6:
        appendUINT8(out, e.flags);
        appendINT16(out, low_16(e.value));
        appendUINT48(out, e.time_stamp);
        return 1;
    default: return 0;
    }
}

}  // namespace lum::dnp3
