// The outstation's side of the request handlers: the encoders of static
// data and events, time and CTO writes, controls, class assignment and
// unsolicited enabling.  A response never carries a header whose objects
// are missing: what a point cannot write, and indexes beyond the points,
// are left out and the headers count only what follows them.
#include <algorithm>
#include <vector>

#include "lum/dnp3/object/groups.h"
#include "lum/dnp3/outstation.h"
#include "lum/dnp3/point_range.h"

namespace lum::dnp3 {

namespace g = object::groups;
using object::header_mode;

namespace {

constexpr int bits_per_byte = 8;
// Indexes 0 to 255 are written in one byte; 256 and above need two.
constexpr std::uint32_t one_byte_index_limit = 255;
constexpr int one_byte_index = 1;
constexpr int two_byte_index = 2;
constexpr int no_index = 0;
constexpr int max_class = 4;  // group 60 variation 5

bool is_packed(int group, int variation) {
    return (group == g::binary_input || group == g::binary_output) &&
           variation == g::packed_variation;
}

bool is_event_class_variation(int variation) {
    return variation >= g::first_event_class_variation &&
           variation <= g::last_event_class_variation;
}

std::uint32_t count_of(std::vector<dnp_point*> const& points) {
    return static_cast<std::uint32_t>(points.size());
}

// Range headers and static objects for points first to last.  A point
// that writes nothing ends a run, so each header counts exactly the
// objects behind it.  Packed variations take eight points to a byte.
void encode_static_runs(Bytes& out, std::vector<dnp_point*> const& points, std::uint32_t first,
                        std::uint32_t last, int group, int variation) {
    bool const packed = is_packed(group, variation);
    auto const grp = static_cast<unsigned char>(group);
    auto const var = static_cast<unsigned char>(variation);
    Bytes objects;
    std::uint32_t run_start = 0;
    std::uint32_t run_length = 0;
    // Writes the current run and starts over. A run starting at 4 with length 6 gets the range 4
    // to 9; an empty run writes no header. The objects are copied as they stand, so a point's
    // encode() must leave them unchanged when it returns false.
    auto flush = [&] {
        if (run_length) {
            object::encode_header_range(out, grp, var, run_start, run_start + run_length - 1);
            appendBytes(out, objects);
        }
        objects.clear();
        run_length = 0;
    };
    // Take packed points 0 to 9 where point 3 writes nothing: points 0 to 2 share one byte behind
    // the range 0 to 2, and points 4 to 9 start again at bit 0 of a new byte behind the range 4 to
    // 9. The bit follows the position in the run, not the point's index. Callers must keep last
    // below the number of points, since points[index] is not checked here.
    for (std::uint32_t index = first; index <= last; ++index) {
        int const bit = packed ? static_cast<int>(run_length % bits_per_byte) : 0;
        bool const fresh_byte = packed && bit == 0;
        if (fresh_byte)
            objects.push_back(0);
        if (points[index]->encode(objects, group, variation, bit)) {
            if (run_length++ == 0)
                run_start = index;
        } else {
            // The byte was added for this point alone. Left in place, it would follow the finished
            // run as an object its header does not count.
            if (fresh_byte)
                objects.pop_back();
            flush();
        }
    }
    flush();
}

// One object per index read from the request, behind its index in the
// request's width; indexes of no point are dropped from the count.
void encode_indexed(Bytes& out, std::vector<dnp_point*> const& points, object::header const& h,
                    Bytes& request, int variation) {
    int const group = h.get_group();
    int const size = h.get_index_size();
    std::uint32_t const count = detail::as_unsigned(h.get_count());
    Bytes objects;
    unsigned kept = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Taken from the request before it is checked, so that an unknown index is consumed as
        // well and the next one is read from the right place.
        std::uint32_t const index = detail::remove_index(request, size);
        if (index >= count_of(points))
            continue;
        // Index and object are gathered apart, so that a point which writes nothing takes its
        // index with it.
        Bytes one;
        detail::append_index(one, index, size);
        // Behind an index each packed point has a byte of its own and uses bit 0, unlike in a
        // range, where eight share one.
        if (is_packed(group, variation))
            one.push_back(0);
        if (points[index]->encode(one, group, variation, 0)) {
            appendBytes(objects, one);
            ++kept;
        }
    }
    if (!kept)
        return;
    // Written last because the count is known only now: indexes 2, 50 and 7 asked of ten points
    // give a header with count 2.
    object::encode_header_count(out, static_cast<unsigned char>(group),
                                static_cast<unsigned char>(variation), kept, size);
    appendBytes(out, objects);
}

}  // namespace

