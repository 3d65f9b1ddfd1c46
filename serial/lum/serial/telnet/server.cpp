/*
 * Translates between the port's raw bytes and the telnet stream of one client. Network bytes run
 * through net_data_in, which compacts plain data in place for the serial side and collects
 * commands in command_; options and suboptions are acted on from there and answered through
 * send_bytes. Serial bytes run through serial_data_in, which doubles each 0xff. The parse state
 * outlives a single read, so a command may be split between reads; msg_connected resets it and has
 * to come before a new client's data. Changes of the modem lines are looked for at the start of
 * each net_data_in call.
 */
#include "lum/serial/telnet/server.h"

#include <algorithm>
#include <cstring>

#include "lum/serial/send_status.h"
#include "lum/serial/shared_answers.h"
#include "lum/tcpip/socket.h"

namespace lum::serial::telnet {

namespace {

// Telnet commands and options (RFC 854, 855, 2217).
enum : unsigned char {
    se = 240,
    sb = 250,
    will = 251,
    wont = 252,
    do_ = 253,
    dont = 254,
    iac = 255,
    opt_binary = 0,
    opt_echo = 1,
    opt_suppress_go_ahead = 3,
    opt_linemode = 34,
    opt_com_port = 44,
};

// RFC 2217 client codes; the server answers with the code plus 100.
enum : int {
    cpc_signature = 0,
    cpc_set_baudrate = 1,
    cpc_set_datasize = 2,
    cpc_set_parity = 3,
    cpc_set_stopsize = 4,
    cpc_set_control = 5,
    cpc_notify_modemstate = 7,
    cpc_set_linestate_mask = 10,
    cpc_set_modemstate_mask = 11,
    cpc_purge_data = 12,
    cpc_answer = 100,
};

// The serial parameters of the port.
enum : int {
    parameter_baud = 0,
    parameter_data_size = 1,
    parameter_parity = 2,
    parameter_stop_size = 3,
    parameter_flow = 4,
};

// Flow control as the port numbers it, and as SET-CONTROL does.
enum : int { port_flow_none = 0, port_flow_hardware = 1, port_flow_xon = 2, port_flow_both = 3 };
enum : int {
    control_flow_request = 0,
    control_flow_none = 1,
    control_flow_xon = 2,
    control_flow_hardware = 3,
    control_dtr_request = 7,
    control_dtr_on = 8,
    control_dtr_off = 9,
    control_rts_request = 10,
    control_rts_on = 11,
    control_rts_off = 12,
};

// The modem-state byte: the lines and their change bits.
enum : std::uint8_t {
    // Each change bit sits four places below the bit of its line: CTS is 0x10 and its change 0x01.
    // RI has a bit for its trailing edge only.
    ms_cts_delta = 0x01,
    ms_dsr_delta = 0x02,
    ms_ri_trailing = 0x04,
    ms_dcd_delta = 0x08,
    ms_cts = 0x10,
    ms_dsr = 0x20,
    ms_ri = 0x40,
    ms_dcd = 0x80,
};

constexpr int option_command_length = 3;
constexpr int suboption_header_length = 4;   // IAC SB option code
// The signature's 22 characters just fit; send_ack would cut a longer one.
constexpr int longest_ack_data = 22;
constexpr int baud_bytes = 4;

// Sent unasked to each new client: eight commands of three bytes, 24 in all.
unsigned char const negotiation[] = {
    iac, do_, opt_suppress_go_ahead, iac, will, opt_suppress_go_ahead,
    iac, will, opt_echo,             iac, dont, opt_echo,
    iac, do_, opt_binary,            iac, will, opt_binary,
    iac, will, opt_com_port,         iac, do_, opt_com_port,
};

}  // namespace

// memmove, because source and target overlap. A fill of 1 becomes 0; a fill of 0 or less is left
// alone.
int trim_front(buffers::handle& h) {
    int const fill = h.get_data_fill();
    if (fill <= 0)
        return 0;
    std::memmove(h[0], h[0] + 1, static_cast<std::size_t>(fill - 1));
    h.set_data_fill(fill - 1);
    return fill - 1;
}

server::server(configs::agent& agent, std::string const& port_name, buffers::pool& pool,
               os::mutex&, int default_port)
    : pool_(pool), settings_(agent, port_name, default_port) {}

// The bytes are copied into a pool buffer, so callers may pass arrays from their own stack.
void server::send_bytes(unsigned char const* data, int length) {
    buffers::handle h(pool_);
    h.request(length, false);
    if (h.empty())
        return;   // no buffer: the answer is lost, as any on a full pool
    std::memcpy(h[0], data, static_cast<std::size_t>(length));
    h.set_data_fill(length);
    net_data_out(h, nullptr);
}

void server::send_config() {
    send_bytes(negotiation, sizeof negotiation);
    refused_ = false;
}

// Data without an 0xff goes on in its own buffer, uncopied, and so does an empty one. Otherwise a
// copy is sent with each 0xff doubled, since telnet reads a single one as the start of a command:
// 41 ff 42 leaves as 41 ff ff 42.
void server::serial_data_in(buffers::handle& h) {
    int const fill = h.empty() ? 0 : h.get_data_fill();
    unsigned char const* data = fill > 0 ? h[0] : nullptr;
    if (fill == 0 || !std::memchr(data, iac, static_cast<std::size_t>(fill))) {
        net_data_out(h, nullptr);
        return;
    }
    unsigned long const flags = h.get_flags();
    buffers::handle out(pool_);
    // Doubling gives at most 2 * fill bytes, so this is enough for one buffer unless the pool's
    // largest is smaller. The loop goes by the buffer's real size, not by this figure.
    int const room = std::min(2 * fill, pool_.largest_buffer());
    for (int i = 0; i < fill; ++i) {
        int const copies = data[i] == iac ? 2 : 1;
        // Both copies of an 0xff are counted before the first is written, so a pair is not split
        // between two buffers.
        if (!out.empty() && out.get_data_fill() + copies > out.get_data_size()) {
            net_data_out(out, nullptr);
            out.release();
        }
        if (out.empty()) {
            out.request(room, true);
            if (out.empty())
                break;   // the pool is used up: the rest is lost
            out.set_data_fill(0);
            out.set_flags(flags);
        }
        int n = out.get_data_fill();
        for (int c = 0; c < copies; ++c)
            *out[n++] = data[i];
        out.set_data_fill(n);
    }
    if (!out.empty() && out.get_data_fill() > 0)
        net_data_out(out, nullptr);
    h.release();
}

// needed_ is the length at which the command is next looked at; 2 covers the IAC and its verb.
void server::end_command() {
    command_length_ = 0;
    needed_ = 2;
}

// On success `h` becomes the unread tail and `kept` 0. With nothing kept, or no buffer to be had,
// both stay as they were, and the caller tells the cases apart by `kept`. With kept 5, next 12 and
// fill 20, five bytes go out and the new `h` holds eight.
void server::flush_data(buffers::handle& h, int& kept, int next, int fill) {
    if (kept == 0)
        return;
    // the rest of the read moves to a buffer of its own, so that the data
    // before the command reaches the line first; without one it follows
    buffers::handle rest(pool_);
    int const left = fill - next;
    // `left` is 0 when the command ends the read; a request for at least 1 byte avoids asking for
    // a buffer of no size.
    rest.request(std::max(left, 1), false);
    if (rest.empty())
        return;
    std::memcpy(rest[0], h[0] + next, static_cast<std::size_t>(left));
    rest.set_data_fill(left);
    rest.set_flags(h.get_flags());
    h.set_data_fill(kept);
    serial_data_out(h);
    h = std::move(rest);
    kept = 0;
}

void server::net_data_in(buffers::handle& h, tcpip::address*) {
    // Comes before the test for an empty buffer, so a call without data still looks at the modem
    // lines.
    timeout(false);
    if (h.empty() || h.get_data_fill() == 0) {
        h.release();
        return;
    }
    int fill = h.get_data_fill();
    // Each byte read yields at most one byte kept, so writing at the front cannot overtake the
    // reading. 41 ff ff 42 becomes 41 ff 42 with `kept` at 3.
    int kept = 0;   // data bytes compacted at the front
    for (int i = 0; i < fill; ++i) {
        unsigned char const byte = *h[i];
        if (command_length_ == 0) {
            if (byte == iac) {
                command_[0] = byte;
                command_length_ = 1;
                needed_ = 2;
            } else {
                *h[kept++] = byte;
            }
            continue;
        }
        command_[command_length_++] = byte;
        // Index 127 is the last place in command_. A command that fills it is dropped, and the
        // bytes after it are read as data again.
        if (command_length_ > command_size - 1) {
            end_command();   // a subnegotiation without its end
            continue;
        }
        if (command_length_ < needed_)
            continue;
        switch (command_[1]) {
        case sb:
            if (command_length_ < suboption_header_length) {
                needed_ = suboption_header_length;
            } else {
                int const before = kept;
                flush_data(h, kept, i + 1, fill);
                if (kept != before) {   // the rest now starts the buffer
                    // The indexes start over on the moved tail: with fill 20 and i 11, fill
                    // becomes 8 and the loop's increment takes i to 0.
                    fill -= i + 1;
                    i = -1;
                }
                process_suboption();
            }
            break;
        case will:
        case wont:
        case do_:
        case dont:
            if (command_length_ < option_command_length)
                needed_ = option_command_length;
            else
                process_option();
            break;
        // IAC IAC stands for one data byte 0xff, so a single one is kept.
        case iac:
            *h[kept++] = iac;
            end_command();
            break;
        default: end_command(); break;   // NOP, BREAK, GA and the rest
        }
    }
    h.set_data_fill(kept);
    if (kept > 0)
        serial_data_out(h);
    else
        h.release();
}

// Two replies matter: WONT for the port option switches port control off until the next
// connection, and WILL LINEMODE is turned down. The rest goes unanswered, since replying to what
// is itself a reply could start an endless exchange.
void server::process_option() {
    unsigned char const verb = command_[1];
    unsigned char const option = command_[2];
    if (verb == wont && option == opt_com_port) {
        refused_ = true;
    } else if (verb == will && option == opt_linemode) {
        unsigned char const answer[] = {iac, dont, opt_linemode};
        send_bytes(answer, sizeof answer);
    }
    end_command();
}

// Runs for each byte from the fourth on and searches from the start each time, until IAC SE has
// arrived.
void server::process_suboption() {
    // the end, IAC SE, outside a doubled IAC
    int end = -1;
    // Stepping over a doubled IAC as a pair keeps data such as ff ff f0 from passing for the end.
    for (int k = 2; k + 1 < command_length_; ++k) {
        if (command_[k] != iac)
            continue;
        if (command_[k + 1] == se) {
            end = k;
            break;
        }
        if (command_[k + 1] == iac)
            ++k;
    }
    if (end < 0) {
        // The next byte brings the next try; the length limit in net_data_in stops a suboption
        // that never ends.
        needed_ = command_length_ + 1;   // collect on
        return;
    }
    unsigned char data[command_size];
    int length = 0;
    // Turns each doubled 0xff back into one. The result is shorter than command_, so data cannot
    // overflow.
    for (int k = suboption_header_length; k < end; ++k) {
        data[length++] = command_[k];
        if (command_[k] == iac && command_[k + 1] == iac)
            ++k;
    }
    // IAC SB 44 IAC SE has its end at index 3, where the code would stand, so it carries none.
    bool const has_code = end >= suboption_header_length;
    int const code = has_code ? command_[3] : -1;
    bool const ours = command_[2] == opt_com_port && !refused_ && has_code;
    end_command();
    if (!ours)
        return;

    // a value shorter than its code needs asks only
    switch (code) {
    // An empty signature asks for ours; one with text only tells the client's own and needs no
    // reply.
    case cpc_signature:
        if (length == 0)
            send_ack(code, reinterpret_cast<unsigned char const*>(signature),
                     static_cast<int>(std::strlen(signature)));
        break;
    case cpc_set_baudrate: {
        bool const given = length >= baud_bytes;
        std::uint32_t rate = 0;
        // Most significant byte first: 00 01 c2 00 makes 115200. A rate of 0 asks for the present
        // one and sets nothing.
        for (int k = 0; given && k < baud_bytes; ++k)
            rate = rate << 8 | data[k];
        auto const now = static_cast<std::uint32_t>(
            parameter(parameter_baud, given && rate != 0, static_cast<int>(rate)));
        unsigned char const answer[] = {static_cast<unsigned char>(now >> 24),
                                        static_cast<unsigned char>(now >> 16),
                                        static_cast<unsigned char>(now >> 8),
                                        static_cast<unsigned char>(now)};
        send_ack(code, answer, sizeof answer);
        break;
    }
    case cpc_set_datasize:
    case cpc_set_stopsize: {
        int const id = code == cpc_set_datasize ? parameter_data_size : parameter_stop_size;
        int const value = length >= 1 ? data[0] : 0;
        auto const answer = static_cast<unsigned char>(parameter(id, value != 0, value));
        send_ack(code, &answer, 1);
        break;
    }
    case cpc_set_parity: {
        int const value = length >= 1 ? data[0] : 0;
        // The wire counts parity from 1 (none, odd, even) and the port from 0, hence the -1 here
        // and the +1 on the answer. 0 and values above 3 change nothing and get the current
        // parity.
        bool const applied = value >= 1 && value <= 3;
        auto const answer =
            static_cast<unsigned char>(parameter(parameter_parity, applied, value - 1) + 1);
        send_ack(code, &answer, 1);
        break;
    }
    case cpc_set_control: process_control(data, length); break;
    case cpc_notify_modemstate: timeout(true); break;
    // The mask is echoed but not stored, as no line state is sent from here.
    case cpc_set_linestate_mask: send_ack(code, data, std::min(length, 1)); break;
    // Without a value the mask in force is sent back.
    case cpc_set_modemstate_mask:
        if (length >= 1)
            modem_mask_ = data[0];
        send_ack(code, &modem_mask_, 1);
        break;
    case cpc_purge_data:
        // RFC 2217 wants it acknowledged with the same value
        if (length >= 1) {
            send_status(*this, msg_purge, data[0]);
            send_ack(code, data, 1);
        }
        break;
    default: break;   // FLOWCONTROL-SUSPEND/-RESUME and the unknown
    }
}

// Sets first and then reads back, so the client is told what the port reports and not merely what
// was asked for.
int server::parameter(int id, bool set, int value) {
    if (set)
        send_status(*this, msg_set_parameter, id, value);
    message m(msg_get_parameter);
    m.arg1 = id;
    status_message_out(m);
    return m.arg2;
}

unsigned long server::signals() {
    message m(msg_get_signals);
    status_message_out(m);
    return static_cast<unsigned long>(m.arg1);
}

// arg1 names the line to raise and arg2 the line to drop; the one not meant is 0. The answer comes
// from a fresh look at the signals.
bool server::output_line(unsigned long line, bool set, bool on) {
    if (set)
        send_status(*this, msg_set_signals, on ? static_cast<int>(line) : 0,
                    on ? 0 : static_cast<int>(line));
    return (signals() & line) != 0;
}

void server::process_control(unsigned char const* data, int length) {
    int const value = length >= 1 ? data[0] : static_cast<int>(control_flow_request);
    int answer = value;
    switch (value) {
    case control_flow_request:
    case control_flow_none:
    case control_flow_xon:
    case control_flow_hardware: {
        // Indexed by the wire value: hardware is 3 there and 1 on the port, while xon is 2 in
        // both. Entry 0 only fills the place of a request, which sets nothing.
        int const to_port[] = {0, port_flow_none, port_flow_xon, port_flow_hardware};
        int const now = parameter(parameter_flow, value != control_flow_request, to_port[value]);
        // None of these wire values means both kinds at once, so both is reported as hardware.
        answer = now == port_flow_none                              ? control_flow_none
                 : now == port_flow_xon                             ? control_flow_xon
                 : now == port_flow_hardware || now == port_flow_both ? control_flow_hardware
                                                                      : control_flow_none;
        break;
    }
    case control_dtr_request:
    case control_dtr_on:
    case control_dtr_off:
        answer = output_line(sig_dtr, value != control_dtr_request, value == control_dtr_on)
                     ? control_dtr_on
                     : control_dtr_off;
        break;
    case control_rts_request:
    case control_rts_on:
    case control_rts_off:
        answer = output_line(sig_rts, value != control_rts_request, value == control_rts_on)
                     ? control_rts_on
                     : control_rts_off;
        break;
    default: break;   // BREAK and the unknown: echoed, nothing done
    }
    auto const byte = static_cast<unsigned char>(answer);
    send_ack(cpc_set_control, &byte, 1);
}

void server::send_ack(int code, unsigned char const* data, int length) {
    // Room for the worst case, every data byte an 0xff: 4 + 2 * 22 + 2 = 50 bytes.
    unsigned char answer[suboption_header_length + 2 * longest_ack_data + 2];
    int n = 0;
    answer[n++] = iac;
    answer[n++] = sb;
    answer[n++] = opt_com_port;
    answer[n++] = static_cast<unsigned char>(code + cpc_answer);
    for (int k = 0; k < std::min(length, longest_ack_data); ++k) {
        answer[n++] = data[k];
        if (data[k] == iac)
            answer[n++] = iac;
    }
    answer[n++] = iac;
    answer[n++] = se;
    send_bytes(answer, n);
}

void server::timeout(bool force) {
    // Holds for forced calls too. The mask is 0 until the first client connects, so the signals
    // are not asked for before then.
    if (refused_ || modem_mask_ == 0)
        return;
    unsigned long const lines = signals();
    std::uint8_t state = 0;
    // Sets the bit of a line that is up, and its change bit when it differs from the stored state:
    // CTS coming up gives 0x10 | 0x01 = 0x11.
    auto line = [&](bool on, std::uint8_t bit, std::uint8_t delta) {
        if (on)
            state |= bit;
        if ((state & bit) != (last_modem_state_ & bit))
            state |= delta;
    };
    line(lines & sig_cts, ms_cts, ms_cts_delta);
    line(lines & sig_dsr, ms_dsr, ms_dsr_delta);
    // RI coming up sets no change bit; only its fall is marked.
    if (lines & sig_ri_in)
        state |= ms_ri;
    else if (last_modem_state_ & ms_ri)
        state |= ms_ri_trailing;
    line(lines & sig_dcd_in, ms_dcd, ms_dcd_delta);
    if (!force && state == last_modem_state_)
        return;
    // Stored unmasked, so the client's mask limits what is sent but not what later looks compare
    // with.
    last_modem_state_ = state;
    std::uint8_t const masked = state & modem_mask_;
    // a poll is answered even with every line low: the client waits for it
    if (masked != 0 || force)
        send_ack(cpc_notify_modemstate, &masked, 1);
}

int server::status_message_in(message& m) {
    switch (m.code) {
    case msg_connected:
        settings_.connected = true;
        settings_.peer = m.address;
        send_config();
        // Drops a command the previous client left half sent. The last state of 0 below makes
        // lines that are already up count as changes at the next look.
        end_command();
        modem_mask_ = 0xff;
        last_modem_state_ = 0;
        refused_ = false;
        send_status(*this, msg_net_up);
        break;
    case msg_disconnected:
        settings_.connected = false;
        send_status(*this, msg_net_down);
        break;
    case msg_query_tick_period: m.arg1 = tick_period_us; break;
    case msg_query_keepalive: m.arg1 = static_cast<std::int32_t>(settings_.keepalive); break;
    case msg_query_transport: m.arg1 = tcpip::tcp; break;
    default:
        // connected goes in by reference, so a hang-up clears it in settings_. The result is not
        // used: an unknown message is answered 1 as well.
        shared_answer(*this, m, {protocol_tcp, settings_.listen.get_host_port(), settings_.nodelay,
                                 settings_.connected});
        break;
    }
    return 1;
}

bool server::connect(controller&, tcpip::address&, tcpip::address&, unsigned long&) {
    return false;
}

bool server::listen(controller&, tcpip::address& local) {
    local = settings_.listen;
    return true;
}

// The setting counts only while a client is connected; otherwise any peer is let in.
bool server::accept(tcpip::address const&) {
    return settings_.connected ? settings_.accept_new : true;
}

}  // namespace lum::serial::telnet
