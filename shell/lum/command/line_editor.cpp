/*
 * Pulls raw bytes from the shared input, runs them one by one through the terminal filter and lets
 * handle turn the result into text, cursor keys or a line end. The text lives in a ring of
 * fixed-size slots: current_ is the slot being typed, recall_ the one on screen, and line_ follows
 * recall_. Stored lines stay unchanged while being viewed, because every edit first calls
 * edit_line_check. The screen helpers rely on cursor_ and length_ matching what the terminal
 * shows.
 */
#include "lum/command/line_editor.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace lum::command {

namespace {
constexpr unsigned char cr = 13;
constexpr unsigned char lf = 10;
constexpr unsigned char ctrl_c = 3;
constexpr unsigned char backspace = 8;
}  // namespace

line_editor::line_editor(std::shared_ptr<terminal::in> in, int line_size, int history_size)
    : in_(std::move(in)) {
    init(line_size, history_size);
}

line_editor::line_editor(int line_size, int history_size) { init(line_size, history_size); }

line_editor::~line_editor() = default;

void line_editor::init(int line_size, int history_size) {
    // a ring of one slot would hand back the slot it is about to empty
    line_size_ = std::max(line_size, 2);
    history_size_ = std::max(history_size, 2);
    filter_ = std::make_unique<terminal::VT100>();
    // One zeroed block holds all slots, so an unused slot reads as an empty line. With 80-byte
    // lines, slot 3 starts at byte 240.
    block_ = std::make_unique<char[]>(static_cast<std::size_t>(line_size_) * history_size_);
    slots_ = std::make_unique<char*[]>(static_cast<std::size_t>(history_size_));
    for (int i = 0; i < history_size_; ++i)
        slots_[i] = block_.get() + static_cast<std::size_t>(i) * line_size_;
    line_ = slots_[0];
}

// ---- screen

void line_editor::backup(std::ostream& out) {
    for (int i = cursor_; i < length_; ++i)
        out.put(static_cast<char>(backspace));
}

void line_editor::show(std::ostream& out) {
    out.write(line_, length_);
    backup(out);
}

// Rewriting the tail first brings the terminal cursor to the end, from where each character is
// rubbed out. length_ keeps its old value, so callers must set it afterwards.
void line_editor::hide(std::ostream& out) {
    out.write(line_ + cursor_, length_ - cursor_);
    cursor_ = length_;
    for (int i = 0; i < length_; ++i)
        out << "\b \b";
}

// ---- the ring

void line_editor::edit_line_check() {
    if (recall_ == current_)
        return;
    std::strcpy(slots_[current_], slots_[recall_]);
    recall_ = current_;
    line_ = slots_[current_];
}

// One slot belongs to the line being typed, so a ring of 5 holds 4 stored lines: after 12 lines
// the oldest is 9.
int line_editor::oldest_number() const {
    return std::max(1, line_count_ - history_size_ + 2);
}

void line_editor::use_history_entry() {
    char const* p = line_;
    while (*p && !std::isdigit(static_cast<unsigned char>(*p)))
        ++p;
    if (!*p)
        return;
    long n = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        n = n * 10 + (*p - '0');
        if (n > line_count_)
            return;   // also keeps a long run of digits from overflowing
    }
    if (n < oldest_number())
        return;
    int slot = ((current_ - 1 - (line_count_ - static_cast<int>(n))) % history_size_ +
                history_size_) %
               history_size_;
    std::strcpy(line_, slots_[slot]);
    length_ = cursor_ = static_cast<int>(std::strlen(line_));
}

void line_editor::show_history(std::ostream& out) const {
    for (int n = oldest_number(); n <= line_count_; ++n) {
        int slot = ((current_ - 1 - (line_count_ - n)) % history_size_ + history_size_) %
                   history_size_;
        out << n << ' ' << slots_[slot] << '\n';
    }
    out.flush();
}

void line_editor::recall(std::ostream& out, int slot) {
    // Must run while line_ and length_ still describe the old text.
    hide(out);
    recall_ = slot;
    line_ = slots_[slot];
    cursor_ = length_ = static_cast<int>(std::strlen(line_));
    show(out);
}

// ---- editing

void line_editor::remove_under_cursor(std::ostream& out) {
    // The count includes the terminator: deleting at position 1 of "abcd" moves "cd" and its zero
    // byte. The cursor must be before the end.
    std::memmove(line_ + cursor_, line_ + cursor_ + 1,
                 static_cast<std::size_t>(length_ - cursor_));
    --length_;
    // the tail moves left over the removed character; a blank clears its end
    out.write(line_ + cursor_, length_ - cursor_);
    out << " \b";
    backup(out);
}

void line_editor::type(std::ostream& out, char c) {
    // The last byte of a slot is kept for the terminator. A refused character is dropped without
    // echo, before a recalled line would be copied.
    if (cursor_ >= line_size_ - 1 || (insert_mode_ && length_ >= line_size_ - 1))
        return;
    edit_line_check();
    if (insert_mode_ && cursor_ < length_) {
        // Inserting c at position 2 of "abd" makes "abdd", prints "dd" and steps back two; the
        // code below then overwrites the first d with c.
        std::memmove(line_ + cursor_ + 1, line_ + cursor_,
                     static_cast<std::size_t>(length_ - cursor_ + 1));
        ++length_;
        out.write(line_ + cursor_, length_ - cursor_);
        backup(out);
    }
    line_[cursor_] = c;
    if (cursor_ + 1 > length_) {
        length_ = cursor_ + 1;
        line_[length_] = '\0';
    }
    ++cursor_;
    out.put(c);
}

