// The outstation's (secondary) side of the DNP3 data link for one
// connection: assembles frames from that connection's bytes, answers the
// master's link services, passes user data up, sends the outstation's user
// data unconfirmed, and watches the master with a keep-alive driven by
// tick().  No sockets, threads or clocks: frames leave through the
// transmit callback, time only moves with tick().  No lock: one thread
// drives it.
#pragma once

#include <string>

#include "lum/callbacks/callbacks.h"
#include "lum/dnp3/association.h"
#include "lum/dnp3/bytes.h"
#include "lum/dnp3/lpdu.h"

namespace lum::dnp3 {

class datalink {
public:
    using transmit_callback = lum::callbacks::functor_2<int, Lpdu const&>;

    // Link function codes.
    enum primary_function : unsigned char {
        reset_link_states = 0,
        reset_user_process = 1,
        test_link_states = 2,
        confirmed_user_data = 3,
        unconfirmed_user_data = 4,
        request_link_status = 9,
    };
    enum secondary_function : unsigned char {
        ack_function = 0,
        nack_function = 1,
        link_status = 11,
    };

    static constexpr int min_ticks_per_second = 1;
    static constexpr int max_ticks_per_second = 1000;

    static bool is_broadcast(unsigned short address) { return address >= 0xFFFD; }

    // `transmit` is not owned; it gets this link's id with every frame.
    datalink(transmit_callback* transmit, int id);

    // The tick rate is kept within 1 to 1000 a second; a keep-alive time
    // of 0 ms switches the keep-alive off.  `shared`: the link of a socket
    // every peer shares (it never sends); it never becomes a channel's
    // link.
    void setup(unsigned short local, unsigned short remote, int ticks_per_second,
               int keepalive_ms, bool shared);
    bool is_shared() const { return shared_; }
    // A new connection on this link.
    void reset(bool keepalive_active);
    // The connection ended.
    void stop();
    void set_association(association const& a) { association_ = a; }

    // Takes at most one frame from the front of `input` and handles it.
    // The answer is the user data for the transport layer, empty when no
    // frame was completed or it carried none to pass up.  The caller calls
    // again while `input` is not empty.
    Lpdu::UserData& receive(Bytes& input, std::string const& id);

    // The outstation's data as UNCONFIRMED USER DATA.
    void transmit(unsigned short destination, Bytes const& data);
    void ack(unsigned short destination);
    void nack(unsigned short destination);
    void send_request_link_status(unsigned short destination);

    // The keep-alive step; called ticks-per-second times a second.
    void tick();
    void reset_keepalive_timer();

    int get_id() const { return id_; }
    bool is_failed() const { return failed_; }
    bool is_reset() const { return reset_done_; }
    int get_expected_fcb() const { return expected_fcb_; }
    unsigned short get_local_address() const { return local_; }
    unsigned short get_remote_address() const { return remote_; }
    association const& get_association() const { return association_; }
    bool is_keepalive_active() const { return keepalive_active_; }
    int get_keepalive_countdown() const { return countdown_; }

private:
    bool shared_ = false;
    void process(Lpdu const& frame);
    void process_primary(Lpdu const& frame, bool broadcast);
    void pass_up(Lpdu const& frame) { frame.getUserData(user_data_); }
    void send_secondary(unsigned char function, unsigned short destination);
    void send(bool prm, unsigned char function, unsigned short destination, Bytes const* data);

    transmit_callback* transmit_;  // not owned
    int id_;

    bool reset_done_ = false;  // the master sent RESET LINK STATES
    int expected_fcb_ = 0;     // of the next TEST LINK STATES or CONFIRMED USER DATA

    Lpdu tx_;
    Lpdu rx_;
    Lpdu::UserData user_data_;  // for the layer above; empty when none

    unsigned short local_ = 0;   // this outstation
    unsigned short remote_ = 0;  // where keep-alive requests go
    association association_;

    bool keepalive_active_ = false;
    int ticks_per_second_ = 10;
    int keepalive_ms_ = 0;  // 0: no keep-alive
    int countdown_ = 0;     // ticks to the next keep-alive step
    int unanswered_ = 0;    // keep-alive requests without any frame since
    bool failed_ = false;   // the master stayed silent: the connection is dead
};

}  // namespace lum::dnp3