// ------------------------------------------------------------ READ

void outstation::read_encode_all(Bytes& out) {
    lum::os::mutex_guard hold(mutex_);
    for (auto const& points : points_) {
        // Needed for more than speed: the size minus 1 below would wrap around to the largest
        // unsigned value for an empty list.
        if (points.empty())
            continue;
        dnp_point& first = *points.front();
        std::uint32_t const last = count_of(points) - 1;
        for (auto kind : {group_classes::static_object, group_classes::frozen_static_object}) {
            // Only counters have frozen static data, and only freezable ones.
            if (kind == group_classes::frozen_static_object &&
                first.get_type() != point_types::counter)
                continue;
            // The first point's defaults decide the group and variation for all points of its
            // type, so that they can share range headers. A point that cannot write that variation
            // splits the run.
            int const group = first.get_default_group(kind);
            int const variation = group == no_group ? no_variation : first.get_default_var(group);
            if (variation != no_variation)
                encode_static_runs(out, points, 0, last, group, variation);
        }
    }
}

bool outstation::read_encode_events(std::list<event>& events, object::header& h, Bytes& out,
                                    bool unsolicited) {
    lum::os::mutex_guard hold(mutex_);
    int event_class = 0;
    if (!unsolicited) {
        if (h.get_group() != g::class_data || !is_event_class_variation(h.get_variation()))
            return false;
        // Variations 2, 3 and 4 of the class group ask for event classes 1, 2 and 3.
        event_class = h.get_variation() - 1;
    }
    bool any = false;
    // The sent flag is not consulted, so an event whose confirmation never came is offered again
    // by the next read, in its old place in the list.
    for (event& e : events) {
        dnp_point& p = e.point();
        // For an unsolicited response either permission is enough: the point's own, or that of the
        // event's class.
        bool const qualifies =
            unsolicited ? p.is_unsolicit_enabled() || is_class_unsolicited(e.event_class)
                        : e.event_class == event_class;
        if (!qualifies)
            continue;
        int const group = p.get_default_group(group_classes::event_object);
        int const variation = group == no_group ? no_variation : p.get_default_var(group);
        Bytes object;
        if (variation == no_variation || !p.encode(object, group, variation, e))
            continue;  // stays unsent
        auto const index = static_cast<std::uint32_t>(p.get_index());
        int const size = index <= one_byte_index_limit ? one_byte_index : two_byte_index;
        // Each event gets its own header with count 1. That keeps the list's order even where
        // neighbouring events differ in group, variation or index width.
        object::encode_header_count(out, static_cast<unsigned char>(group),
                                    static_cast<unsigned char>(variation), 1, size);
        detail::append_index(out, index, size);
        appendBytes(out, object);
        // Marks the entry in the caller's own list; a later confirmation removes the entries
        // marked this way.
        e.sent = true;
        any = true;
    }
    return any;
}

