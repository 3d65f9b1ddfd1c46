// The questions commands ask the user, one key at a time.
#include <cctype>
#include <ios>

#include "lum/command/shell.h"

namespace lum::command {

namespace {

constexpr int backspace = 8;
constexpr char bell = 7;

bool line_end(int c) { return c == '\r' || c == '\n'; }

// The next key; -1 when none came.  Both -1 and a line end end the
// question, with a line end on the screen.
int next_key(std::ostream& out, shell& sh, unsigned long timeout) {
    int const c = sh.get_char(timeout);
    if (c < 0 || line_end(c))
        out << "\n";
    return c;
}

// The width on the screen of a number from zero up: 0 gives 1, 120 gives 3. Dividing once before
// the loop lets 0 count as one digit.
int digits(int value) {
    int n = 1;
    for (value /= 10; value != 0; value /= 10)
        ++n;
    return n;
}

void erase(std::ostream& out, int n) {
    for (int i = 0; i < n; ++i)
        out << char(backspace);
}

}  // namespace

// answer comes in as the default and follows each y or n, so a line end at once accepts the
// default. After a false return it may already hold a key the user typed, so the caller has to set
// its own fallback.
bool user_yes_no(std::ostream& out, shell& sh, unsigned long timeout, bool& answer) {
    out << (answer ? 'y' : 'n') << std::flush;
    for (;;) {
        int const c = next_key(out, sh, timeout);
        if (c < 0)
            return false;
        if (line_end(c))
            return true;
        if (c == 'y' || c == 'Y' || c == 'n' || c == 'N') {
            // The cursor stands after the letter shown; stepping back first makes the new letter
            // replace it.
            out << char(backspace) << char(c) << std::flush;
            answer = c == 'y' || c == 'Y';
        } else {
            out << bell << std::flush;
        }
    }
}

bool user_number(std::ostream& out, shell& sh, unsigned long timeout, int& value, int min,
                 int max) {
    out << value << std::flush;
    for (;;) {
        int const c = next_key(out, sh, timeout);
        if (c < 0)
            return false;
        if (line_end(c))
            return true;
        if (c == backspace) {
            erase(out, digits(value));
            value /= 10;
            out << value << std::flush;
        } else if (std::isdigit(c)) {
            // With value 12 the key 5 makes 125; if max is 100 the bell sounds and 12 stays.
            long const candidate = value * 10L + (c - '0');
            if (candidate > max || candidate < min) {
                out << bell << std::flush;
            } else {
                // The digits are counted before value changes, since the old number is what stands
                // on the screen.
                erase(out, digits(value));
                value = static_cast<int>(candidate);
                out << value << std::flush;
            }
        } else {
            // An Escape key shows as [1b]; dec is restored because numbers written later must stay
            // decimal.
            out << bell << '[' << std::hex << c << std::dec << ']' << std::flush;
        }
    }
}

bool user_string(std::ostream& out, shell& sh, unsigned long timeout, std::string& text,
                 bool echo, int max) {
    for (;;) {
        int const c = next_key(out, sh, timeout);
        if (c < 0)
            return false;
        if (line_end(c))
            return true;
        if (c == backspace) {
            // Without echo the user cannot see the mistake, but still
            // expects the key to take the last character back.
            if (!text.empty()) {
                text.pop_back();
                if (echo)
                    out << char(backspace) << std::flush;
            }
        } else if (std::isprint(c)) {
            text += char(c);
            if (echo)
                out << char(c) << std::flush;
            // With max 16 the seventeenth character fails the question at once, and text still
            // holds all seventeen.
            if (static_cast<int>(text.size()) > max)
                return false;
        }
    }
}

}  // namespace lum::command
