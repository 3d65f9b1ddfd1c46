/*
 * Turns a Modbus TCP byte stream into requests and puts them on the serial line one by one.
 * net_data_in fills incoming_ and moves it to pending_; queue_process makes the oldest one
 * current_ and transmits it. serial_data_in gathers the answer in response_, and complete or
 * retry_packet ends the exchange and starts the next request. An empty buffer from the serial side
 * stands for the time-out, which drives the retries. packets_ owns the packets; incoming_,
 * current_, pending_ and free_ only point to them.
 */
#include "lum/serial/filter/modbus/framer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lum/serial/filter/modbus/serial_framing.h"
#include "lum/serial/send_status.h"

namespace lum::serial::filter::modbus {

namespace {

// A request's length field counts the unit and at least a function code.
constexpr int shortest_length = 2;
constexpr int crc_size = 2;
constexpr int lrc_size = 1;
constexpr int shortest_rtu_answer = 4;
constexpr int tcp_header_size = 6;
constexpr int exception_answer_size = 9;
constexpr unsigned char exception_bit = 0x80;
constexpr unsigned char function_bits = 0x7F;
constexpr unsigned char broadcast_unit = 0;
constexpr char ascii_start = ':';
constexpr char ascii_cr = '\r';
constexpr char ascii_lf = '\n';
constexpr int hex_base = 16;

}  // namespace

framer::framer(configs::agent& agent, std::string const& port_name, buffers::pool& pool)
    : pool_(pool), settings_(agent, port_name) {}

int framer::packets_in_queue() const {
    return static_cast<int>(pending_.size()) + (current_ ? 1 : 0);
}

void framer::set_timeout(int ms) { send_status(*this, msg_port_read_timeout, ms); }

// Reuses a freed packet before making a new one. With 11 requests held at most and one being
// filled, no more than 12 packets are made.
void framer::allocate_incoming_packet() {
    if (free_.empty()) {
        packets_.push_back(std::make_unique<modbus_packet>());
        incoming_ = packets_.back().get();
    } else {
        incoming_ = free_.back();
        free_.pop_back();
    }
    incoming_->reset();
}

// The packet is kept for reuse, not deleted. The caller must drop its own pointer, or the same
// packet would be used twice.
void framer::free_packet(modbus_packet* p) {
    p->reset();
    free_.push_back(p);
}

void framer::net_data_in(buffers::handle& h) {
    int const fill = h.empty() ? 0 : h.get_data_fill();
    for (int i = 0; i < fill; ++i) {
        unsigned char const byte = *h[i];
        if (!incoming_)
            allocate_incoming_packet();
        modbus_packet& p = *incoming_;
        if (p.state == modbus_packet::collecting_header) {
            // count runs over the seven header bytes. The seventh, the unit, lands in default,
            // which sets count back to 0 for the PDU.
            switch (p.count++) {
            case 0: p.transaction = static_cast<std::uint16_t>(byte << 8); break;
            case 1: p.transaction |= byte; break;
            case 2: p.protocol = static_cast<std::uint16_t>(byte << 8); break;
            case 3: p.protocol |= byte; break;
            case 4: p.length = static_cast<std::uint16_t>(byte << 8); break;
            case 5: p.length |= byte; break;
            default:
                p.unit = byte;
                p.count = 0;
                // a foreign protocol, or a length without room or without a
                // function code: the header is dropped, the next byte
                // starts another
                if (p.protocol == 0 && p.length >= shortest_length &&
                    p.length < modbus_packet::pdu_size)
                    p.state = modbus_packet::collecting_pdu;
                break;
            }
            continue;
        }
        p.pdu[p.count++] = byte;
        // The length includes the unit, which the header already took: with length 6 the PDU is
        // complete after 5 bytes.
        if (p.count < p.length - 1)
            continue;
        // The new request is not counted yet, so with 10 held it is taken as the eleventh. With 11
        // held it is answered as busy, and its packet is used again for the next one.
        if (packets_in_queue() < queue_limit) {
            p.state = modbus_packet::queued;
            pending_.push_back(incoming_);
            incoming_ = nullptr;
            queue_process();
        } else {
            generate_exception(p, server_device_busy);
            p.reset();
        }
    }
    h.release();
}

void framer::queue_process() {
    // Only one request may be on the line, so whoever ends an exchange must clear current_ before
    // calling this.
    if (current_ || pending_.empty())
        return;
    current_ = pending_.front();
    pending_.pop_front();
    retries_left_ = settings_.retries;
    transmit_serial_packet();
}

void framer::transmit_serial_packet() {
    if (!current_)
        return;
    set_timeout(0);
    modbus_packet const& p = *current_;
    int const length = p.length;   // the unit and the PDU
    // The parser admits lengths up to 260, so the unit, the PDU and the two CRC bytes fill at most
    // these 262 bytes.
    unsigned char frame[modbus_packet::pdu_size + 1];
    frame[0] = p.unit;
    std::memcpy(frame + 1, p.pdu, static_cast<std::size_t>(length - 1));
    buffers::handle h(pool_);
    if (settings_.framing == data::rtu) {
        std::uint16_t const crc = modbus_crc16(frame, length);
        frame[length] = static_cast<unsigned char>(crc >> 8);
        frame[length + 1] = static_cast<unsigned char>(crc & 0xFF);
        h.request(length + crc_size, false);
        if (!h.empty()) {
            std::memcpy(h[0], frame, static_cast<std::size_t>(length + crc_size));
            h.set_data_fill(length + crc_size);
        }
        receive_state_ = awaiting_rtu;
    } else {
        // ':' and two digits a byte, the LRC's two, CR LF
        int const size = 1 + 2 * (length + lrc_size) + 2;
        // A length of 6 gives 1 + 2 * 7 + 2 = 17 characters. The zero that snprintf adds is
        // overwritten by the next digits, and the last one by CR, so it is not sent.
        h.request(size + 1, false);
        if (!h.empty()) {
            char* text = reinterpret_cast<char*>(h[0]);
            int n = 0;
            text[n++] = ascii_start;
            for (int i = 0; i < length; ++i)
                n += std::snprintf(text + n, 3, "%02X", frame[i]);
            n += std::snprintf(text + n, 3, "%02X", modbus_lrc(frame, length));
            text[n++] = ascii_cr;
            text[n++] = ascii_lf;
            h.set_data_fill(n);
        }
        receive_state_ = awaiting_ascii_start;
    }
    // Each transmission, a retry too, starts with an empty answer, or the rest of a failed one
    // would be mixed into it.
    response_count_ = 0;
    digit_count_ = 0;
    set_timeout(settings_.response_ms);
    // without a buffer the request counts as sent and unanswered: the
    // time-out retries it
    if (!h.empty())
        serial_data_out(h);
}

void framer::serial_data_in(buffers::handle& h) {
    if (!current_) {
        h.release();   // nobody asked
        return;
    }
    if (settings_.framing == data::rtu)
        rtu_in(h);
    else
        ascii_in(h);
    h.release();
}

bool framer::answers_current() const {
    // An exception answer has the top bit of the function set, so 0x83 still answers a request
    // with 0x03. The count is tested first, as the bytes beyond it are left over from earlier
    // answers.
    return response_count_ >= 2 && response_[0] == current_->unit &&
           (response_[1] & function_bits) == (current_->pdu[0] & function_bits);
}

void framer::rtu_in(buffers::handle& h) {
    auto crc_checks = [this] {
        if (response_count_ < shortest_rtu_answer)
            return false;
        std::uint16_t const crc = modbus_crc16(response_, response_count_ - crc_size);
        return response_[response_count_ - 2] == crc >> 8 &&
               response_[response_count_ - 1] == (crc & 0xFF);
    };
    int const fill = h.empty() ? 0 : h.get_data_fill();
    if (fill == 0) {   // the line stayed silent
        // Silence either ends an answer whose length could not be told or means that none came.
        // With fewer than 4 bytes the check fails at once and the request is retried.
        if (!crc_checks()) {
            retry_packet(gateway_target_failed);
            return;
        }
        response_count_ -= crc_size;
        if (!answers_current()) {
            retry_packet(gateway_target_failed);
            return;
        }
        complete();
        return;
    }
    for (int i = 0; i < fill; ++i) {
        if (response_count_ == response_size) {   // a 257th byte
            retry_packet(gateway_target_failed);
            return;
        }
        response_[response_count_++] = *h[i];
    }
    set_timeout(settings_.framing_ms);
    // A known length ends the answer without waiting for silence: function 3 with a byte count of
    // 4 is done at 4 + 5 = 9 bytes. An estimate of -1 never equals the count, so that answer, like
    // one with a bad CRC, is left to the silence.
    if (modbus_response_estimate_length(response_, response_count_) != response_count_ ||
        !crc_checks())
        return;
    response_count_ -= crc_size;
    if (answers_current()) {
        complete();
        return;
    }
    // an answer to another request (a late one): wait on for ours
    response_count_ = 0;
}

void framer::ascii_in(buffers::handle& h) {
    int const fill = h.empty() ? 0 : h.get_data_fill();
    if (fill == 0) {
        retry_packet(gateway_target_failed);
        return;
    }
    // Set ahead of the loop, because complete sets the time-out anew and must have the last word.
    set_timeout(settings_.response_ms);
    // complete may leave no request on the line, and answers_current reads through current_, so
    // the loop must stop then. If it started the next request, the remaining bytes are searched
    // for that one's answer.
    for (int i = 0; i < fill && current_; ++i) {
        char const c = static_cast<char>(*h[i]);
        switch (receive_state_) {
        case awaiting_ascii_start:
            if (c == ascii_start) {
                receive_state_ = inside_ascii;
                digit_count_ = 0;
            }
            break;
        case inside_ascii:
            if (c == ascii_cr) {
                receive_state_ = after_ascii_cr;
                break;
            }
            digits_[digit_count_++] = c;
            if (digit_count_ < 2)
                break;
            digits_[2] = 0;
            digit_count_ = 0;
            response_[response_count_++] =
                static_cast<unsigned char>(std::strtol(digits_, nullptr, hex_base));
            if (response_count_ == response_size) {
                retry_packet(gateway_target_failed);
                return;
            }
            break;
        case after_ascii_cr:
            // A single digit left over refuses the answer as well. The count is tested before the
            // LRC, which reads the last byte and would otherwise index below the array.
            if (c != ascii_lf || digit_count_ != 0 || response_count_ < 1 ||
                modbus_lrc(response_, response_count_ - lrc_size) !=
                    response_[response_count_ - 1]) {
                retry_packet(gateway_target_failed);
                return;
            }
            response_count_ -= lrc_size;
            if (answers_current()) {
                complete();
            } else {   // an answer to another request: wait on for ours
                response_count_ = 0;
                receive_state_ = awaiting_ascii_start;
            }
            break;
        // awaiting_rtu ends up here when the framing was changed to ASCII while an RTU request was
        // out. Its bytes are ignored, and the time-out sends the request again in ASCII.
        default: break;
        }
    }
}

// The order matters: the response needs current_ for its transaction, and the time-out is cleared
// before queue_process, which may set one for the next request.
void framer::complete() {
    transmit_tcp_packet();
    set_timeout(0);
    free_packet(current_);
    current_ = nullptr;
    queue_process();
}

// Needs a request on the line. With retries at 2 it goes out three times: once at first, then with
// 2 and with 1 left; at 0 the client gets the exception.
void framer::retry_packet(exceptions code) {
    // a broadcast is executed by every device and answered by none: once
    if (retries_left_ != 0 && current_->unit != broadcast_unit) {
        transmit_serial_packet();
        --retries_left_;
        return;
    }
    set_timeout(0);
    generate_exception(*current_, code);
    free_packet(current_);
    current_ = nullptr;
    queue_process();
}

void framer::send_net(unsigned char const* bytes, int length) {
    buffers::handle h(pool_);
    h.request(length, false);
    if (h.empty())
        return;   // no buffer: the client's own time-out answers
    std::memcpy(h[0], bytes, static_cast<std::size_t>(length));
    h.set_data_fill(length);
    net_data_out(h);
}

void framer::transmit_tcp_packet() {
    if (!current_)
        return;
    unsigned char out[tcp_header_size + response_size];
    out[0] = static_cast<unsigned char>(current_->transaction >> 8);
    out[1] = static_cast<unsigned char>(current_->transaction);
    out[2] = static_cast<unsigned char>(current_->protocol >> 8);
    out[3] = static_cast<unsigned char>(current_->protocol);
    out[4] = 0;
    // One byte is enough: 256 RTU bytes less the CRC, or 255 ASCII bytes less the LRC, leave at
    // most 254.
    out[5] = static_cast<unsigned char>(response_count_);
    std::memcpy(out + tcp_header_size, response_, static_cast<std::size_t>(response_count_));
    send_net(out, tcp_header_size + response_count_);
}

// Takes the packet as an argument because a request refused as busy never becomes current_.
void framer::generate_exception(modbus_packet const& p, exceptions code) {
    // The length field is 3, for the unit, the function with its top bit set and the code. A
    // function 3 refused as busy ends in 83 06.
    unsigned char const out[exception_answer_size] = {
        static_cast<unsigned char>(p.transaction >> 8),
        static_cast<unsigned char>(p.transaction),
        static_cast<unsigned char>(p.protocol >> 8),
        static_cast<unsigned char>(p.protocol),
        0,
        3,
        p.unit,
        static_cast<unsigned char>(p.pdu[0] | exception_bit),
        code,
    };
    send_net(out, exception_answer_size);
}

// Leaves incoming_ alone: a request still being received is reset only when a connection comes up.
void framer::abandon_all() {
    if (current_)
        free_packet(current_);
    current_ = nullptr;
    for (modbus_packet* p : pending_)
        free_packet(p);
    pending_.clear();
}

int framer::status_message_in(message& m) {
    switch (m.code) {
    case msg_net_up:
        // Half a request from the old client must not be joined to the first bytes of the new one.
        if (incoming_)
            incoming_->reset();
        // a client that took over finds nothing of the one before: a
        // request of the old client on a silent line would never end
        abandon_all();
        set_timeout(0);
        break;
    // An answer that still arrives afterwards is released by serial_data_in, since current_ is
    // null.
    case msg_net_down: abandon_all(); break;
    default: break;
    }
    return 1;
}

}  // namespace lum::serial::filter::modbus