bool outstation::read_encoder(std::list<event>& events, object::header& h, Bytes& request,
                              Bytes& out) {
    // The result says whether events were written, not whether anything was. Time and static data
    // therefore return false after a successful encoding, and the channel asks for a confirmation
    // only when events are on board.
    int const group = h.get_group();
    if (group == g::time_and_date) {
        // The current time as one group 50 variation 1 object: qualifier
        // 0x07, count 1, no index.
        if (h.get_variation() <= 1) {
            object::encode_header_count(out, g::time_and_date, 1, 1, no_index);
            appendUINT48(out, get_time_stamp());
            strip_index_headers(h, request);
        }
        return false;
    }
    if (auto const type = detail::point_type_of_group(group)) {
        auto const& points = points_[static_cast<int>(*type)];
        int variation = h.get_variation();
        // Variation 0 leaves the choice to the outstation. One variation is used for the whole
        // header, taken from the type's first point.
        if (variation == 0)
            variation = points.empty() ? no_variation : points.front()->get_default_var(group);
        if (variation == no_variation) {
            // encode_indexed() would have consumed the indexes listed behind this header. Since it
            // is not reached, they are stripped here, or the next header would be decoded from the
            // middle of them.
            strip_index_headers(h, request);
            return false;
        }
        if (h.get_mode() == header_mode::count_with_index)
            encode_indexed(out, points, h, request, variation);
        else if (auto const span = detail::span_of(h, count_of(points)))
            encode_static_runs(out, points, span->first, span->last, group, variation);
        return false;
    }
    // A group that belongs to no point type is tried as an event group.
    bool const found = read_event_encoder(events, h, request, out);
    if (!found)
        strip_index_headers(h, request);
    return found;
}

bool outstation::read_event_encoder(std::list<event>& events, object::header& h, Bytes&,
                                    Bytes& out) {
    lum::os::mutex_guard hold(mutex_);
    int const group = h.get_group();
    auto of_group = [group](event const& e) {
        return e.point().get_default_group(group_classes::event_object) == group;
    };
    // An event belongs to the group that its point uses by default for events, so one whose point
    // defaults to another group is not found here.
    auto const first = std::find_if(events.begin(), events.end(), of_group);
    if (first == events.end())
        return false;
    // One header carries one variation, so for variation 0 the default of the oldest matching
    // event's point applies to all of them.
    int const variation =
        h.get_variation() ? h.get_variation() : first->point().get_default_var(group);
    // A plain count caps the answer: a count of 5 with 8 matching events yields the 5 oldest that
    // can be encoded. Events passed over do not use up the limit. In the other modes the list's
    // size serves as no limit at all.
    std::size_t const limit = h.get_mode() == header_mode::count_no_index
                                  ? detail::as_unsigned(h.get_count())
                                  : events.size();

    struct item {
        event* e;
        Bytes object;
    };
    // Collected first, because the header needs the number of objects and the index width before
    // the first object is written. The stored pointers stay valid, as the list is not altered
    // meanwhile.
    std::vector<item> items;
    std::uint32_t largest = 0;
    for (event& e : events) {
        if (items.size() >= limit)
            break;
        Bytes object;
        if (!of_group(e) || variation == no_variation ||
            !e.point().encode(object, group, variation, e))
            continue;  // an event this variation cannot carry stays unsent
        largest = std::max(largest, static_cast<std::uint32_t>(e.point().get_index()));
        items.push_back({&e, std::move(object)});
    }
    if (items.empty())
        return false;
    // One width serves every index behind the header: indexes 3, 40 and 300 are all written in two
    // bytes because of the 300.
    int const size = largest <= one_byte_index_limit ? one_byte_index : two_byte_index;
    object::encode_header_count(out, static_cast<unsigned char>(group),
                                static_cast<unsigned char>(variation),
                                static_cast<unsigned>(items.size()), size);
    for (item& i : items) {
        detail::append_index(out, static_cast<std::uint32_t>(i.e->point().get_index()), size);
        appendBytes(out, i.object);
        // Flagged only while being written out, so an event that was skipped or fell beyond the
        // limit survives the confirmation.
        i.e->sent = true;
    }
    return true;
}

// ------------------------------------------------------------ WRITE

bool outstation::write_decoder(object::header& h, Bytes& request, Bytes&) {
    // On false the channel answers PARAMETER ERROR, but objects written earlier in the same
    // request stay in effect.
    if (h.get_variation() != 1)
        return false;
    switch (h.get_group()) {
    case g::time_and_date: set_clock(removeUINT48(request)); return true;
    case g::time_of_occurrence: cto_ = removeUINT48(request); return true;
    default: return false;
    }
}

