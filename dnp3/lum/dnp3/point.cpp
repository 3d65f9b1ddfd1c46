/*
 * Gives points their fallback behaviour and the path from a live value to a queued event.
 * new_event() locks the outstation, builds an event, lets the virtual setup_event() fill it from
 * get(), and hands it over. The base answers no group or variation and encodes nothing, so derived
 * types override what they support.
 */
#include "lum/dnp3/point.h"

#include "lum/dnp3/event.h"
#include "lum/dnp3/outstation.h"

namespace lum::dnp3 {

// register_point() receives a half-built point: outstation_ and type_ are already set, but
// last_value_, flags_ and the derived part are not.
dnp_point::dnp_point(outstation& owner, point_types type)
    : outstation_(owner), type_(type), index_(owner.register_point(*this)) {}

int dnp_point::get_default_group(group_classes) const { return no_group; }

int dnp_point::get_default_var(int) const { return no_variation; }

void dnp_point::freeze(bool) {}

void dnp_point::setup_event(event& e) { fill_event(e, read_value()); }

void dnp_point::fill_event(event& e, int value) const {
    e.flags = flags_;
    e.value = value;
}

int dnp_point::encode(Bytes&, int, int, int) { return 0; }

int dnp_point::encode(Bytes&, int, int, event&) { return 0; }

void dnp_point::new_event() {
    // The class, the value kept and the lists all belong to the
    // outstation's lock; the caller may be any thread.
    lum::os::mutex_guard hold(outstation_.get_mutex());
    if (class_ <= 0)
        return;
    event e(outstation_, *this, class_);
    setup_event(e);
    outstation_.new_event(e);
}

int dnp_point::read_value() {
    last_value_ = get();
    return last_value_;
}

event::event(outstation& owner, dnp_point& p, int cls)
    : point_(&p), time_stamp(owner.get_time_stamp()), event_class(cls) {}

event::event(dnp_point& p, int cls, std::uint64_t time_stamp_ms)
    : point_(&p), time_stamp(time_stamp_ms), event_class(cls) {}

}  // namespace lum::dnp3
