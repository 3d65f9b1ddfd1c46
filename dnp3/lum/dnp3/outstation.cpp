/*
 * Connects the links, channels and points and keeps the outstation's time. Received bytes go
 * through a data link, which yields user data; channel_for() then finds the channel serving that
 * master, or gives it a free one, and the channel handles the request. Events go the other way,
 * from a point to every channel. init_channels() has to come before the other set-up calls that
 * name a channel or link, because they silently skip numbers that do not exist yet. The mutex is
 * recursive, so an operation holding it may call another that locks it.
 */
#include "lum/dnp3/outstation.h"

#include <algorithm>
#include <ctime>

#include "lum/os/delay.h"
#include "lum/platform/platform.h"

namespace lum::dnp3 {

namespace {

constexpr std::int64_t ms_per_second = 1000;
constexpr std::int64_t us_per_ms = 1000;
constexpr long ns_per_us = 1000;
constexpr int seconds_per_minute = 60;
constexpr std::uint64_t max_elapsed_seconds = 65535;
constexpr int first_event_class = 1;
constexpr int last_event_class = 3;

outstation::wall_time system_wall_time() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return {static_cast<std::int64_t>(now.tv_sec), now.tv_nsec / ns_per_us};
}

// Channel and link numbers are looked up here, so a negative or too large number becomes a null
// pointer, which callers test or pass on as "none".
template <typename T>
T* element(std::vector<std::unique_ptr<T>> const& v, int n) {
    return n >= 0 && n < static_cast<int>(v.size()) ? v[n].get() : nullptr;
}

}  // namespace

outstation::outstation() = default;

outstation::~outstation() = default;

// ------------------------------------------------------------ set-up

void outstation::init_channels(int max_events, int channels, int links,
                               transmit_callback& transmit,
                               connection_request_callback& connection_request) {
    lum::os::mutex_guard hold(mutex_);
    // Channels and links are never rebuilt here, so a later call changes nothing, not even the
    // connection-request callback.
    if (!channels_.empty() || !links_.empty())
        return;  // once
    for (int n = 0; n < channels; ++n)
        channels_.push_back(std::make_unique<outstation_channel>(*this, n, max_events));
    for (int n = 0; n < links; ++n)
        links_.push_back(std::make_unique<datalink>(&transmit, n));
    connection_request_ = &connection_request;
}

void outstation::set_crob_callback(control_callback& control) {
    lum::os::mutex_guard hold(mutex_);
    control_ = &control;
}

void outstation::set_timezone_offset(int minutes) {
    lum::os::mutex_guard hold(mutex_);
    timezone_offset_ = minutes;
}

void outstation::setup_channel(int channel, int ticks_per_second, int confirm_timeout_ms,
                               int retries) {
    lum::os::mutex_guard hold(mutex_);
    if (auto* c = element(channels_, channel))
        c->setup(ticks_per_second, confirm_timeout_ms, retries);
}

void outstation::setup_datalink(int link, unsigned short local, unsigned short remote,
                                int ticks_per_second, int keepalive_ms, bool flag) {
    lum::os::mutex_guard hold(mutex_);
    if (auto* l = element(links_, link))
        l->setup(local, remote, ticks_per_second, keepalive_ms, flag);
}

void outstation::set_persistent_channel(int channel, int link, std::string const& id,
                                        unsigned short master_address) {
    lum::os::mutex_guard hold(mutex_);
    // An invalid link number passes a null link. The final true marks the association as
    // persistent, which keeps channel_for() from handing the channel to another master.
    if (auto* c = element(channels_, channel))
        c->set_association(association(id, master_address), element(links_, link), true);
}

// Reaches only the points registered so far, so it belongs after their construction.
void outstation::set_unsolicited_default_state(bool enabled) {
    lum::os::mutex_guard hold(mutex_);
    for (auto& of_type : points_)
        for (dnp_point* p : of_type)
            p->set_unsolicit_enabled(enabled);
}

// The order of registration within a type fixes the indexes, starting at 0. Only the pointer is
// stored, so the point has to outlive its use here.
int outstation::register_point(dnp_point& point) {
    lum::os::mutex_guard hold(mutex_);
    auto& of_type = points_[static_cast<int>(point.get_type())];
    of_type.push_back(&point);
    return static_cast<int>(of_type.size()) - 1;
}

// ------------------------------------------------------------ run time

void outstation::new_connection(int link, bool keepalive, int channel) {
    lum::os::mutex_guard hold(mutex_);
    datalink* l = element(links_, link);
    if (!l)
        return;
    // The link is reset before a channel gets it. Without a valid channel number it waits for
    // received user data to select one in receive().
    l->reset(keepalive);
    if (auto* c = element(channels_, channel))
        c->set_datalink(*l);
}

void outstation::end_connection(int link) {
    lum::os::mutex_guard hold(mutex_);
    datalink* l = element(links_, link);
    if (!l)
        return;
    // The link is stopped before the channels are told that it closed.
    l->stop();
    for (auto& c : channels_)
        c->datalink_closed(*l);
}

bool outstation::check_datalink(int link) {
    lum::os::mutex_guard hold(mutex_);
    datalink* l = element(links_, link);
    return l && !l->is_failed();
}

