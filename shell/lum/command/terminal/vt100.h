// Escape-sequence filters for terminal input: cursor, editing and
// function keys become two-byte key codes (0xFF and the PC keyboard's
// extended code), DEL becomes backspace, Ctrl-D ends the input.
#pragma once

namespace lum::command::terminal {

// Every key code comes as this byte and the code.
constexpr unsigned char key_prefix = 0xFF;

// Key codes the filters give after key_prefix.
enum key_codes : unsigned char {
    key_f1 = 59,   // F1 to F10 are 59 to 68
    key_home = 71,
    key_up = 72,
    key_left = 75,
    key_right = 77,
    key_end = 79,
    key_down = 80,
    key_insert = 82,
    key_delete = 83,
};

class TerminalFilter {
public:
    virtual ~TerminalFilter() = default;
    // On entry in_len bytes at in and room for out_len bytes at out.  True:
    // out_len bytes written, in_len bytes left unconsumed (the output filled
    // up, or an end-of-input key follows what was written and is left for
    // the next call).  False: the end-of-input key came first; in_len
    // counts the bytes after it, out_len is left as given.
    virtual bool Filter(unsigned char const* in, int& in_len, unsigned char* out,
                        int& out_len) = 0;
};

// One step of an escape sequence: the byte, the table that follows it
// (null in a final entry) and the key code of a final entry.  A table ends
// at an entry whose character and result are both 0.
struct translation {
    unsigned int character;
    translation const* next;
    unsigned int result;
};

extern translation const vt100_trans_tab[];       // after ESC
extern translation const vt100_trans_tab_csi[];   // after ESC [
extern translation const vt100_trans_tab_2[];     // after ESC [ 2
extern translation const vt100_trans_tab_3[];     // after ESC [ 3
extern translation const vt100_trans_tab_O[];     // after ESC O

class VT100 : public TerminalFilter {
public:
    VT100() = default;
    bool Filter(unsigned char const* in, int& in_len, unsigned char* out,
                int& out_len) override;

private:
    // The table of the sequence being read, null outside one; carries a
    // sequence split across chunks.
    translation const* current_ = nullptr;
};

}  // namespace lum::command::terminal
