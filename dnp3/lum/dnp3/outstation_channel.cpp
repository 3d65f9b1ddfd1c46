/*
 * Turns link data from one master into handled requests and sends the answers, solicited and
 * unsolicited. Incoming data passes from receive() through process_rx_fragment() and dispatch() to
 * a handler, which builds its answer with init_response() and sends it with transmit(). tick()
 * drives the other direction: it counts down the confirmation wait, repeats or gives up, and
 * starts a pending unsolicited response once idle. Both paths meet in state_, expected_confirm_
 * and deferred_, and change_state() is where a postponed READ gets its answer. Call setup() before
 * set_association(), since it resets the persistence and unsolicited permission that the latter
 * may grant.
 */
#include "lum/dnp3/outstation_channel.h"

#include <algorithm>

#include "lum/dnp3/datalink.h"
#include "lum/dnp3/outstation.h"

namespace lum::dnp3 {

namespace app = application;

// Indexed by the numeric value of app_state, so the order must follow the enum and a new state
// needs an entry here too.
char const* const state_labels[3] = {"idle", "wait sol confirm", "wait unsol confirm"};

namespace {
constexpr int ms_per_second = 1000;
constexpr int min_ticks_per_second = 1;
// Above 1000 ticks a second the integer step 1000 / ticks would be 0 and the confirmation
// countdown would stand still.
constexpr int max_ticks_per_second = 1000;
}  // namespace

// A negative limit becomes 0; new_event() casts it to an unsigned size, where -1 would turn into a
// huge number and lift the cap.
outstation_channel::outstation_channel(outstation& owner, int number, int max_events)
    : outstation_(owner), number_(number), max_events_(std::max(0, max_events)) {}

void outstation_channel::setup(int ticks_per_second, int confirm_timeout_ms, int retries) {
    // Kept within 1 to 1000 a second: the tick's step divides by it.
    ticks_per_second_ = std::clamp(ticks_per_second, min_ticks_per_second, max_ticks_per_second);
    confirm_timeout_ms_ = confirm_timeout_ms;
    retries_ = retries;
    persistent_ = false;
    unsolicited_allowed_ = false;
    unsolicited_pending_ = false;
    // Idle without answering what was deferred: that belonged to the
    // state being reset.
    state_ = app_state::idle;
    deferred_.clear();
    app::set_nothing_expected(expected_confirm_);
}

void outstation_channel::set_association(association const& a, datalink* link,
                                         bool persistent) {
    if (link)
        transport_.set_datalink(*link);
    else
        detach_link();
    if (persistent)
        unsolicited_allowed_ = true;
    persistent_ = persistent;
    events_.clear();
    unsolicited_pending_ = false;
    association_ = a;
    iin_ = iin_device_restart;
    // Assigned directly, not through change_state(), which would answer the previous master's
    // deferred READ before it is cleared below.
    state_ = app_state::idle;
    deferred_.clear();
    app::set_nothing_expected(expected_confirm_);
}

void outstation_channel::detach_link() {
    if (datalink* l = transport_.get_datalink())
        transport_.clear_datalink(*l);
}

void outstation_channel::set_datalink(datalink& link) { take_link(link); }

void outstation_channel::take_link(datalink& link) {
    transport_.set_datalink(link);
    link.set_association(association_);
    if (state_ != app_state::wait_unsol_confirm)
        return;
    // The events are encoded afresh instead of repeating unsolicited_, so those that arrived
    // during the wait go along. The header argument is not consulted for an unsolicited read.
    Bytes events;
    if (outstation_.read_encode_events(events_, object_header_, events, true))
        send_unsolicited(events);
    else
        change_state(app_state::idle);
}

void outstation_channel::datalink_closed(datalink& link) {
    if (transport_.clear_datalink(link))
        last_activity_ = 0;
}

void outstation_channel::receive(datalink& link, Lpdu::UserData& data) {
    touch();
    // Data on a link settles an earlier connection request, so the outstation is told once and the
    // flag drops.
    if (connection_requested_) {
        outstation_.request_connection(number_, true);
        connection_requested_ = false;
    }
    // Tested before any link is attached, because has_datalink() is what tells a channel that was
    // waiting without a link from one already connected. Only the former has to send its
    // unsolicited events again.
    if (state_ == app_state::wait_unsol_confirm && !transport_.has_datalink())
        take_link(link);
    else
        transport_.set_datalink(link);
    unsigned short source = 0;
    if (!transport_.receive(source, data))
        return;
    Bytes fragment;
    // Swapped out of the transport so that the handlers can consume their own buffer while they
    // work through the request.
    fragment.swap(transport_.rx_fragment());
    process_rx_fragment(source, fragment);
}

void outstation_channel::process_rx_fragment(unsigned short source, Bytes& fragment) {
    // The size test must come first: the second one reads the function code at index 1 to learn
    // how long the header is.
    if (fragment.size() < app::request_header_size ||
        fragment.size() < app::header_size(fragment[1]))
        return;
    app_header_.decode(fragment);
    function_codes const function = app_header_.get_function_code();
    unsigned char const seq = app_header_.get_seq_num();

    if (function == function_codes::confirm) {
        if (state_ == app_state::wait_sol_confirm && seq == expected_confirm_) {
            events_confirmed();
            // Nothing is expected before going idle: a deferred READ
            // answered there may expect its own confirmation.
            app::set_nothing_expected(expected_confirm_);
            change_state(app_state::idle);
        }
        if (state_ == app_state::wait_unsol_confirm) {
            bool const solicited_expected = !app::is_nothing_expected(expected_confirm_);
            if (app_header_.get_unsolicited() && seq == unsolicited_seq_) {
                events_confirmed();
                change_state(solicited_expected ? app_state::wait_sol_confirm : app_state::idle);
            } else if (!app_header_.get_unsolicited() && solicited_expected &&
                       seq == expected_confirm_) {
                events_confirmed();
                app::set_nothing_expected(expected_confirm_);
            }
        }
        return;  // a confirm is never answered
    }

    // Stored after the confirm branch has returned, so a CONFIRM cannot overwrite the sequence
    // that responses echo. A deferred READ passes here again when it is replayed, which restores
    // its own sequence for the answer.
    request_seq_ = seq;
    if (state_ == app_state::wait_unsol_confirm) {
        app::set_nothing_expected(expected_confirm_);
        deferred_.clear();
        // The decoded header is written back in front of the remaining bytes, so that the stored
        // READ is a whole fragment again and can go through process_rx_fragment() a second time.
        // Other requests are dispatched at once, although the unsolicited confirmation is still
        // due.
        if (function == function_codes::read) {
            // Answered once the unsolicited response is confirmed or
            // given up; a later READ replaces it.
            app_header_.encode(deferred_);
            appendBytes(deferred_, fragment);
            deferred_source_ = source;
            return;
        }
    }
    dispatch(source, fragment);
}

void outstation_channel::dispatch(unsigned short source, Bytes& request) {
    bool const broadcast = datalink::is_broadcast(source);
    switch (app_header_.get_function_code()) {
    case function_codes::read: read(source, request); return;
    case function_codes::write: write(source, broadcast, request); return;
    case function_codes::select:
    case function_codes::operate: control(source, request, app_header_.get_function_code()); return;
    case function_codes::immediate_freeze:
        outstation_.freeze(false);
        send_null_response(source);
        return;
    case function_codes::immediate_freeze_no_ack: outstation_.freeze(false); return;
    case function_codes::freeze_and_clear:
        outstation_.freeze(true);
        send_null_response(source);
        return;
    case function_codes::freeze_and_clear_no_ack: outstation_.freeze(true); return;
    case function_codes::enable_unsolicited:
    case function_codes::disable_unsolicited:
        handle_unsolicited_control(source, request, app_header_.get_function_code());
        return;
    case function_codes::assign_class:
        outstation_.handle_class_assignment(request);
        send_null_response(source);
        return;
    default:
        if (!broadcast)
            send_function_unknown(source);
        return;
    }
}

void outstation_channel::new_event(event const& e, bool may_be_unsolicited) {
    if (events_.size() > static_cast<std::size_t>(max_events_))
        events_.pop_front();
    events_.push_back(e);
    // The event is stored either way; without permission it simply waits for a READ. The flag is
    // acted on by tick(), once the channel is idle.
    if (unsolicited_allowed_ && may_be_unsolicited)
        unsolicited_pending_ = true;
}

void outstation_channel::events_confirmed() {
    events_.remove_if([](event const& e) { return e.sent; });
}

void outstation_channel::tick() {
    if (waiting_for_confirm()) {
        // With 10 ticks a second each call takes off 1000 / 10 = 100 ms, so a time-out of 5000 ms
        // runs out on the 50th tick.
        countdown_ -= ms_per_second / ticks_per_second_;
        if (countdown_ <= 0) {
            --retries_left_;
            // The count includes the first transmission: with 3 retries the first two time-outs
            // send again or ask for a link, and the third gives up. A solicited response starts at
            // 1, so its first time-out ends the wait without a repeat.
            if (retries_left_ <= 0) {
                app::set_nothing_expected(expected_confirm_);
                change_state(app_state::idle);
            } else {
                if (state_ == app_state::wait_unsol_confirm) {
                    if (!deferred_.empty()) {
                        // A waiting READ takes precedence over another repeat. It is answered
                        // inside this call, and may leave the channel in wait_sol_confirm.
                        change_state(app_state::idle);
                    } else if (!transport_.has_datalink()) {
                        outstation_.request_connection(number_, false);
                        connection_requested_ = true;
                    } else {
                        // The same response again, same sequence.
                        transport_.transmit(last_destination_, unsolicited_);
                        touch();
                    }
                }
                countdown_ = confirm_timeout_ms_;
            }
        }
    }
    if (state_ == app_state::idle && unsolicited_pending_) {
        Bytes events;
        if (outstation_.read_encode_events(events_, object_header_, events, true))
            send_unsolicited(events);
        // Cleared even if no event qualified, so the list is not searched on each tick. An event
        // arriving during the wait sets it again and is sent after the return to idle.
        unsolicited_pending_ = false;
    }
}

void outstation_channel::change_state(app_state state) {
    state_ = state;
    // The state is set first, because the replayed READ must find the channel idle or it would be
    // deferred again. On return the state may already be wait_sol_confirm, so callers cannot count
    // on idle.
    if (state_ == app_state::idle && !deferred_.empty())
        process_deferred();
}

void outstation_channel::process_deferred() {
    Bytes request;
    // Emptying deferred_ before the replay keeps a nested change to idle from answering the same
    // request twice.
    request.swap(deferred_);
    try {
        process_rx_fragment(deferred_source_, request);
    } catch (int) {
        // A deferred READ shorter than it announced ends unanswered, as it
        // would have when it came; the tick that answers it goes on.
    }
}

void outstation_channel::touch() { last_activity_ = outstation_.uptime(); }

// ------------------------------------------------------------ responses

void outstation_channel::init_response(bool fir, bool fin, bool con, bool uns,
                                       unsigned short iin, function_codes function) {
    // Separate buffers let a solicited answer be built during an unsolicited wait without
    // destroying the fragment that tick() may have to repeat.
    Bytes& out = uns ? unsolicited_ : response_;
    out.clear();
    unsigned char seq = request_seq_;
    if (con && !uns) {
        change_state(app_state::wait_sol_confirm);
        expected_confirm_ = request_seq_;
        retries_left_ = 1;
    } else if (con && uns) {
        change_state(app_state::wait_unsol_confirm);
        // Advanced for each new unsolicited response, while a repeat from tick() bypasses this
        // method and keeps its number.
        app::inc_seq_num(unsolicited_seq_);
        seq = unsolicited_seq_;
        retries_left_ = retries_;
    }
    if (con)
        countdown_ = confirm_timeout_ms_;
    app::header(fir, fin, con, uns, seq, function, static_cast<unsigned short>(iin | iin_))
        .encode(out);
}

void outstation_channel::transmit(unsigned short destination) {
    transport_.transmit(destination, response_);
    touch();
    last_destination_ = destination;
}

void outstation_channel::transmit_unsol() {
    if (transport_.has_datalink()) {
        transport_.transmit(association_.address, unsolicited_);
    } else {
        // Without a link the channel still counts as waiting, since init_response() has set that
        // state. The first data received then leads through take_link() to a fresh response.
        outstation_.request_connection(number_, false);
        connection_requested_ = true;
    }
    touch();
    last_destination_ = association_.address;
}

void outstation_channel::send_unsolicited(Bytes& events) {
    init_response(true, true, true, true, 0, function_codes::unsolicited_response);
    appendBytes(unsolicited_, events);
    transmit_unsol();
}

void outstation_channel::send_fixed_response(unsigned short destination, unsigned short iin) {
    init_response(true, true, false, false, iin, function_codes::response);
    transmit(destination);
}

void outstation_channel::send_null_response(unsigned short destination) {
    send_fixed_response(destination, 0);
}

void outstation_channel::send_function_unknown(unsigned short destination) {
    send_fixed_response(destination, iin_function_unknown);
}

void outstation_channel::send_parameter_error(unsigned short destination) {
    send_fixed_response(destination, iin_parameter_error);
}

void outstation_channel::send_confirm(unsigned short destination) {
    init_response(false, false, false, false, 0, function_codes::confirm);
    transmit(destination);
}

}  // namespace lum::dnp3
