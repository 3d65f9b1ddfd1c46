// The endpoint's settings, points, controls and events.
#include "qv/zel/dnp3/endpoint.h"

#include <chrono>
#include <sys/time.h>

#include "lum/dnp3/connection_id.h"
#include "lum/os/delay.h"
#include "qv/zel/arena.h"
#include "qv/zel/datastore.h"
#include "qv/zel/dsl/manager.h"
#include "qv/zel/firewall/manager.h"
#include "qv/zel/gpio/service.h"
#include "qv/zel/interface/loopback_check.h"
#include "qv/zel/root_services.h"
#include "qv/zel/time/TimeController.h"

namespace qv::zel::dnp3 {

namespace {

constexpr int max_events = 100;
constexpr int channel_count = 4;
constexpr int link_count = 5;
constexpr int ticks_per_second = 10;
constexpr int ms_per_second = 1000;
constexpr int thread_priority = 110;
constexpr int thread_stack = 8192;
constexpr int protocol_tcp = 6;
constexpr int protocol_udp = 17;

// The lambdas hold a reference to the arena and look its services up when called, so the arena
// must outlive the endpoint that keeps this environment.
environment arena_environment(arena& a) {
    datastore& d = a.root.get_datastore();
    return {a.config,
            d.post_result,
            d.temperature,
            [&a] { return a.gpio.get(); },
            [&a]() -> std::optional<dsl_view> {
                if (!a.dsl)
                    return std::nullopt;
                dsl::data const& d = a.dsl->get_data();
                // The view binds references to the manager's fields instead of copying them, so
                // points built from it read the values current at each read.
                return dsl_view{d.line_up, d.sync_down, d.sync_up,
                                [&a] { return a.dsl->connection_error_state(); }};
            },
            [&a](firewall::service_access* s) { a.firewall.register_service_access(s); },
            [&a] { return a.time.ActualTimezone(); },
            [&a](char const* prefix, bool verbose, bool use_loopback, lum::tcpip::address& current) {
                return interface::LoopbackIpCheck(a, prefix, verbose, use_loopback, current);
            }};
}

}  // namespace

std::uint64_t time_in_msecs() {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    // The seconds are widened to 64 bits before the multiplication, so a narrow time_t cannot
    // overflow it. 5 s and 250000 us give 5250.
    return static_cast<std::uint64_t>(tv.tv_sec) * 1000u + static_cast<std::uint64_t>(tv.tv_usec) / 1000u;
}

clocks system_clocks() {
    clocks c;
    c.uptime = [] { return lum::os::uptime(); };
    // A steady clock is not moved by changes of the wall clock, so setting the time neither stalls
    // nor rushes the ticks paced by it.
    c.monotonic_ms = [] {
        using namespace std::chrono;
        return static_cast<std::uint64_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    };
    c.wait = [](unsigned long us) { lum::os::delay(us); };
    return c;
}

endpoint::endpoint(arena& a) : endpoint(arena_environment(a), system_clocks()) {}

endpoint::endpoint(environment env, clocks c)
    : env_(std::move(env)),
      clocks_(std::move(c)),
      transmit_cb_(lum::callbacks::make((lum::dnp3::outstation::transmit_callback*)nullptr, *this,
                                        &endpoint::transmit_handler)),
      control_cb_(lum::callbacks::make((lum::dnp3::outstation::control_callback*)nullptr, *this,
                                       &endpoint::crob_handler)),
      connect_cb_(lum::callbacks::make(
          (lum::dnp3::outstation::connection_request_callback*)nullptr, *this,
          &endpoint::connect_handler)),
      access_(env_.agent, "DNP3"),
      data_(env_.agent) {
    // The body runs after all members are built, so the pointer handed out refers to a complete
    // access set. It points into this object, which cannot be copied.
    env_.register_access(&access_);
}

endpoint::~endpoint() {
    // The thread uses the sockets, so it is ended before they are closed.
    stop();
    for (auto& s : sockets_)
        if (s)
            s->close();
}

void endpoint::stop() {
    thread_.erase();
    thread_alive_ = false;
}

void endpoint::update() {
    data_.update();
    set_up_firewall();
}

// A changed port, mode or time setting reaches the firewall and the outstation's time offset here,
// without a restart. The thread's own copy in served_ is not touched.
void endpoint::finalise() {
    data_.finalise();
    set_up_firewall();
    apply_timezone();
}

void endpoint::apply_timezone() {
    bool const local_time = data_.copy().use_local_time;
    // With local time in use the offset is 0; otherwise the zone's offset in minutes is passed on.
    outstation_.set_timezone_offset(local_time ? 0 : env_.timezone_offset());
}

void endpoint::set_up_firewall() {
    // Working on a copy means the settings lock is not held during the calls on the access set.
    outstation_settings const s = data_.copy();
    int const port = s.listen.get_host_port();
    if (s.mode != off) {
        // The rules are rebuilt from nothing, so a changed port does not leave the old one open.
        // Mode udp_only gets the UDP rule alone, the other active modes get UDP and TCP on the
        // same port. In mode off the old rules stay in the set, but it is made inactive.
        access_.clear_setup();
        access_.add_rule(protocol_udp, port);
        if (s.mode != udp_only)
            access_.add_rule(protocol_tcp, port);
    }
    access_.set_active(s.mode != off);
}

// The first call builds channels, points, sockets and the thread; a later call only restarts, so
// points are not registered twice.
void endpoint::start() {
    if (started_) {
        restart();
        return;
    }
    outstation_.init_channels(max_events, channel_count, link_count, transmit_cb_, connect_cb_);
    apply_timezone();
    outstation_.set_crob_callback(control_cb_);
    create_points();
    // Only empty places are filled, which keeps a socket put in beforehand with use_socket().
    for (auto& s : sockets_)
        if (!s)
            s = std::make_unique<lum::tcpip::socket>("dnp3");
    for (auto& s : sessions_)
        s.reset();
    restart();
    thread_.insert("dnp3 ", *this, &endpoint::thread_loop, thread_priority, thread_stack, 0);
    // Set last, so the restart branch above is taken only once the channels, points and thread
    // exist.
    started_ = true;
}

void endpoint::create_points() {
    status_ = std::make_unique<lum::dnp3::binary_input_point<std::atomic<int>>>(outstation_,
                                                                                env_.post_result);
    temperature_ = std::make_unique<lum::dnp3::analog_input_point<std::atomic<int>>>(
        outstation_, env_.temperature);
    // Without a DSL manager these four pointers stay null, which is why dsl_event() tests them
    // before use.
    if (std::optional<dsl_view> dsl = env_.dsl ? env_.dsl() : std::nullopt) {
        dsl_line_ = std::make_unique<lum::dnp3::binary_input_point<bool const>>(outstation_,
                                                                              dsl->line_up);
        dsl_down_ = std::make_unique<lum::dnp3::analog_input_point<int const>>(outstation_,
                                                                             dsl->sync_down);
        dsl_up_ = std::make_unique<lum::dnp3::analog_input_point<int const>>(outstation_,
                                                                           dsl->sync_up);
        dsl_connected_ = std::make_unique<dsl_connected>(outstation_, dsl->connection_error_state);
    }
    if (gpio::service* io = env_.gpio ? env_.gpio() : nullptr) {
        for (int n = 0; n < io->get_count(gpio::input); ++n)
            if (gpio::point* p = io->get_point(gpio::input, n))
                inputs_.push_back(std::make_unique<lum::dnp3::binary_input_point<std::atomic<bool>>>(
                    outstation_, p->state));
        for (int n = 0; n < io->get_count(gpio::output); ++n)
            if (gpio::point* p = io->get_point(gpio::output, n))
                outputs_.push_back(
                    std::make_unique<lum::dnp3::binary_output_point<std::atomic<bool>>>(outstation_,
                                                                                       p->state));
    }
    // This flag is raised after the last point is stored. The event methods run on other threads
    // and read it first, so they do not touch pointers or vectors still being filled.
    points_ready_ = true;
}

// Applies served_, the thread's copy, and not data_, which the pages may be changing. Timeouts are
// stored in seconds and passed in milliseconds: 30 becomes 30000.
void endpoint::configure_channels() {
    for (int channel = 0; channel < channel_count; ++channel)
        outstation_.setup_channel(channel, ticks_per_second,
                                  served_.confirm_timeout * ms_per_second, served_.confirm_resends);
    for (int link = 0; link < link_count; ++link)
        outstation_.setup_datalink(link, served_.address, served_.default_master, ticks_per_second,
                                   served_.link_status_period * ms_per_second, link == shared_link);
    // k counts persistent masters, not settings slots: if only masters 0 and 2 are persistent,
    // they get channels 0 and 1. With four masters at most, k stays within the sessions and
    // channels.
    int k = 0;
    for (master_settings const& m : served_.persistent_masters()) {
        std::string id;
        int link = -1;
        // Over UDP there is no connection to wait for, so the session gets its socket and peer now
        // and channel k is tied to link k. In the other modes link stays -1 and the channel is
        // given only the master's id.
        if (served_.mode == udp_only) {
            sessions_[k].socket = sockets_[1].get();
            sessions_[k].peer = m.address;
            sessions_[k].persistent = true;
            lum::dnp3::generate_udp_id(m.address, id);
            link = k;
        } else {
            lum::dnp3::generate_tcp_id(m.address, id);
        }
        outstation_.set_persistent_channel(k, link, id, m.dnp3_address);
        ++k;
    }
}

// Answers whether the control is accepted. Select and operate pass the same checks, so an operate
// is refused if the service or the point is absent, whatever an earlier select answered.
bool endpoint::crob_handler(bool select, int index, lum::dnp3::crob_parameters& parameters) {
    gpio::service* io = env_.gpio ? env_.gpio() : nullptr;
    if (!io)
        return false;
    int const op = parameters.operation;
    if (op != lum::dnp3::crob_parameters::latch_on && op != lum::dnp3::crob_parameters::latch_off)
        return false;
    gpio::point* p = io->get_point(gpio::output, index);
    if (!p)
        return false;
    // A select only tests the request and must leave the output as it is.
    if (select)
        return true;
    // the thread "gpio " drives it at its next pass
    p->state = op == lum::dnp3::crob_parameters::latch_on;
    return true;
}

// Events can arrive before start() has built the points; they are then dropped, not kept for
// later.
void endpoint::temp_event() {
    if (points_ready_)
        temperature_->new_event();
}

void endpoint::dsl_event(dsl::events e) {
    if (!points_ready_)
        return;
    // Only the line and connection points raise events here; the two sync rates are read without
    // any.
    if (e == dsl::line_event && dsl_line_)
        dsl_line_->new_event();
    else if (e == dsl::connection_event && dsl_connected_)
        dsl_connected_->new_event();
}

void endpoint::gpio_event(gpio::point& p, int index) {
    if (!points_ready_ || index < 0)
        return;
    // The index is a position in the vector of the point's own kind, so input 0 and output 0 are
    // different points. An index past the end is ignored.
    if (p.type == gpio::input) {
        if (static_cast<std::size_t>(index) < inputs_.size())
            inputs_[index]->new_event();
    } else if (static_cast<std::size_t>(index) < outputs_.size()) {
        outputs_[index]->new_event();
    }
}

}  // namespace qv::zel::dnp3
