// The DNP3 outstation's application layer: a fixed set of channels (one
// per master served at a time) and data links (one per connection), the
// registered points by type, and the events copied to every channel.  It
// never touches a socket or a thread: bytes come in through receive(),
// frames leave through the transmit callback, a channel that must reach
// an unconnected master asks through the connection-request callback, and
// time moves only with tick().
//
// Locking: the outstation's mutex (recursive) is held by every operation
// on the channels, links, points and events, and every callback (transmit, control, connection request)
// runs with it held.  The lock order is therefore the outstation's mutex
// first: a callback may take its owner's lock, and the owner never calls
// into the outstation (tick, receive, new_event, ...) while holding a lock
// its callbacks take.  Events come from any thread through
// dnp_point::new_event, under the same mutex.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "lum/callbacks/callbacks.h"
#include "lum/dnp3/bytes.h"
#include "lum/dnp3/crob_parameters.h"
#include "lum/dnp3/datalink.h"
#include "lum/dnp3/event.h"
#include "lum/dnp3/lpdu.h"
#include "lum/dnp3/object/header.h"
#include "lum/dnp3/outstation_channel.h"
#include "lum/dnp3/point.h"
#include "lum/os/mutex.h"

namespace lum::dnp3 {

class outstation {
public:
    using transmit_callback = lum::callbacks::functor_2<int, Lpdu const&>;
    // (channel, data arrived): false asks the owner to connect to the
    // channel's master; true says data came, so attempts may stop.
    using connection_request_callback = lum::callbacks::functor_2<int, bool>;
    // (select, binary output index, block) -> accepted.
    using control_callback = lum::callbacks::functor_3_w_ret<bool, int, crob_parameters&, bool>;

    // The wall clock the time stamps read.
    struct wall_time {
        std::int64_t seconds = 0;  // since 1970
        long microseconds = 0;
    };
    using wall_clock = std::function<wall_time()>;
    // Seconds since boot, for the channels' last activity.
    using uptime_clock = std::function<unsigned long()>;

    outstation();
    ~outstation();
    outstation(outstation const&) = delete;
    outstation& operator=(outstation const&) = delete;

    // ---- set-up, by the owner, in this order

    // Once: `channels` channels each keeping at most max_events + 1
    // events, and `links` data links sending through `transmit`.  The
    // callbacks are not owned.
    void init_channels(int max_events, int channels, int links, transmit_callback& transmit,
                       connection_request_callback& connection_request);
    void set_crob_callback(control_callback& control);
    // Minutes the system clock runs ahead of the time stamps.
    void set_timezone_offset(int minutes);
    void setup_channel(int channel, int ticks_per_second, int confirm_timeout_ms, int retries);
    void setup_datalink(int link, unsigned short local, unsigned short remote,
                        int ticks_per_second, int keepalive_ms, bool flag);
    // The channel serves (id, master address) for good and may send it
    // unsolicited responses; `link` may be an invalid number (none yet).
    void set_persistent_channel(int channel, int link, std::string const& id,
                                unsigned short master_address);
    // The unsolicited flag of every registered point.
    void set_unsolicited_default_state(bool enabled);
    // By the point constructors: the point's index within its type.
    int register_point(dnp_point& point);

    // ---- run time; invalid link or channel numbers do nothing

    // A connection on `link`; a valid `channel` takes it at once.
    void new_connection(int link, bool keepalive, int channel);
    void end_connection(int link);
    // False when the link's master fell silent (or no such link).
    bool check_datalink(int link);
    // Consumes all of `data`, the bytes of one connection.  A request
    // shorter than its objects announce ends unanswered; nothing throws.
    void receive(int link, Bytes& data, std::string const& id);
    // One time step of every channel, then every link.
    void tick();
    // Copies the event to every channel.
    void new_event(event& e);
    outstation_channel* get_channel(int channel);
    datalink* get_datalink(int link);

    // Milliseconds since 1970 on the stamps' base: the wall clock less
    // the time-zone offset.
    std::uint64_t get_time_stamp() const;
    // Whole seconds from the last written CTO to t, at most 65535; 0 for
    // a t before it.
    unsigned short elapsed_since_cto(std::uint64_t t) const;
    // Seconds (stamps' base) of the last freeze, 0 before the first.
    std::uint64_t get_last_freeze() const { return last_freeze_; }
    void freeze(bool clear);

    // ---- the request handlers' parts that touch points, time and controls

    // Class 0: every point's static object.
    void read_encode_all(Bytes& out);
    // Events of class 1 to 3 (group 60 variations 2 to 4), or those that
    // may go out unsolicited; true when any was written.
    bool read_encode_events(std::list<event>& events, object::header& h, Bytes& out,
                            bool unsolicited);
    // READ of one group other than 60; true when events were written.
    bool read_encoder(std::list<event>& events, object::header& h, Bytes& request, Bytes& out);
    bool read_event_encoder(std::list<event>& events, object::header& h, Bytes& request,
                            Bytes& out);
    // Time and CTO writes; true when the header was handled.
    bool write_decoder(object::header& h, Bytes& request, Bytes& out);
    // One group-12 header; false when the control is refused.
    bool crob_parser(object::header& h, bool select, Bytes& request, Bytes& out);
    // False when the assignment ended on a header it could not use.
    bool handle_class_assignment(Bytes& request);
    void handle_unsolicited_control(object::header& h, Bytes& request, bool enable);

    // ---- for the channels and tests

    void set_wall_clock(wall_clock clock);      // empty: the system's
    void set_uptime_clock(uptime_clock clock);  // empty: lum::os::uptime
    unsigned long uptime() const;
    // For dnp_point::new_event and the channels' callbacks.
    lum::os::mutex& get_mutex() { return mutex_; }
    void request_connection(int channel, bool data_arrived);
    int get_timezone_offset() const { return timezone_offset_; }
    std::uint64_t get_cto() const { return cto_; }
    // Event classes 1 to 3.
    bool is_class_unsolicited(int event_class) const;
    std::vector<dnp_point*> const& get_points(point_types type) const {
        return points_[static_cast<int>(type)];
    }
    int channel_count() const { return static_cast<int>(channels_.size()); }
    int link_count() const { return static_cast<int>(links_.size()); }

private:
    outstation_channel* channel_for(association const& a, datalink& link);
    void set_clock(std::uint64_t time_ms);
    std::vector<dnp_point*>* points_of_group(int group);

    mutable lum::os::mutex mutex_;

    std::vector<std::unique_ptr<outstation_channel>> channels_;
    std::vector<std::unique_ptr<datalink>> links_;
    std::array<std::vector<dnp_point*>, point_type_count> points_;  // not owned

    std::array<bool, 3> class_unsolicited_{};  // classes 1 to 3
    int timezone_offset_ = 0;                  // minutes
    control_callback* control_ = nullptr;      // not owned
    connection_request_callback* connection_request_ = nullptr;  // not owned
    std::uint64_t cto_ = 0;          // milliseconds, last written by a master
    std::uint64_t last_freeze_ = 0;  // seconds

    wall_clock wall_clock_;
    uptime_clock uptime_clock_;
};

}  // namespace lum::dnp3
