/*
 * Turns terminal bytes into plain bytes and two-byte key codes by walking linked tables, one for
 * each step of an escape sequence. ESC points current_ at the first table; a later byte picks an
 * entry that moves current_ on or ends the sequence with a code. Because current_ outlives the
 * call, the chunks of one input must go through the same VT100 object in order.
 */
#include "lum/command/terminal/vt100.h"

namespace lum::command::terminal {

namespace {
constexpr unsigned char esc = 27;
constexpr unsigned char ctrl_d = 4;
constexpr unsigned char del = 127;
constexpr unsigned char backspace = 8;
}  // namespace

translation const vt100_trans_tab[] = {
    {'[', vt100_trans_tab_csi, 0},
    {'O', vt100_trans_tab_O, 0},
    {0, nullptr, 0},
};

// ESC [ 3 ~ passes through '3' here to vt100_trans_tab_3, where '~' gives 0xFF 83; ESC [ A ends
// here with 0xFF 72.
translation const vt100_trans_tab_csi[] = {
    {'2', vt100_trans_tab_2, 0},
    {'3', vt100_trans_tab_3, 0},
    {'A', nullptr, key_up},
    {'B', nullptr, key_down},
    {'D', nullptr, key_left},
    {'C', nullptr, key_right},
    {'e', nullptr, key_end},
    {0, nullptr, key_home},
    {0, nullptr, 0},
};

translation const vt100_trans_tab_2[] = {
    {'~', nullptr, key_insert},
    {0, nullptr, 0},
};

translation const vt100_trans_tab_3[] = {
    {'~', nullptr, key_delete},
    {0, nullptr, 0},
};

// F1 to F10 have two spellings: '1' to ':' and 'P' to 'Y' both give 59 to 68.
translation const vt100_trans_tab_O[] = {
    {'1', nullptr, 59}, {'2', nullptr, 60}, {'3', nullptr, 61}, {'4', nullptr, 62},
    {'5', nullptr, 63}, {'6', nullptr, 64}, {'7', nullptr, 65}, {'8', nullptr, 66},
    {'9', nullptr, 67}, {':', nullptr, 68}, {';', nullptr, 104}, {'<', nullptr, 94},
    {'A', nullptr, key_up}, {'B', nullptr, key_down}, {'D', nullptr, key_left},
    {'C', nullptr, key_right},
    {'P', nullptr, 59}, {'Q', nullptr, 60}, {'R', nullptr, 61}, {'S', nullptr, 62},
    {'T', nullptr, 63}, {'U', nullptr, 64}, {'V', nullptr, 65}, {'W', nullptr, 66},
    {'X', nullptr, 67}, {'Y', nullptr, 68}, {'Z', nullptr, 104}, {'-', nullptr, 94},
    {0, nullptr, 0},
};

namespace {
// Both fields count: an entry with character 0 but a result is an ordinary entry, and the search
// must go on past it.
bool end_marker(translation const& t) { return t.character == 0 && t.result == 0; }
}  // namespace

// The caller's pointer does not move, so it advances by the drop in in_len. With room for fewer
// than two bytes a key code can never be delivered.
bool VT100::Filter(unsigned char const* in, int& in_len, unsigned char* out, int& out_len) {
    int written = 0;
    while (in_len > 0 && written < out_len) {
        unsigned char b = *in++;
        --in_len;
        if (b == esc) {
            // a second ESC restarts the sequence
            current_ = vt100_trans_tab;
            continue;
        }
        if (current_) {
            translation const* t = current_;
            while (!end_marker(*t) && (t->character & 0xFF) != b)
                ++t;
            if (end_marker(*t)) {
                current_ = nullptr;   // unknown: dropped, the sequence ends
            } else if (t->next) {
                // An empty next table could match nothing and would only swallow the following
                // byte, so the sequence ends here.
                current_ = end_marker(*t->next) ? nullptr : t->next;
            } else if (out_len - written >= 2) {
                out[written++] = key_prefix;
                out[written++] = static_cast<unsigned char>(t->result & 0xFF);
                current_ = nullptr;
            } else {
                // no room for the code: b stays, and so does the sequence,
                // so the next call still gives the key and not the letter
                ++in_len;
                break;
            }
            continue;
        }
        // For "ab", Ctrl-D, "c" the first call writes "ab" and leaves in_len 2; the next returns
        // false with in_len 1.
        if (b == ctrl_d) {
            if (written > 0) {
                // hand over what came before it; the key ends the next call
                ++in_len;
                break;
            }
            return false;
        }
        out[written++] = b == del ? backspace : b;
    }
    out_len = written;
    return true;
}

}  // namespace lum::command::terminal