void outstation::receive(int link, Bytes& data, std::string const& id) {
    lum::os::mutex_guard hold(mutex_);
    datalink* l = element(links_, link);
    if (!l)
        return;
    // One call may bring several frames or part of one. The loop relies on the link taking bytes
    // from the data on each pass, as nothing else shortens it.
    while (!data.empty()) {
        Lpdu::UserData& user = l->receive(data, id);
        // No user data means there is nothing for a channel, but later bytes may still complete
        // another frame.
        if (user.data.empty())
            continue;
        outstation_channel* c = channel_for(l->get_association(), *l);
        if (!c)
            continue;  // every channel is configured for another master
        try {
            c->receive(*l, user);
        } catch (int) {
            // The request announced more than it carried: it ends here,
            // unanswered; what its earlier objects did stays done.  The
            // link, the transport and the rest of the input go on.
        }
    }
}

outstation_channel* outstation::channel_for(association const& a, datalink& link) {
    for (auto& c : channels_)
        if (c->get_association() == a)
            return c.get();
    // A new master takes the free channel that was least recently active.
    outstation_channel* lru = nullptr;
    // The strict comparison keeps the earlier channel on a tie: with last activities 40, 10 and 10
    // the second one is taken. If every channel is persistent the result is null.
    for (auto& c : channels_)
        if (!c->is_persistent() && (!lru || c->get_last_activity() < lru->get_last_activity()))
            lru = c.get();
    if (lru)
        lru->set_association(a, &link, false);
    return lru;
}

void outstation::tick() {
    lum::os::mutex_guard hold(mutex_);
    for (auto& c : channels_)
        c->tick();
    for (auto& l : links_)
        l->tick();
}

void outstation::new_event(event& e) {
    lum::os::mutex_guard hold(mutex_);
    // Worked out once for all channels: either the point's own flag or its class's flag is enough.
    bool const may_be_unsolicited =
        e.point().is_unsolicit_enabled() || is_class_unsolicited(e.event_class);
    for (auto& c : channels_)
        c->new_event(e, may_be_unsolicited);
}

outstation_channel* outstation::get_channel(int channel) { return element(channels_, channel); }

datalink* outstation::get_datalink(int link) { return element(links_, link); }

void outstation::request_connection(int channel, bool data_arrived) {
    // Until init_channels() has supplied the callback, a request does nothing.
    if (connection_request_)
        (*connection_request_)(channel, data_arrived);
}

bool outstation::is_class_unsolicited(int event_class) const {
    // The range test comes first because it guards the index: classes 1 to 3 use elements 0 to 2,
    // and any other class is never unsolicited.
    return event_class >= first_event_class && event_class <= last_event_class &&
           class_unsolicited_[event_class - first_event_class];
}

// ------------------------------------------------------------ time

void outstation::set_wall_clock(wall_clock clock) {
    lum::os::mutex_guard hold(mutex_);
    wall_clock_ = std::move(clock);
}

void outstation::set_uptime_clock(uptime_clock clock) {
    lum::os::mutex_guard hold(mutex_);
    uptime_clock_ = std::move(clock);
}

unsigned long outstation::uptime() const {
    return uptime_clock_ ? uptime_clock_() : lum::os::uptime();
}

std::uint64_t outstation::get_time_stamp() const {
    lum::os::mutex_guard hold(mutex_);
    wall_time const now = wall_clock_ ? wall_clock_() : system_wall_time();
    // The offset is in minutes. A clock at 10000 s and 250000 microseconds with an offset of 60
    // gives 6400 s, so the stamp is 6400250.
    std::int64_t const seconds =
        now.seconds - static_cast<std::int64_t>(timezone_offset_) * seconds_per_minute;
    return static_cast<std::uint64_t>(seconds * ms_per_second + now.microseconds / us_per_ms);
}

unsigned short outstation::elapsed_since_cto(std::uint64_t t) const {
    // The subtraction below is unsigned and would wrap to a huge value for an earlier time.
    if (t < cto_)
        return 0;
    // Part seconds are dropped, so a CTO of 10000 and a time of 12999 give 2. Limiting the value
    // before the cast makes long gaps stay at 65535 instead of wrapping.
    return static_cast<unsigned short>(
        std::min<std::uint64_t>((t - cto_) / ms_per_second, max_elapsed_seconds));
}

void outstation::set_clock(std::uint64_t time_ms) {
    // The system clock keeps local time: the stamps' base plus the offset.
    timespec when{};
    // The inverse of get_time_stamp(): with an offset of 60, stamp 6400250 sets 10000 s and
    // 250000000 ns.
    when.tv_sec = static_cast<std::time_t>(
        static_cast<std::int64_t>(time_ms / ms_per_second) +
        static_cast<std::int64_t>(timezone_offset_) * seconds_per_minute);
    when.tv_nsec = static_cast<long>(time_ms % ms_per_second) * us_per_ms * ns_per_us;
    lum::platform::set_time_of_day(when);
}

void outstation::freeze(bool clear) {
    lum::os::mutex_guard hold(mutex_);
    // get_time_stamp() locks the mutex again, which works only because it is recursive. Its
    // milliseconds are cut to whole seconds, and one time is recorded for the whole freeze before
    // any point is frozen.
    last_freeze_ = get_time_stamp() / ms_per_second;
    for (auto& of_type : points_)
        for (dnp_point* p : of_type)
            p->freeze(clear);
}

}  // namespace lum::dnp3
