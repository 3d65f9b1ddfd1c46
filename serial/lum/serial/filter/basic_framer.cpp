/*
 * Gathers serial bytes into packets for the network. Each serial buffer is scanned for an end
 * pattern, then either sent on as it is or copied into collection_, which goes out on a match,
 * when full, at the send size or on line silence. After each buffer the read time-out is reported
 * anew, so silence is timed only while bytes wait. The pattern position and trailer countdown
 * outlive a buffer, so a pattern may span two of them.
 */
#include "lum/serial/filter/basic_framer.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#include "lum/serial/filter/mark_as_data.h"

namespace lum::serial::filter {

basic_framer::basic_framer(configs::agent& agent, std::string const& port_name,
                           buffers::pool& pool)
    : pool_(pool), collection_(pool), settings_(agent, port_name) {}

void basic_framer::update() { settings_.update(); }

void basic_framer::finalise() {
    // Clamping comes first so that the record stores the limited sizes.
    settings_.clamp(pool_.largest_buffer());
    settings_.finalise();
}

void basic_framer::start() {
    trace("start", -1);
    // update() loads the sizes unclamped, so they are limited again before data flows.
    settings_.clamp(pool_.largest_buffer());
}

void basic_framer::stop() { trace("stop", -1); }

int basic_framer::collected() const {
    return collection_.empty() ? 0 : collection_.get_data_fill();
}

void basic_framer::trace(char const* what, int size) const {
    if (!settings_.debug)
        return;
    std::cout << "FRAMER: " << what;
    if (size >= 0)
        std::cout << size;
    std::cout << std::endl;
}

void basic_framer::net_data_in(buffers::handle& h) {
    trace("Data from the network, size ", h.get_data_fill());
    mark_as_data(h);
    serial_data_out(h);
}

int basic_framer::status_message_in(message& m) {
    if (m.code == msg_net_down)
        collection_.release();
    return 1;
}

void basic_framer::report_read_timeout() {
    message m(msg_port_read_timeout);
    // An empty collection has nothing for a time-out to flush, so 0 turns it off.
    m.arg1 = collected() > 0 ? settings_.timeout_ms : 0;
    status_message_out(m);
}

void basic_framer::send(buffers::handle& h, char const* why) {
    // The size is read before net_data_out() is given the handle.
    trace(why, h.get_data_fill());
    net_data_out(h);
    h.release();
}

void basic_framer::send_collection(char const* why) { send(collection_, why); }

// With trailer 2, an end character only starts the countdown and the second byte after it
// completes the packet. Trailer bytes are not tested as end characters themselves.
bool basic_framer::any_end(unsigned char byte) {
    if (trailer_countdown_ > 0)
        return --trailer_countdown_ == 0;
    for (int end : {settings_.first_end, settings_.second_end}) {
        if (end == basic_framer_data::no_character || byte != end)
            continue;
        if (settings_.trailer > 0) {
            trailer_countdown_ = settings_.trailer;
            return false;
        }
        return true;
    }
    return false;
}

// sequence_index_ is the position of the next expected character. `stop` is set only when a
// trailer runs out, not when the pattern itself ends the packet.
bool basic_framer::sequence_end(unsigned char byte, bool& stop) {
    if (trailer_countdown_ > 0) {
        stop = --trailer_countdown_ == 0;
        return stop;
    }
    int const ends[] = {settings_.first_end, settings_.second_end};
    if (byte != ends[sequence_index_]) {
        // the byte may still begin the sequence (CR CR LF ends with CR LF)
        sequence_index_ = byte == ends[0] ? 1 : 0;
        return false;
    }
    if (++sequence_index_ < settings_.end_characters)
        return false;
    sequence_index_ = 0;
    if (settings_.trailer > 0) {
        trailer_countdown_ = settings_.trailer;
        return false;
    }
    return true;
}

bool basic_framer::character_match(buffers::handle& h) {
    int const fill = h.get_data_fill();
    bool matched = false;
    switch (settings_.match_mode) {
    case match_any:
        // any_end() stands left of the || so that it runs for each byte even after a match; its
        // countdown would otherwise miss bytes.
        for (int i = 0; i < fill; ++i)
            matched = any_end(*h[i]) || matched;
        break;
    case match_sequence:
        if (settings_.end_characters == 0)
            break;
        for (int i = 0; i < fill; ++i) {
            bool stop = false;
            matched = sequence_end(*h[i], stop) || matched;
            if (stop)
                break;
        }
        break;
    default: break;
    }
    return matched;
}

// `matched` holds for the whole buffer, so after a match each piece is sent at once and nothing
// stays behind.
void basic_framer::collect(buffers::handle& h, bool matched) {
    int const fill = h.get_data_fill();
    int const most = settings_.max_packet;
    int taken = 0;
    while (taken < fill) {
        if (collection_.empty()) {
            collection_.request(most, false);
            if (collection_.empty()) {
                // no buffer that large: the rest goes on unframed
                std::memmove(h[0], h[taken], static_cast<std::size_t>(fill - taken));
                h.set_data_fill(fill - taken);
                net_data_out(h);
                h.release();
                return;
            }
            collection_.set_data_fill(0);
            mark_as_data(collection_);
        }
        int const have = collection_.get_data_fill();
        // With a maximum of 100, 90 bytes collected and 30 arriving, 10 are copied and 100 sent;
        // the other 20 start a new collection and wait unless there was a match.
        int const n = std::min(fill - taken, most - have);
        std::memcpy(collection_[have], h[taken], static_cast<std::size_t>(n));
        collection_.set_data_fill(have + n);
        taken += n;
        bool const full = have + n >= most;
        bool const sized = settings_.send_size > 0 && have + n >= settings_.send_size;
        if (matched || full || sized)
            send_collection("Buffered data to network (match), size ");
    }
    h.release();
}

void basic_framer::serial_data_in(buffers::handle& h) {
    mark_as_data(h);
    int const fill = h.get_data_fill();
    trace("Data from serial, size ", fill);
    if (fill == 0) {
        if (collected() > 0)
            send_collection("Buffered data to network (timeout), size ");
    } else if (settings_.max_packet <= 0) {
        send(h, "Data to network (no max packet configured), size ");
    } else {
        // The scan runs once per buffer, before the choice of path, because it advances the
        // carried pattern state. A match with nothing collected needs no copy.
        bool const matched = character_match(h);
        if (matched && collected() == 0)
            send(h, "Data to network (match), size ");
        else
            collect(h, matched);
    }
    report_read_timeout();
}

}  // namespace lum::serial::filter