void line_editor::key(std::ostream& out, unsigned char code) {
    switch (code) {
    case terminal::key_home:
        for (; cursor_ > 0; --cursor_)
            out.put(static_cast<char>(backspace));
        break;
    case terminal::key_up: {
        // Stepping back stops before wrapping onto current_. The draft stays in its slot
        // meanwhile, so key_down can return to it.
        int previous = (recall_ + history_size_ - 1) % history_size_;
        if (previous != current_)
            recall(out, previous);
        break;
    }
    case terminal::key_down:
        if (recall_ != current_)
            recall(out, (recall_ + 1) % history_size_);
        break;
    case terminal::key_left:
        if (cursor_ > 0) {
            --cursor_;
            out.put(static_cast<char>(backspace));
        }
        break;
    case terminal::key_right:
        if (cursor_ < length_)
            out.put(line_[cursor_++]);
        break;
    case terminal::key_end:
        out.write(line_ + cursor_, length_ - cursor_);
        cursor_ = length_;
        break;
    case terminal::key_insert:
        insert_mode_ = !insert_mode_;
        break;
    case terminal::key_delete:
        if (cursor_ < length_) {
            edit_line_check();
            remove_under_cursor(out);
        }
        break;
    default:
        break;
    }
}

void line_editor::line_end(std::ostream& out, char*& line) {
    out << std::endl;
    edit_line_check();
    // Taken before current_ advances, so the caller gets the finished line. A "!n" is replaced in
    // this slot, so the ring stores the recalled text. An empty line is returned but neither
    // counted nor stored.
    line = slots_[current_];
    if (line_[0] == '!')
        use_history_entry();
    if (length_ == 0)
        return;
    current_ = (current_ + 1) % history_size_;
    ++line_count_;
    recall_ = current_;
    line_ = slots_[current_];
    cursor_ = length_ = 0;
    // The slot may still hold the oldest line, which is dropped here.
    line_[0] = '\0';
}

line_editor::step line_editor::handle(std::ostream& out, unsigned char b, char*& line) {
    if (escape_) {
        escape_ = false;
        after_cr_ = false;
        key(out, b);
        return step::more;
    }
    if (after_cr_ && b == lf) {
        after_cr_ = false;   // CR LF is one line end
        return step::more;
    }
    after_cr_ = false;
    switch (b) {
    case cr:
    case lf:
        // Kept across calls to read, so an LF arriving later is still swallowed.
        after_cr_ = b == cr;
        line_end(out, line);
        return step::line_done;
    case ctrl_c:
        edit_line_check();
        hide(out);
        cursor_ = length_ = 0;
        line_[0] = '\0';
        show(out);
        break;
    case backspace:
        if (cursor_ > 0) {
            edit_line_check();
            --cursor_;
            out.put(static_cast<char>(backspace));
            remove_under_cursor(out);
        }
        break;
    case terminal::key_prefix:
        escape_ = true;
        break;
    default:
        type(out, static_cast<char>(b));
        break;
    }
    return step::more;
}

// ---- input

bool line_editor::read(std::ostream& out, char*& line) {
    if (!in_)
        return false;
    escape_ = false;
    for (;;) {
        if (input_pos_ == input_len_) {
            // Everything typed so far has been acted on: its echo goes out
            // before the wait for more.
            out.flush();
            // Reset before the read, so that after an interrupt, which only clears the line, no
            // old bytes are replayed.
            input_pos_ = input_len_ = 0;
            try {
                input_len_ = in_->read(input_, sizeof input_);
            } catch (lum::os::pipe::errors e) {
                if (e != lum::os::pipe::interrupted)
                    return false;
                edit_line_check();
                hide(out);
                cursor_ = length_ = 0;
                line_[0] = '\0';
                show(out);
            }
            continue;
        }
        // One raw byte at a time, so that after a line end the rest stays
        // raw: the next read, or a command's get_char, takes it as typed.
        unsigned char raw = input_[input_pos_++];
        unsigned char filtered[2];
        int in_len = 1;
        int out_len = sizeof filtered;
        if (!filter_->Filter(&raw, in_len, filtered, out_len))
            return false;
        for (int i = 0; i < out_len; ++i)
            if (handle(out, filtered[i], line) == step::line_done)
                return true;
    }
}

// Kept bytes come first to preserve typing order, and they bypass filter and echo.
int line_editor::check_char() {
    if (input_pos_ < input_len_)
        return input_[input_pos_++];
    return in_ ? in_->check_char() : -1;
}

int line_editor::get_char(unsigned long timeout_us) {
    if (input_pos_ < input_len_)
        return input_[input_pos_++];
    return in_ ? in_->get_char(timeout_us) : -1;
}

void line_editor::flush() {
    input_pos_ = input_len_ = 0;
    if (in_)
        in_->flush();
}

void line_editor::terminate() {
    if (in_)
        in_->terminate();
}

bool line_editor::terminated() const { return in_ && in_->terminated(); }

}  // namespace lum::command
