// The emulator's calls: states, timing, escape, control lines, data in
// online mode, unsolicited messages, start and stop.
#include "lum/serial/modem/emulator.h"

#include <iostream>

namespace lum::serial::modem {

namespace {

constexpr unsigned long all_signals = 65535;   // masks never sent: the first update always goes
constexpr std::uint64_t check_interval_ms = 1000;
constexpr int fiftieths_per_second = 50;
// RI-out is up in the first second of each ring period.
constexpr int ri_second = emulator::ring_period_s - 1;

}  // namespace

// A tick rate of zero or less becomes 1, because timeout() and check_control_lines() divide by it.
// ticks_per_second_ is declared ahead of tick_countdown_, so it is set when the countdown copies
// it.
emulator::emulator(configs::agent& agent, std::string const& port_name, os::mutex&,
                   buffers::pool& pool, int ticks_per_second)
    : pool_(pool),
      pending_(pool),
      ticks_per_second_(ticks_per_second > 0 ? ticks_per_second : 1),
      tick_countdown_(ticks_per_second_),
      guard_countdown_(fiftieths_per_second),
      raise_sent_(all_signals),
      drop_sent_(all_signals),
      clock_(&monotonic_clock()),
      settings_(agent, port_name) {}

void emulator::update() { settings_.update(); }

void emulator::finalise() { settings_.finalise(); }

void emulator::send(int code, int arg1, int arg2) {
    message m(code);
    m.arg1 = arg1;
    m.arg2 = arg2;
    status_message_out(m);
}

void emulator::send_text(std::string const& text) {
    if (text.empty())
        return;
    buffers::handle h(pool_);
    h.request(static_cast<int>(text.size()), false);
    if (h.empty())
        return;   // the pool is dry: the terminal misses this text
    h.copy(text.data(), static_cast<int>(text.size()));
    serial_data_out(h);
}

// Ringing is left out: no call has been accepted yet, so a DTR drop doesn't end it and a failure
// then gives no result code.
bool emulator::in_call() const {
    int const l = settings_.line_state;
    return l == line_answering || l == line_dialling || l == line_connected;
}

void emulator::release_pending() { pending_.release_all(); }

// ---------------------------------------------------------------- life cycle

void emulator::start() {
    running_ = true;
    unsolicited_.clear();
    send(msg_port_open);
    raise_sent_ = drop_sent_ = all_signals;
    last_signals_ = 0;   // a DTR drop counts only once this session saw DTR up
    last_line_ = typed_ = collect_state_ = 0;
    line_lengths_[0] = line_lengths_[1] = 0;
    settings_.line_state = line_idle;
    settings_.modem_state = mode_command;
    escape_armed_ = false;
    escape_count_ = 0;
    release_pending();
    last_check_ms_ = clock_->now_ms();
    settings_.init();
    std::string const init = settings_.init_string;
    if (init.empty())
        return;
    // Runs without answers to the terminal. A line that stops early, such as one with a dial
    // command, also returns 1 and is logged as an error.
    int const r = parse_line(init.c_str(), static_cast<int>(init.size()), false);
    // A custom command left waiting for input would otherwise take the terminal's first bytes.
    cancel_custom_command();
    std::cout << settings_.port_name
              << (r == 0 ? ": Applying initial AT string: " : ": Error applying initial AT string: ")
              << init << std::endl;
}

void emulator::stop() {
    running_ = false;
    send(msg_port_close);
    cancel_custom_command();
}

// ---------------------------------------------------------------- states

void emulator::set_modem_state(modem_states m) {
    if (settings_.modem_state == m)
        return;
    settings_.modem_state = m;
    // A half-typed line from before the call must not join up with what is typed now.
    if (m == mode_command)
        typed_ = collect_state_ = 0;
}

void emulator::set_line_state(line_states s) {
    if (settings_.line_state == s)
        return;
    // A backoff passed on during the call must not outlast it, and msg_backoff is ignored once the
    // line has left line_connected.
    if (settings_.line_state == line_connected)
        send(msg_port_backoff, 0);
    settings_.line_state = s;
    hang_up_sent_ = false;
    switch (s) {
    case line_idle:
        set_modem_state(mode_command);
        release_pending();   // what a caller sent belongs to the call that ended
        break;
    case line_answering:
    case line_dialling:
        // From here the terminal's bytes belong to the call, so a custom command still waiting for
        // input is ended first.
        cancel_custom_command();
        set_modem_state(mode_online);
        connect_countdown_ = settings_.s[s_connect_wait];
        break;
    case line_connected: set_modem_state(mode_online); break;
    default: break;
    }
}

// ---------------------------------------------------------------- data

void emulator::serial_data_in(buffers::handle& h) {
    std::uint64_t const now = clock_->now_ms();
    if (h.get_data_fill() == 0) {
        h.release();
        timeout(false, true);
        last_check_ms_ = now;
        return;
    }
    // A steady stream of data may leave no idle ticks, so the clock stands in for them here. An
    // idle tick restarts the interval.
    if (now - last_check_ms_ > check_interval_ms) {
        timeout(false, false);
        last_check_ms_ = now;
    }
    // Reloads the guard time, so the silence that completes an escape is measured from the last
    // data received.
    timeout(true, false);
    if (settings_.modem_state == mode_command) {
        collect(h[0], h.get_data_fill());
        h.release();
        return;
    }
    online_data(h);
}

void emulator::online_data(buffers::handle& h) {
    int const l = settings_.line_state;
    if (l == line_answering || l == line_dialling) {
        unsigned char const lf = static_cast<unsigned char>(settings_.s[s_lf]);
        bool key = false;
        // The command's carriage return starts the call, so the line feed of a CR LF pair lands
        // here and must not count as a key. Another byte asks the network side to hang up, once;
        // the line state changes when its answer or the connect timeout comes.
        for (int i = 0; i < h.get_data_fill(); ++i)
            key = key || *h[i] != lf;
        h.release();
        if (key && !hang_up_sent_) {
            hang_up_sent_ = true;
            send(msg_hang_up);
        }
        return;
    }
    // Counts escape characters that follow a silent guard time, also across reads: "+" and then
    // "++" give 3. Another byte disarms the sequence until the next silence. The characters still
    // go to the network with the rest.
    if (escape_armed_) {
        unsigned char const esc = static_cast<unsigned char>(settings_.s[s_escape]);
        for (int i = 0; i < h.get_data_fill() && escape_armed_; ++i) {
            if (*h[i] == esc) {
                ++escape_count_;
            } else {
                escape_count_ = 0;
                escape_armed_ = false;
            }
        }
    }
    net_data_out(h);
}

void emulator::net_data_in(buffers::handle& h) {
    if (settings_.line_state == line_ringing) {
        // bounded: a caller could otherwise fill the pool every port shares
        if (pending_.size() < pending_limit)
            pending_.packed_push_back(h, false);
        h.release();
        return;
    }
    if (settings_.modem_state == mode_online) {
        serial_data_out(h);
        return;
    }
    h.release();
}

void emulator::send_pending_queue() {
    buffers::handle h(pool_);
    while (pending_.try_pop_front(h))
        serial_data_out(h);
}

// ---------------------------------------------------------------- timer

void emulator::timeout(bool data_arrived, bool tick) {
    handle_unsolicited();
    if (data_arrived) {
        tick_countdown_ = ticks_per_second_;
        guard_countdown_ = settings_.s[s_guard];
        return;
    }
    bool second = !tick;
    bool guard_expired = false;
    if (tick) {
        if (tick_countdown_ == 0) {
            second = true;
            tick_countdown_ = ticks_per_second_;
        } else {
            --tick_countdown_;
        }
        if (guard_countdown_ <= 0) {
            guard_expired = true;
            guard_countdown_ = settings_.s[s_guard];
        } else {
            // The guard counts in fiftieths: at 10 ticks per second it falls by 5 a tick, so 50 is
            // used up after ten ticks and the next one reports the expiry.
            guard_countdown_ -= fiftieths_per_second / ticks_per_second_;
        }
    }
    check_control_lines();

    int const l = settings_.line_state;
    if (second && (l == line_answering || l == line_dialling)) {
        // S7 was copied in when the setup began, so changing the register later doesn't move this
        // deadline.
        if (connect_countdown_ <= 0) {
            set_line_state(line_idle);
            send(msg_hang_up);
            generate_response(result_no_carrier, true);
            check_control_lines();
        } else {
            --connect_countdown_;
        }
    }

    if (settings_.line_state == line_ringing) {
        if (ring_countdown_ == 0) {
            int const answer_after = settings_.s[s_auto_answer];
            int& rings = settings_.s[s_ring_count];
            // With S0 at 2, two periods each send a ring result and bring S1 to 2; the third finds
            // S1 no longer below S0 and answers. With S0 below 1 the ringing goes on to max_rings,
            // and the period after the eleventh ring drops the caller.
            if (answer_after < 1 || rings < answer_after) {
                if (rings < max_rings) {
                    generate_response(result_ring, true);
                    // the tick that reloads counts as the period's first
                    ring_countdown_ = ticks_per_second_ * ring_period_s - 1;
                    ++rings;
                } else {
                    set_line_state(line_idle);
                    send(msg_hang_up);
                    check_control_lines();
                }
            } else {
                set_line_state(line_answering);
                send(msg_answer);
            }
        } else {
            --ring_countdown_;
        }
    }

    if (guard_expired && settings_.modem_state == mode_online) {
        // The first expiry arms the escape. If a later one finds three or more escape characters
        // and no other byte since, the modem enters command mode. The line state stays connected,
        // so the O command can return to the call.
        if (escape_armed_) {
            if (escape_count_ < 3) {
                escape_count_ = 0;
            } else {
                set_modem_state(mode_command);
                escape_armed_ = false;
                escape_count_ = 0;
                generate_response(result_ok, true);
            }
        }
        escape_armed_ = true;
    }
}

// ---------------------------------------------------------------- control lines

void emulator::check_control_lines() {
    message get(msg_port_get_signals);
    status_message_out(get);
    unsigned long const bits = static_cast<unsigned long>(static_cast<std::uint32_t>(get.arg1));
    // Acts on the change from up to down, so a line that simply stays down doesn't hang up a later
    // call.
    if ((last_signals_ & sig_dsr) && !(bits & sig_dsr)) {
        switch (settings_.dtr_mode) {
        case dtr_command_mode:
            if (settings_.modem_state == mode_online) {
                set_modem_state(mode_command);
                generate_response(result_ok, true);
            }
            break;
        case dtr_hang_up:
            if (in_call()) {
                set_line_state(line_idle);
                generate_response(result_no_carrier, true);
                send(msg_hang_up);
            }
            break;
        default: break;
        }
    }
    last_signals_ = bits;

    unsigned long raise = 0, drop = 0;
    int const l = settings_.line_state;
    bool const dcd = settings_.carrier_mode ? l == line_connected : settings_.carrier_value;
    (dcd ? raise : drop) |= sig_dcd_out;
    // At 10 ticks per second and a 3-second period the countdown starts at 29. The values 29 to 20
    // divide to 2, so RI is up for those ten ticks.
    bool const ri = l == line_ringing && ring_countdown_ / ticks_per_second_ == ri_second;
    (ri ? raise : drop) |= sig_ri_out;
    bool const dtr = in_call() || !settings_.dsr_control;
    (dtr ? raise : drop) |= sig_dtr;
    // The three lines are split between the two masks, so both can't equal the starting value
    // all_signals and the first pass sends. After that a message goes out on a change.
    if (raise != raise_sent_ || drop != drop_sent_) {
        raise_sent_ = raise;
        drop_sent_ = drop;
        send(msg_port_set_signals, static_cast<int>(raise), static_cast<int>(drop));
    }
}

// ---------------------------------------------------------------- network side

int emulator::status_message_in(message& m) {
    int const l = settings_.line_state;
    switch (m.code) {
    case msg_incoming_call:
        if (l != line_idle)
            return 0;
        set_line_state(line_ringing);
        settings_.s[s_ring_count] = 0;
        // Zero makes the next timer pass ring at once.
        ring_countdown_ = 0;
        return 1;
    case msg_call_failed:
    case msg_net_down:
        if (in_call()) {
            set_line_state(line_idle);
            // The network side can name the result in arg1, from result_connect up to the last
            // known code. Other values, and msg_net_down, are reported as no carrier.
            int const code = m.code == msg_call_failed && m.arg1 >= result_connect &&
                                     m.arg1 < result_count
                                 ? m.arg1
                                 : result_no_carrier;
            generate_response(code, true);
            check_control_lines();
        } else if (l == line_ringing) {
            set_line_state(line_idle);
            check_control_lines();
        }
        return 0;
    case msg_net_up:
        if (l == line_answering || l == line_dialling) {
            set_line_state(line_connected);
            generate_response(result_connect, true);
            check_control_lines();
            // Comes after the result code, so the terminal sees the connect before the data the
            // caller sent while it rang.
            send_pending_queue();
        }
        return 0;
    case msg_backoff:
        if (l == line_connected)
            send(msg_port_backoff, m.arg1);
        return 0;
    default: return 0;
    }
}

// ---------------------------------------------------------------- unsolicited

void emulator::inject_unsolicited(std::list<std::string>& lines, bool force) {
    // A block is dropped without a word when the emulator is stopped, the queue is full, or the
    // line is busy and force is off. A forced block waits until the line is idle. The list is
    // copied, so the caller keeps its own.
    if (!running_)
        return;
    if (!force && settings_.line_state != line_idle)
        return;
    if (unsolicited_.size() < unsolicited_limit)
        unsolicited_.push_back(lines);
}

void emulator::handle_unsolicited() {
    if (settings_.line_state != line_idle || unsolicited_.empty())
        return;
    // Swapped out first, so a block queued while these are being sent doesn't disturb the loop and
    // waits for the next pass.
    std::list<std::list<std::string>> blocks;
    blocks.swap(unsolicited_);
    std::string const end{static_cast<char>(settings_.s[s_cr]), static_cast<char>(settings_.s[s_lf])};
    for (auto const& block : blocks) {
        bool first = true;
        for (auto const& line : block) {
            // A block of lines A and B goes out as CR LF A CR LF B CR LF, so it starts on a fresh
            // line.
            send_text((first ? end : std::string()) + line + end);
            first = false;
        }
    }
}

}  // namespace lum::serial::modem
