// Turns one session's byte stream into finished command lines: in-place
// editing with echo, and a ring of the last lines that the arrow keys walk
// and "!n" recalls.  The echo of everything typed together leaves in one
// piece: the output is flushed when the editor has used up its input and
// waits for more, and at each line end.
#pragma once

#include <memory>
#include <ostream>

#include "lum/command/terminal/in.h"
#include "lum/command/terminal/vt100.h"

namespace lum::command {

class line_editor {
public:
    // The editor shares the input: it stays valid for as long as the
    // editor may read from it or end it.
    line_editor(std::shared_ptr<terminal::in> in, int line_size, int history_size);
    // Without terminal input: read() answers false at once.
    line_editor(int line_size, int history_size);
    virtual ~line_editor();
    line_editor(line_editor const&) = delete;
    line_editor& operator=(line_editor const&) = delete;

    // Blocks until a line has been typed; line points at it inside the
    // ring, valid until history_size - 1 further lines are stored.  False
    // when the input has ended.  Bytes typed after the line end (type-ahead,
    // pasted lines) are kept for the next read or get_char.
    bool read(std::ostream& out, char*& line);
    // Held earlier lines, oldest first: "<number> <text>" per line.
    void show_history(std::ostream& out) const;

    // Kept type-ahead first, then the terminal input; -1 when no byte.
    int check_char();
    int get_char(unsigned long timeout_us);
    // Drops kept type-ahead and the terminal's pending bytes.
    void flush();
    void terminate();
    // The input has been terminated (false without one).
    bool terminated() const;

private:
    enum class step { more, line_done };

    void init(int line_size, int history_size);
    // Acts on one filtered byte; line_done when it ended the line.
    step handle(std::ostream& out, unsigned char b, char*& line);
    void key(std::ostream& out, unsigned char code);
    void type(std::ostream& out, char c);
    // Removes the character under the cursor and redraws the tail.
    void remove_under_cursor(std::ostream& out);
    void line_end(std::ostream& out, char*& line);
    void recall(std::ostream& out, int slot);
    void show(std::ostream& out);
    void backup(std::ostream& out);
    void hide(std::ostream& out);
    void edit_line_check();
    void use_history_entry();
    int oldest_number() const;

    std::shared_ptr<terminal::in> in_;
    std::unique_ptr<terminal::TerminalFilter> filter_;
    int line_size_ = 0;       // bytes per slot, terminator included
    int history_size_ = 0;    // slots in the ring
    int cursor_ = 0;
    int length_ = 0;
    int current_ = 0;         // slot of the line being typed
    int recall_ = 0;          // slot shown; current_ unless walking the history
    int line_count_ = 0;      // non-empty lines stored so far
    bool insert_mode_ = true;
    char* line_ = nullptr;    // the recall slot's text
    std::unique_ptr<char[]> block_;
    std::unique_ptr<char*[]> slots_;

    // Raw bytes read but not yet acted on.
    unsigned char input_[256];
    int input_pos_ = 0;
    int input_len_ = 0;
    bool escape_ = false;     // the next filtered byte is a key code
    bool after_cr_ = false;   // an LF right after a CR ends no second line
};

}  // namespace lum::command
