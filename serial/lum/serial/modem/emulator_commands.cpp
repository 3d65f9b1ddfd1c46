// The emulator's command side: collecting command lines, interpreting
// them, result codes, AT&W and custom commands.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "lum/serial/modem/emulator.h"

namespace lum::serial::modem {

namespace {

// Held in collect_state_ and tied to typed_: the length is 0 in the first state, 1 in the second
// and 2 or more in the third. Code that resets one must reset the other.
enum collection_states : int {
    waiting_for_a = 0,
    after_a = 1,
    in_line = 2,
};

// Stops the line without a further result code.
constexpr int line_stops = -2;
constexpr int max_digits = 5;

bool blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool equals_or_query(char c) { return c == '=' || c == '?'; }

// Up to max_digits digits at text[at]: their value, or -1 without any;
// `at` moves past them.
int digits(char const* text, int length, int& at) {
    // Stopping at five digits keeps the value within 99999. In S0=123456 the register gets 12345,
    // and the 6 left over is then rejected as a command.
    int value = -1;
    for (int n = 0; n < max_digits && at < length && digit(text[at]); ++n, ++at)
        value = (value < 0 ? 0 : value * 10) + (text[at] - '0');
    return value;
}

// A segment with its blanks around "=" and "?" taken out (outside
// quotes), leading and trailing ones too.
std::string clean_segment(std::string const& raw) {
    std::string out;
    bool quoted = false;
    std::size_t i = 0;
    while (i < raw.size() && blank(raw[i]))
        ++i;
    while (i < raw.size()) {
        char const c = raw[i];
        if (quoted || !blank(c)) {
            if (c == '"')
                quoted = !quoted;
            out.push_back(c);
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < raw.size() && blank(raw[end]))
            ++end;
        if (end == raw.size())
            break;   // trailing
        // S0 = 1 becomes S0=1, while the blank in E1 Q0 stays. Between an equals sign and a
        // question mark one blank is kept, so "= ?" doesn't turn into "=?".
        bool const before = !out.empty() && equals_or_query(out.back());
        bool const after = equals_or_query(raw[end]);
        if (before && after)
            out.push_back(' ');
        else if (!before && !after)
            out.append(raw, i, end - i);
        i = end;
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------- collection

void emulator::local_echo(unsigned char const* bytes, int length) {
    if (!settings_.echo.get() || length <= 0)
        return;
    send_text(std::string(reinterpret_cast<char const*>(bytes), static_cast<std::size_t>(length)));
}

void emulator::execute(int buffer) {
    parse_line(lines_[buffer], line_lengths_[buffer], true);
}

void emulator::collect(unsigned char const* bytes, int length) {
    int echoed = 0;   // bytes of this read echoed so far
    // Echo is held back and sent up to the current byte just before anything that may answer. The
    // terminal then sees its own line ahead of the result, and ATE0 is itself still echoed under
    // the old setting.
    auto echo_to = [&](int end) {
        local_echo(bytes + echoed, end - echoed);
        echoed = end;
    };
    char const cr = static_cast<char>(settings_.s[s_cr]);
    char const bs = static_cast<char>(settings_.s[s_backspace]);
    for (int i = 0; i < length; ++i) {
        if (settings_.modem_state != mode_command) {
            // a command put the modem online: the rest is call data
            echo_to(i);
            // The remaining bytes get a buffer of their own, as serial_data_in() releases the
            // original once collect() returns.
            buffers::handle rest(pool_);
            rest.request(length - i, false);
            if (rest.empty())
                return;
            rest.copy(bytes + i, length - i);
            online_data(rest);
            return;
        }
        char const c = static_cast<char>(bytes[i]);
        if (pending_command_) {
            echo_to(i + 1);
            custom_byte(bytes[i]);
            continue;
        }
        // Two buffers take turns: typing goes into the one not executed last, so an unfinished or
        // dropped line leaves the line that A/ repeats intact. They swap when a line is run.
        int const current = 1 - last_line_;
        if (c == cr) {
            echo_to(i + 1);
            bool const run = collect_state_ == in_line;
            line_lengths_[current] = typed_;
            collect_state_ = typed_ = 0;
            if (run) {
                last_line_ = current;
                execute(current);
            }
            continue;
        }
        if (c == '/' && collect_state_ == after_a) {
            echo_to(i + 1);
            collect_state_ = typed_ = 0;
            // Before a first line has run the stored length is 0, and parse_line() returns without
            // an answer.
            execute(last_line_);
            continue;
        }
        if (c == bs) {
            if (typed_ > 0)
                --typed_;
            if (typed_ == 1)
                collect_state_ = after_a;
            else if (typed_ == 0)
                collect_state_ = waiting_for_a;
            continue;
        }
        // parse_token() compares with capitals, so typed lines are stored that way, text in quotes
        // included.
        char const u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        switch (collect_state_) {
        case waiting_for_a:
            if (u == 'A') {
                typed_ = 0;
                lines_[current][typed_++] = u;
                collect_state_ = after_a;
            }
            break;
        case after_a:
            if (u == 'T') {
                lines_[current][typed_++] = u;
                collect_state_ = in_line;
            } else if (u == 'A') {
                typed_ = 0;
                lines_[current][typed_++] = u;
            } else {
                typed_ = 0;
                collect_state_ = waiting_for_a;
            }
            break;
        default:
            lines_[current][typed_++] = u;
            if (typed_ >= line_size)
                typed_ = collect_state_ = 0;   // too long: dropped without a word
            break;
        }
    }
    echo_to(length);
}

// ---------------------------------------------------------------- lines

int emulator::parse_line(char const* line, int length, bool respond) {
    // Segments run in turn and take effect at once: in ATE0;Q9 echo is already off when Q9 gives
    // the error. Input without AT returns 1 and sends no result code. OK is sent once, after the
    // last segment, so a bare AT gives OK.
    int at = 0;
    while (at < length && blank(line[at]))
        ++at;
    if (length - at < 2 || std::toupper(static_cast<unsigned char>(line[at])) != 'A' ||
        std::toupper(static_cast<unsigned char>(line[at + 1])) != 'T')
        return 1;
    std::string const rest(line + at + 2, static_cast<std::size_t>(length - at - 2));
    std::size_t from = 0;
    for (;;) {
        std::size_t const end = rest.find(';', from);
        std::string const segment =
            clean_segment(rest.substr(from, end == std::string::npos ? std::string::npos : end - from));
        int const r = parse_segment(segment, respond);
        if (r == command_error) {
            generate_response(result_error, respond);
            return 1;
        }
        // A dial, an answer or a command waiting for input has ended the line; its result is
        // already out or comes later.
        if (r != 0)
            return 1;
        if (end == std::string::npos)
            break;
        from = end + 1;
    }
    generate_response(result_ok, respond);
    return 0;
}

// 0 when the segment ran to its end, -1 for ERROR, 1 when the line stops.
int emulator::parse_segment(std::string const& segment, bool respond) {
    char const* const text = segment.c_str();
    int const length = static_cast<int>(segment.size());
    int at = 0;
    for (;;) {
        while (at < length && blank(text[at]))
            ++at;
        if (at >= length)
            return 0;
        int const used = parse_token(text + at, length - at, respond);
        if (used == command_error)
            return command_error;
        // A token reports how many characters it used. Stopping on 0 as well keeps the loop from
        // standing still on a handler that used none.
        if (used <= 0)
            return 1;
        at += used;
    }
}

int emulator::parse_token(char const* text, int length, bool respond) {
    cancel_custom_command();
    bool taken = false;
    // Custom names are tried before the built-in letters, so a handler can replace one. The taken
    // flag tells a handler's own 0 from no match.
    int const custom = parse_custom(text, length, respond, taken);
    if (taken)
        return custom;
    switch (text[0]) {
    case 'A': return parse_answer(respond);
    case 'D': return parse_dial_string(text, length);
    case 'I': return parse_i_command(text, length, respond);
    case 'S': return parse_s_register(text, length, respond);
    case '&': return parse_ampersand_commands(text, length);
    default: break;
    }
    if (std::isalpha(static_cast<unsigned char>(text[0])))
        return parse_basic_commands(text, length, respond);
    return command_error;
}

// ---------------------------------------------------------------- built-in commands

void emulator::hang_up(bool restore) {
    // Works on a ringing line too, which turns the caller away. The line is idle before
    // msg_hang_up is sent, so a failure reported back adds no second result.
    if (settings_.line_state != line_idle) {
        set_line_state(line_idle);
        check_control_lines();
        send(msg_hang_up);
    }
    if (restore)
        settings_.init();
}

int emulator::parse_basic_commands(char const* text, int length, bool respond) {
    char const letter = text[0];
    int at = 1;
    int const number = digits(text, length, at);
    // A missing number reads as -1 and counts as 0, so E means E0; above 1 is an error.
    auto flag = [&](PersistentVariable<bool>& v) {
        if (number > 1)
            return static_cast<int>(command_error);
        v.set(number == 1);
        return at;
    };
    switch (letter) {
    case 'E': return flag(settings_.echo);
    case 'Q': return flag(settings_.quiet);
    case 'V': return flag(settings_.verbose);
    case 'H':
        hang_up(number >= 1);
        return at;
    case 'Z':
        hang_up(true);
        return at;
    case 'O':
        // Returns to a call that the escape sequence or a DTR drop left connected. The line stops
        // because the result has already been sent.
        if (settings_.line_state == line_connected && settings_.modem_state == mode_command) {
            set_modem_state(mode_online);
            generate_response(result_connect, respond);
        } else {
            generate_response(result_no_carrier, respond);
        }
        return line_stops;
    // Accepted with a number and ignored, so lines that use them run on without an error.
    case 'L':
    case 'M':
    case 'P':
    case 'T':
    case 'X': return at;
    default: return command_error;
    }
}

int emulator::parse_answer(bool respond) {
    // No result is sent when answering begins: status_message_in() or the timer reports the
    // connect or the failure later. With nobody ringing the result is no carrier, and in the other
    // states an error.
    switch (settings_.line_state) {
    case line_idle:
        generate_response(result_no_carrier, respond);
        return line_stops;
    case line_ringing:
        set_line_state(line_answering);
        send(msg_answer);
        return line_stops;
    default: return command_error;
    }
}

int emulator::parse_dial_string(char const* text, int length) {
    int at = 1;
    // The whole rest of the segment is the dial text: DT1234 gives 1234.
    if (at < length && (text[at] == 'P' || text[at] == 'T'))
        ++at;
    if (settings_.line_state != line_idle)
        return command_error;
    std::string const dial(text + at, static_cast<std::size_t>(length - at));
    // Set before the message goes out, so that a reply arriving during the send finds the line
    // dialling.
    set_line_state(line_dialling);
    message m(msg_dial);
    // Points into the local string, so the receiver must copy the text if it needs it after the
    // send returns.
    m.text = dial.c_str();
    status_message_out(m);
    return line_stops;
}

int emulator::parse_i_command(char const* text, int length, bool respond) {
    int const used = length > 1 && digit(text[1]) ? 2 : 1;
    if (respond) {
        char out[32];
        std::snprintf(out, sizeof out, "%c%cSerial Modem%c%c", settings_.s[s_cr], settings_.s[s_lf],
                      settings_.s[s_cr], settings_.s[s_lf]);
        send_text(out);
    }
    return used;
}

int emulator::parse_s_register(char const* text, int length, bool respond) {
    int at = 1;
    int n = digits(text, length, at);
    if (n < 0)
        n = 0;
    // A register number without an equals sign or question mark is accepted and does nothing, so
    // S7E1 goes on with E1.
    if (at >= length || blank(text[at]) || std::isalpha(static_cast<unsigned char>(text[at])))
        return at;
    char const what = text[at++];
    // Tested before the array is indexed; 12 is the highest register.
    if (n >= s_register_count || !equals_or_query(what))
        return command_error;
    if (what == '?') {
        if (respond) {
            char out[32];
            std::snprintf(out, sizeof out, "%c%c%03d%c%c", settings_.s[s_cr], settings_.s[s_lf],
                          settings_.s[n], settings_.s[s_cr], settings_.s[s_lf]);
            send_text(out);
        }
        return at;
    }
    // S7=30 reads register 7, then the value 30, and reports 5 characters used. An equals sign
    // with no digits after it is an error.
    int const value = digits(text, length, at);
    if (value < 0)
        return command_error;
    settings_.s[n] = value;
    return at;
}

int emulator::parse_ampersand_commands(char const* text, int length) {
    if (length < 2 || !std::isalpha(static_cast<unsigned char>(text[1])))
        return command_error;
    char const letter = text[1];
    int at = 2;
    int const number = digits(text, length, at);
    switch (letter) {
    case 'C':
        if (number > 1)
            return command_error;
        // &C and &C0 hold DCD up, while &C1 lets it follow the call. The line itself moves at the
        // next check_control_lines().
        if (number == 1) {
            settings_.carrier_mode = true;
        } else {
            settings_.carrier_mode = false;
            settings_.carrier_value = true;
        }
        return at;
    case 'D':
        if (number > dtr_hang_up)
            return command_error;
        settings_.dtr_mode = number < 0 ? dtr_ignore : number;
        return at;
    case 'F':
        settings_.init();
        return at;
    case 'S':
        if (number > 1)
            return command_error;
        settings_.dsr_control = number == 1;
        return at;
    case 'W':
        save_at_parameters();
        return at;
    // Other letters pass with their number, so &K3 changes nothing and gives no error.
    default: return at;
    }
}

// ---------------------------------------------------------------- results and AT&W

void emulator::generate_response(int code, bool respond) {
    if (!respond || settings_.quiet.get())
        return;
    char out[64];
    if (settings_.verbose.get()) {
        // A code outside the table gives empty text here, while the numeric form prints the number
        // as it is with a CR.
        char const* const text = code >= 0 && code < result_count ? verbose_results[code] : "";
        std::snprintf(out, sizeof out, "%c%c%s%c%c", settings_.s[s_cr], settings_.s[s_lf], text,
                      settings_.s[s_cr], settings_.s[s_lf]);
    } else {
        std::snprintf(out, sizeof out, "%d%c", code, settings_.s[s_cr]);
    }
    send_text(out);
}

void emulator::save_at_parameters() {
    bool changed = settings_.atw.SaveCurrentAsPersistent();
    // The stored values can also have been changed in place, which the group doesn't see, so the
    // text they give is compared with the record. With no difference nothing is written and the
    // callback isn't run.
    if (!changed) {
        std::string text;
        make_conf_string(text, settings_);
        changed = !settings_.record.equal(text.c_str());
    }
    if (!changed)
        return;
    settings_.finalise();
    if (write_callback_)
        (*write_callback_)();
}

// Joins the group that init() resets and AT&W saves. The record text has no key for it, so
// finalise() doesn't write its value.
void emulator::register_atw_variable(PersistentVariableIf& v) { settings_.atw.AddPersistentVariable(v); }

void emulator::unregister_atw_variable(PersistentVariableIf const& v) {
    settings_.atw.RemovePersistentVariable(v);
}

void emulator::register_write_callback(callbacks::functor_0* callback) { write_callback_ = callback; }

// ---------------------------------------------------------------- custom commands

void emulator::register_custom_command(char const* name, command_handler* handler) {
    custom_command c{name ? name : "", handler};
    // Names of equal length stay in order of registration, so the earlier one is asked first.
    // Inserting into a std::list leaves the other elements where they are, which pending_command_
    // relies on as it points to one.
    auto at = custom_commands_.begin();
    while (at != custom_commands_.end() && at->name.size() >= c.name.size())
        ++at;
    custom_commands_.insert(at, c);
}

void emulator::context_for(command_context& c) const {
    c.set_port_name(settings_.port_name);
    c.cr = static_cast<char>(settings_.s[s_cr]);
    c.lf = static_cast<char>(settings_.s[s_lf]);
    c.quiet = settings_.quiet.get();
    c.verbose = settings_.verbose.get();
}

int emulator::parse_custom(char const* text, int length, bool respond, bool& taken) {
    for (custom_command const& cc : custom_commands_) {
        if (!cc.handler || cc.name.empty() || static_cast<std::size_t>(length) < cc.name.size() ||
            std::memcmp(text, cc.name.data(), cc.name.size()) != 0)
            continue;
        command_context c;
        context_for(c);
        c.text = text;
        c.length = length;
        int const r = (*cc.handler)(c);
        if (respond && !c.output.empty())
            send_text(c.output);
        // A refusal ends the search: shorter matching names aren't asked, and the built-in
        // commands get the text. Output the handler left has been sent by then.
        if (r == command_not_mine)
            return 0;
        taken = true;
        if (r == command_pending) {
            // The terminal's next bytes go to this handler through custom_byte(), one at a time,
            // until it returns something other than pending.
            pending_command_ = &cc;
            return line_stops;
        }
        return r == command_error ? static_cast<int>(command_error) : r;
    }
    return 0;
}

void emulator::custom_byte(unsigned char byte) {
    custom_command const* const cc = pending_command_;
    char const one = static_cast<char>(byte);
    command_context c;
    context_for(c);
    c.text = &one;
    c.length = 1;
    int const r = (*cc->handler)(c);
    send_text(c.output);
    if (r == command_pending)
        return;
    // The command is over, so collection resumes with the next byte. A result other than an error
    // counts as OK.
    pending_command_ = nullptr;
    generate_response(r == command_error ? result_error : result_ok, true);
}

void emulator::cancel_custom_command() {
    custom_command const* const cc = pending_command_;
    if (!cc)
        return;
    // Cleared first, so a handler that leads back here finds nothing to cancel. Output from the
    // cancelling call isn't sent.
    pending_command_ = nullptr;
    command_context c;
    context_for(c);
    c.cancel = true;
    c.text = "";
    c.length = 0;
    (*cc->handler)(c);
}

}  // namespace lum::serial::modem