// ------------------------------------------------------------ controls

bool outstation::crob_parser(object::header& h, bool select, Bytes& request, Bytes&) {
    // Without a control handler each block is refused, and the channel answers with a null
    // response instead of echoing the request.
    if (!control_)
        return false;
    auto const& outputs = points_[static_cast<int>(point_types::binary_output)];
    std::uint32_t const n = count_of(outputs);
    // Decoding moves the request on by one block, so this must run once per output, in the order
    // of the request. The handler receives select as well, and has to tell a mere selection from
    // an operation by it.
    auto operate = [&](std::uint32_t index) {
        crob_parameters block;
        block.decode(request);
        return (*control_)(select, static_cast<int>(index), block);
    };
    switch (h.get_mode()) {
    case header_mode::range:
    case header_mode::all:
    case header_mode::count_no_index: {
        // A range that starts beyond the last output (with none, every
        // range does) is refused.
        if (n == 0 ||
            (h.get_mode() == header_mode::range && detail::as_unsigned(h.get_start()) >= n))
            return false;
        if (auto const span = detail::span_of(h, n))
            for (std::uint32_t index = span->first; index <= span->last; ++index)
                if (!operate(index))
                    return false;
        return true;
    }
    case header_mode::count_with_index: {
        std::uint32_t const count = detail::as_unsigned(h.get_count());
        for (std::uint32_t i = 0; i < count; ++i) {
            // The index precedes its block, so it has to be removed before operate() decodes the
            // rest.
            std::uint32_t const index = detail::remove_index(request, h.get_index_size());
            if (index >= n || !operate(index))
                return false;
        }
        return true;
    }
    default: return true;
    }
}

// ------------------------------------------------------------ ASSIGN CLASS

bool outstation::handle_class_assignment(Bytes& request) {
    object::header h;
    h.decode(request);
    if (h.get_mode() == header_mode::invalid)
        return false;
    // The class stays in force for the point headers that follow, until another class header
    // replaces it. Variation 3 followed by a range of binary inputs puts those points in class 2;
    // variation 1 gives class 0 and variation 5 class 4.
    int event_class = h.get_variation() - 1;
    while (!request.empty()) {
        h.decode(request);
        if (h.get_mode() == header_mode::invalid)
            return false;
        if (h.get_group() == g::class_data) {
            event_class = h.get_variation() - 1;
            continue;
        }
        auto const type = detail::point_type_of_group(h.get_group());
        if (!type)
            continue;
        // Checked where a class is applied, not where it is read, so an unusable class header with
        // no points behind it does no harm. Assignments made before the failure remain.
        if (event_class < 0 || event_class > max_class)
            return false;  // group 60 variation 0 or above 5 names no class
        auto const& points = points_[static_cast<int>(*type)];
        detail::for_each_point(h, request, count_of(points),
                               [&](std::uint32_t i) { points[i]->assign_class(event_class); });
    }
    return true;
}

// ------------------------------------------------------------ ENABLE/DISABLE UNSOLICITED

void outstation::handle_unsolicited_control(object::header& h, Bytes& request, bool enable) {
    if (h.get_group() == g::class_data) {
        // Variations 2 to 4 map to entries 0 to 2; other variations change nothing. The flags
        // belong to the outstation, so a change requested over one channel affects the unsolicited
        // events of the others too.
        if (is_event_class_variation(h.get_variation()))
            class_unsolicited_[h.get_variation() - g::first_event_class_variation] = enable;
        return;
    }
    auto const type = detail::point_type_of_group(h.get_group());
    if (!type)
        return;
    auto const& points = points_[static_cast<int>(*type)];
    // Sets the points' own flags, which work beside the class flags: disabling a point does not
    // silence it while its event's class is enabled. The index is used unchecked, relying on
    // for_each_point() to stay below the count it is given.
    detail::for_each_point(h, request, count_of(points),
                           [&](std::uint32_t i) { points[i]->set_unsolicit_enabled(enable); });
}

}  // namespace lum::dnp3
