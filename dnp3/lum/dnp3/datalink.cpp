/*
 * Runs the secondary side of one link as a small state machine. Received bytes collect in rx_
 * until a frame is complete; the frame then restarts the keep-alive, is filtered by destination,
 * and is dispatched by function code if it came from a primary. Replies and outgoing data meet in
 * one send routine, which builds tx_ and hands it to the callback. setup must come before reset,
 * because reset starts the keep-alive from the configured times.
 */
#include "lum/dnp3/datalink.h"

#include <algorithm>

namespace lum::dnp3 {

namespace {
constexpr int ms_per_second = 1000;
constexpr int fcb_count = 2;  // the frame count bit toggles between 0 and 1
}  // namespace

datalink::datalink(transmit_callback* transmit, int id) : transmit_(transmit), id_(id) {}

void datalink::setup(unsigned short local, unsigned short remote, int ticks_per_second,
                     int keepalive_ms, bool shared) {
    shared_ = shared;
    local_ = local;
    remote_ = remote;
    // The limits keep the tick length, 1000 divided by this rate, between 1 and 1000 ms, so the
    // keep-alive division never meets a zero.
    ticks_per_second_ = std::clamp(ticks_per_second, min_ticks_per_second, max_ticks_per_second);
    keepalive_ms_ = keepalive_ms;
}

void datalink::reset(bool keepalive_active) {
    failed_ = false;
    keepalive_active_ = keepalive_active;
    reset_done_ = false;
    expected_fcb_ = 0;
    unanswered_ = 0;
    reset_keepalive_timer();
}

void datalink::stop() {
    failed_ = true;
    keepalive_active_ = false;
}

void datalink::reset_keepalive_timer() {
    if (!keepalive_active_ || keepalive_ms_ == 0)
        return;
    // At 10 ticks a second a tick is 100 ms, so 60000 ms gives 600 ticks. A time shorter than one
    // tick still waits for one.
    countdown_ = std::max(1, keepalive_ms_ / (ms_per_second / ticks_per_second_));
}

Lpdu::UserData& datalink::receive(Bytes& input, std::string const& id) {
    association_.name = id;
    // The answer refers to this member, so it holds only until the next call.
    user_data_.clear();
    if (rx_.buildFromBytes(input)) {
        process(rx_);
        rx_.reset();
    }
    return user_data_;
}

void datalink::process(Lpdu const& frame) {
    // Any frame from the connection is a sign of life, whoever it is for.
    reset_keepalive_timer();
    unanswered_ = 0;

    unsigned short const dest = frame.getDest();
    bool const broadcast = is_broadcast(dest);
    bool const to_us = dest == local_ && !broadcast;
    // Only our own master's frames say who the master is; a frame to
    // another station must not redirect the keep-alive or the channel.
    if (to_us)
        remote_ = frame.getSrc();
    if (to_us || broadcast)
        association_.address = frame.getSrc();
    else
        return;

    if (!frame.getPrimaryBit())
        return;
    process_primary(frame, broadcast);
}

void datalink::process_primary(Lpdu const& frame, bool broadcast) {
    unsigned short const src = frame.getSrc();
    bool const fcv = frame.getFcv();
    int const fcb = frame.getFcb() ? 1 : 0;
    switch (frame.getFunctionCode()) {
    case reset_link_states:
        if (fcv)
            return;
        reset_done_ = true;
        // After a link reset the first counted frame must carry FCB 1.
        expected_fcb_ = 1;
        if (!broadcast)
            ack(src);
        return;
    case test_link_states:
        if (!reset_done_) {
            if (!broadcast)
                nack(src);
            return;
        }
        // A wrong FCB gets no answer: the last one is not repeated.
        if (!fcv || fcb != expected_fcb_ || broadcast)
            return;
        ack(src);
        expected_fcb_ = (expected_fcb_ + 1) % fcb_count;
        return;
    case confirmed_user_data:
        if (!reset_done_) {
            if (!broadcast)
                nack(src);
            return;
        }
        if (!fcv || broadcast)
            return;
        // A repeat with the old FCB is acknowledged again but not passed up, so a master that lost
        // the ACK can go on without its data being delivered twice.
        ack(src);
        if (fcb == expected_fcb_) {
            expected_fcb_ = (expected_fcb_ + 1) % fcb_count;
            pass_up(frame);
        }
        return;
    case unconfirmed_user_data:
        if (!fcv)
            pass_up(frame);
        return;
    case request_link_status:
        // Answered even when asked through a broadcast address.
        if (!fcv)
            send_secondary(link_status, src);
        return;
    default:
        return;
    }
}

void datalink::transmit(unsigned short destination, Bytes const& data) {
    send(true, unconfirmed_user_data, destination, &data);
}

void datalink::ack(unsigned short destination) { send_secondary(ack_function, destination); }

void datalink::nack(unsigned short destination) { send_secondary(nack_function, destination); }

void datalink::send_request_link_status(unsigned short destination) {
    send(true, request_link_status, destination, nullptr);
}

void datalink::send_secondary(unsigned char function, unsigned short destination) {
    send(false, function, destination, nullptr);
}

void datalink::send(bool prm, unsigned char function, unsigned short destination,
                    Bytes const* data) {
    // Everything the outstation sends has DIR 0, FCB 0 and FCV (DFC) 0.
    bool const built = tx_.build(false, prm, false, false, function, destination, local_,
                                 data ? *data : Bytes());
    // User data too long for one frame makes build answer false, and nothing is sent.
    if (built && transmit_)
        (*transmit_)(id_, tx_);
}

void datalink::tick() {
    if (!keepalive_active_ || keepalive_ms_ == 0)
        return;
    if (--countdown_ > 0)
        return;
    // The first silent period sends a request, and a second one without any frame marks the link
    // failed. A later frame does not clear that; reset does.
    if (++unanswered_ > 1)
        failed_ = true;
    else
        send_request_link_status(remote_);
    reset_keepalive_timer();
}

}  // namespace lum::dnp3
