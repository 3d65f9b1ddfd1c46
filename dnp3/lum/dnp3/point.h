// A data point of the outstation: it registers itself with the outstation
// when constructed, reports its current value through get(), and knows the
// object groups and variations that represent it and how to write them.
// The five bases by point type are in point_bases.h, the points bound to
// an application variable in bound_points.h.
#pragma once

#include "lum/dnp3/bytes.h"

namespace lum::dnp3 {

class outstation;
struct event;

enum class point_types : int {
    binary_input = 0,
    analog_input = 1,
    binary_output = 2,
    analog_output = 3,
    counter = 4,
};
constexpr int point_type_count = 5;

// The kind of object asked of a point.
enum class group_classes : int {
    static_object = 0,
    event_object = 1,
    frozen_static_object = 2,
    frozen_event_object = 3,
};

// Quality flags sent with a value.
constexpr unsigned char flag_online = 0x01;
// The state bit of a binary's status byte.
constexpr unsigned char binary_state_bit = 0x80;

// A binary's status byte: the flags with the state in bit 7.
inline unsigned char binary_status(unsigned char flags, int value) {
    unsigned char const rest = flags & static_cast<unsigned char>(~binary_state_bit);
    return value ? static_cast<unsigned char>(rest | binary_state_bit) : rest;
}

constexpr int no_group = -1;
constexpr int no_variation = -1;

class dnp_point {
public:
    // Registers the point; its index is its position among the points of
    // its type.
    dnp_point(outstation& owner, point_types type);
    // Destroying a point does not unregister it: points live as long as
    // their outstation.
    virtual ~dnp_point() = default;
    dnp_point(dnp_point const&) = delete;
    dnp_point& operator=(dnp_point const&) = delete;

    // The group that represents the point for that kind, or no_group.
    virtual int get_default_group(group_classes kind) const;
    // The variation for variation 0 of `group` and for class reads, or
    // no_variation.
    virtual int get_default_var(int group) const;
    virtual void freeze(bool clear);
    // Fills an event from the current value (and keeps it as last value).
    virtual void setup_event(event& e);
    // Appends one static object; non-zero when one was written.  `bit` is
    // the bit of the last byte of `out` for the packed variations.
    virtual int encode(Bytes& out, int group, int variation, int bit);
    // Appends one event object from the event's own value, flags and
    // time; non-zero when one was written.
    virtual int encode(Bytes& out, int group, int variation, event& e);
    // The current value.  Runs on whichever thread encodes or raises an
    // event.
    virtual int get() = 0;

    // Queues an event with the current value for every master; nothing
    // for class 0.  Any thread; takes the outstation's mutex.
    void new_event();
    void assign_class(int event_class) { class_ = event_class; }
    void set_unsolicit_enabled(bool enabled) { unsolicited_ = enabled; }

    outstation& get_outstation() const { return outstation_; }
    point_types get_type() const { return type_; }
    int get_class() const { return class_; }
    bool is_unsolicit_enabled() const { return unsolicited_; }
    int get_index() const { return index_; }
    int get_last_value() const { return last_value_; }
    unsigned char get_flags() const { return flags_; }

protected:
    // get(), kept as the last value.
    int read_value();
    // The point's flags and the value into an event.
    void fill_event(event& e, int value) const;

    outstation& outstation_;
    point_types const type_;
    int class_ = 1;            // event class 0 to 3; 0 raises no events
    bool unsolicited_ = false; // events may go out unsolicited
    int index_;                // within the point's type
    int last_value_ = 0;       // read at the last encoding, event or freeze
    unsigned char flags_ = flag_online;
};

}  // namespace lum::dnp3
