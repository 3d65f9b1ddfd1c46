// One master's side of the outstation: the association with that master,
// its copy of the events, the application state machine (confirmations,
// unsolicited responses and their repeats, the READ deferred meanwhile),
// the dispatch of its requests and the responses.  Owned by the
// outstation, which calls it with its mutex held.
#pragma once

#include <list>
#include <string>

#include "lum/dnp3/application/header.h"
#include "lum/dnp3/association.h"
#include "lum/dnp3/bytes.h"
#include "lum/dnp3/event.h"
#include "lum/dnp3/lpdu.h"
#include "lum/dnp3/object/header.h"
#include "lum/dnp3/transport/function.h"

namespace lum::dnp3 {

class datalink;
class outstation;

enum class app_state : int {
    idle = 0,
    wait_sol_confirm = 1,    // a solicited response with events awaits CONFIRM
    wait_unsol_confirm = 2,  // an unsolicited response awaits CONFIRM
};
extern char const* const state_labels[3];  // by app_state

// Internal indications this outstation sets (IIN1 is the low byte).
constexpr unsigned short iin_device_restart = 0x0080;
constexpr unsigned short iin_function_unknown = 0x0100;
constexpr unsigned short iin_parameter_error = 0x0400;

class outstation_channel {
public:
    using function_codes = application::function_codes;

    outstation_channel(outstation& owner, int number, int max_events);
    outstation_channel(outstation_channel const&) = delete;
    outstation_channel& operator=(outstation_channel const&) = delete;

    // Timing; also forgets persistence, unsolicited permission and what
    // the channel was waiting for (a deferred request too).
    void setup(int ticks_per_second, int confirm_timeout_ms, int retries);
    // A new master (or the configured one, persistent): its events,
    // deferred request and state start over, DEVICE RESTART is set.
    // `link` may be none.
    void set_association(association const& a, datalink* link, bool persistent);
    // The channel's connection now runs over `link`.
    void set_datalink(datalink& link);
    // `link` closed: dropped when it was this channel's.
    void datalink_closed(datalink& link);
    // User data of this channel's master arrived on `link`.
    void receive(datalink& link, Lpdu::UserData& data);
    void process_rx_fragment(unsigned short source, Bytes& fragment);
    void new_event(event const& e, bool may_be_unsolicited);
    void tick();

    void init_response(bool fir, bool fin, bool con, bool uns, unsigned short iin,
                       function_codes function);
    void transmit(unsigned short destination);
    // To the master, or a connection request when the channel has no link.
    void transmit_unsol();
    void send_unsolicited(Bytes& events);
    void send_null_response(unsigned short destination);
    void send_function_unknown(unsigned short destination);
    void send_parameter_error(unsigned short destination);
    // Never sent by this outstation; kept for completeness.
    void send_confirm(unsigned short destination);
    // Removes every event flagged sent.
    void events_confirmed();
    // Becoming idle answers a deferred request at once.
    void change_state(app_state state);

    // Request handlers, given the request after its application header.
    void read(unsigned short source, Bytes& request);
    void write(unsigned short source, bool no_reply, Bytes& request);
    void control(unsigned short source, Bytes& request, function_codes function);
    void handle_unsolicited_control(unsigned short source, Bytes& request,
                                    function_codes function);

    int get_number() const { return number_; }
    app_state get_state() const { return state_; }
    association const& get_association() const { return association_; }
    bool is_persistent() const { return persistent_; }
    bool is_unsolicited_allowed() const { return unsolicited_allowed_; }
    bool is_unsolicited_pending() const { return unsolicited_pending_; }
    bool is_connection_requested() const { return connection_requested_; }
    unsigned char get_expected_confirm() const { return expected_confirm_; }
    unsigned char get_request_sequence() const { return request_seq_; }
    unsigned char get_unsolicited_sequence() const { return unsolicited_seq_; }
    unsigned long get_last_activity() const { return last_activity_; }
    std::list<event> const& get_events() const { return events_; }
    unsigned short get_iin() const { return iin_; }
    int get_countdown() const { return countdown_; }
    int get_retries_left() const { return retries_left_; }
    Bytes const& get_deferred_request() const { return deferred_; }
    unsigned short get_last_destination() const { return last_destination_; }
    datalink* get_datalink() const { return transport_.get_datalink(); }
    Bytes const& get_response_fragment() const { return response_; }
    Bytes const& get_unsolicited_fragment() const { return unsolicited_; }

private:
    // Attaches the link; a channel waiting for an unsolicited confirm
    // sends its unsolicited events again as a new response (idle when
    // none are left).
    void take_link(datalink& link);
    void detach_link();
    void send_fixed_response(unsigned short destination, unsigned short iin);
    void dispatch(unsigned short source, Bytes& request);
    void process_deferred();
    void touch();  // last activity := now
    bool waiting_for_confirm() const {
        return state_ == app_state::wait_sol_confirm || state_ == app_state::wait_unsol_confirm;
    }

    outstation& outstation_;
    int const number_;
    int const max_events_;

    application::header app_header_;  // of the request being handled
    object::header object_header_;    // scratch of the handlers

    association association_;   // the master served
    bool persistent_ = false;   // configured, never reassigned
    bool unsolicited_allowed_ = false;
    bool connection_requested_ = false;  // asked for, no data since

    unsigned char expected_confirm_ = application::nothing_expected;  // solicited
    unsigned char request_seq_ = 0;      // of the last request
    unsigned char unsolicited_seq_ = 0;  // of the last unsolicited response

    Bytes response_;
    Bytes unsolicited_;
    Bytes deferred_;  // a READ that came while an unsolicited confirm was due
    unsigned short deferred_source_ = 0;

    unsigned long last_activity_ = 0;  // uptime seconds; 0 after the link closed
    std::list<event> events_;          // oldest first
    bool unsolicited_pending_ = false;

    int ticks_per_second_ = 10;
    int confirm_timeout_ms_ = 0;
    int retries_ = 0;

    app_state state_ = app_state::idle;
    int countdown_ = 0;     // milliseconds to the confirm time-out
    int retries_left_ = 0;  // confirm time-outs left before giving up
    unsigned short last_destination_ = 0;
    unsigned short iin_ = iin_device_restart;

    transport::function transport_;
};

}  // namespace lum::dnp3
