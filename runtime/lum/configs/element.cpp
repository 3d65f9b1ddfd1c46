/*
 * Keeps one keyed text value of the configuration store in current, saved and default form, and
 * converts it to and from fixed-size records protected by a CRC. Changes go to the current text;
 * commit copies it to the saved one and undo copies it back. State changes made after registration
 * pass through change_state, which reports real changes to transition. set, update, commit and
 * undo hold the lock of the element's store, if it has one. load checks a record completely before
 * it replaces the value, and tokenise_element walks "letter=value" settings on a separate copy of
 * the text.
 */
#include "lum/configs/element.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iomanip>

#include "lum/configs/agent.h"
#include "lum/hex_digit.h"
#include "lum/crc/bits16.h"

namespace lum::configs {

namespace {

// Built on first use, so elements that are static objects elsewhere can
// rely on it too.
lum::crc::bits16 const& record_crc() {
    // The language makes the first initialization of a local static thread-safe, so no lock is
    // needed here.
    static lum::crc::bits16 const table(0xFFFF, 0x8408);
    return table;
}

// Both limits leave one byte of their field for the NUL.
constexpr int max_text = element::value_size - 1;
constexpr int max_key = element::key_size - 1;

// The lock of the store an element is registered with, for a change of
// its value; none for an unregistered element.
class store_lock {
public:
    explicit store_lock(agent* owner) : mutex_(owner ? &owner->mutex() : nullptr) {
        if (mutex_)
            mutex_->lock();
    }
    ~store_lock() {
        if (mutex_)
            mutex_->unlock();
    }
    // A copy would unlock the same mutex a second time.
    store_lock(store_lock const&) = delete;
    store_lock& operator=(store_lock const&) = delete;

private:
    lum::os::mutex* mutex_;
};

// Copies at most `limit` characters and one NUL; bytes after it stay.
void copy_text(char* field, char const* text, int limit) {
    // strnlen reads no further than limit, so an overlong text is cut. The field must have room
    // for limit + 1 bytes.
    size_t n = strnlen(text, static_cast<size_t>(limit));
    std::memcpy(field, text, n);
    field[n] = '\0';
}

// The value of each byte as a hex digit, -1 for a byte that is none; every
// record read goes through this.
struct hex_digits {
    signed char value[256];
    constexpr hex_digits() : value() {
        for (int c = 0; c < 256; ++c)
            value[c] = static_cast<signed char>(hex_digit_value(static_cast<char>(c)));
    }
};
constexpr hex_digits hex;

// A plain char may be negative, which without the cast would index in front of the table.
int hex_digit(char c) { return hex.value[static_cast<unsigned char>(c)]; }

bool blank(char c) { return c == ' ' || c == '\t'; }

// The CRC of a record: the key's characters, then the value's.
unsigned short record_checksum(char const* key, char const* value, size_t length) {
    // Key and value run into one CRC without a separator, so "ab" with "c" sums like "a" with
    // "bc". load compares the key separately before it looks at the CRC.
    auto const& table = record_crc();
    unsigned short crc = table.initial();
    crc = table.calc(crc, reinterpret_cast<unsigned char const*>(key), std::strlen(key));
    return table.calc(crc, reinterpret_cast<unsigned char const*>(value), length);
}

void build_record(char* buffer, int size, char const* key, char const* value,
                  unsigned short crc) {
    // The record is laid out at full size first, so the offsets below hold whatever the size of
    // the caller's buffer is.
    char full[element::record_size];
    std::memset(full, 0, sizeof full);
    size_t key_length = strnlen(key, max_key);
    std::memcpy(full, key, key_length);
    // Trailing blanks of the key do not survive in the key field.
    for (size_t i = key_length; i > 0 && blank(full[i - 1]); --i)
        full[i - 1] = '\0';
    full[element::key_size] = ' ';
    static char const digits[] = "0123456789abcdef";
    // Writes the highest digit first: for 0x1a2b the shifts 12, 8, 4 and 0 give '1', 'a', '2' and
    // 'b'.
    for (int i = 0; i < 4; ++i)
        full[element::crc_offset + i] = digits[(crc >> (12 - 4 * i)) & 0xF];
    full[element::value_offset - 1] = ' ';
    std::memcpy(full + element::value_offset, value, strnlen(value, max_text));

    if (size <= 0)
        return;
    std::memset(buffer, 0, static_cast<size_t>(size));
    // A larger buffer keeps zeros behind the record and a smaller one gets only its start. With
    // size 10 that is nine bytes of the record and a NUL.
    int n = size < element::record_size ? size : element::record_size;
    std::memcpy(buffer, full, static_cast<size_t>(n));
    buffer[n - 1] = '\0';
}

}  // namespace

// The letters follow the numeric order of element_state, so a change of that order must be made
// here too. Values 0 and 4 share 'u', and a value outside the table gives '?'.
char state_letter(element_state state) {
    static char const letters[] = "udvCuc";
    int i = static_cast<int>(state);
    return i >= 0 && i < 6 ? letters[i] : '?';
}

element::element() {
    std::memset(current_, 0, sizeof current_);
    std::memset(key_, 0, sizeof key_);
    std::memset(saved_, 0, sizeof saved_);
    std::memset(default_, 0, sizeof default_);
}

element::element(agent& a, char const* key, char const* default_value) : element() {
    insert(a, key, default_value);
}

element::element(agent& a, std::string const& key, std::string const& default_value)
    : element(a, key.c_str(), default_value.c_str()) {}

// The agent holds a bare pointer to the element, which must be gone before the memory is.
element::~element() {
    if (agent_)
        agent_->erase(*this);
}

// An element belongs to one agent for good: a second call returns without changing anything.
void element::insert(agent& a, char const* key, char const* default_value) {
    if (agent_)
        return;
    // Set before reset below, so that set already takes the lock of this store.
    agent_ = &a;
    state_ = element_state::unset;
    modified_ = false;
    std::memset(key_, 0, sizeof key_);
    std::memset(current_, 0, sizeof current_);
    std::memset(saved_, 0, sizeof saved_);
    std::memset(default_, 0, sizeof default_);
    copy_text(key_, key, max_key);
    copy_text(default_, default_value, max_text);
    // The saved text is empty at this point. A default such as "ver=0" therefore leaves the
    // element modified, while an empty default equals the current text and the state stays unset.
    reset();
    // Comes last because the agent sorts by key, which must be final by now. If the agent refuses,
    // agent_ stays set although lookups do not find the element; the control element lives this
    // way.
    a.insert(*this);
}

bool element::set_key(char const* key) {
    // A registered element must move within the agent's sorted set, and that can fail on a key
    // already in use. An unregistered one just takes the key.
    if (agent_)
        return agent_->rekey(*this, key);
    std::memset(key_, 0, sizeof key_);
    copy_text(key_, key, max_key);
    return true;
}

bool element::equal(char const* text) const { return std::strcmp(current_, text) == 0; }

void element::change_state(element_state now) {
    element_state old = state_;
    // Stored before the call, so transition already sees the new state in the element.
    state_ = now;
    if (old != now)
        transition(old, now);
}

// Passes through valid even when the result is defaulted, so transition can be called twice for
// one set. A text that differs from both the saved and the default one ends as valid with
// modified_ true.
void element::settle_after_set() {
    modified_ = false;
    change_state(element_state::valid);
    if (std::strcmp(current_, saved_) == 0)
        return;
    modified_ = true;
    if (std::memcmp(current_, default_, value_size) == 0)
        change_state(element_state::defaulted);
}

bool element::set(char const* text) {
    store_lock held(agent_);
    // Setting the text it already has succeeds without asking the validator and leaves state and
    // modified flag alone.
    if (std::strcmp(current_, text) == 0)
        return true;
    if (!validator(text))
        return false;
    copy_text(current_, text, max_text);
    settle_after_set();
    return true;
}

bool element::formatted_set(char const* format, ...) {
    // Formatted apart: the arguments may point into this element.
    char text[value_size];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        n = 0;
    // vsnprintf returns the length the whole text would have had, so a larger n means that it was
    // cut.
    if (n > max_text)
        n = max_text;
    text[n] = '\0';
    store_lock held(agent_);
    std::memcpy(current_, text, static_cast<size_t>(n) + 1);
    settle_after_set();
    return true;
}

void element::reset() { set(default_); }

void element::commit() {
    store_lock held(agent_);
    std::memcpy(saved_, current_, value_size);
    modified_ = false;
    change_state(element_state::committed);
}

void element::undo() {
    store_lock held(agent_);
    if (std::memcmp(current_, saved_, value_size) == 0)
        return;
    std::memcpy(current_, saved_, value_size);
    modified_ = false;
    // Going back to the saved text counts as a change of value, so the state becomes updated,
    // though nothing is left to save.
    change_state(element_state::updated);
}

// Overwrites a window of length bytes from offset and returns how many characters were copied.
// Arguments outside the field copy nothing and return 0. text must end in a NUL even if length is
// small, as the scan for its end does not stop at length.
int element::update(char const* text, int offset, int length) {
    if (offset < 0 || offset > max_text || length < 0)
        return 0;
    store_lock held(agent_);
    int room = max_text - offset;               // characters that fit from offset
    int wanted = length < room ? length : room;
    int text_length = static_cast<int>(strnlen(text, static_cast<size_t>(max_text) + 1));
    int copied = text_length < wanted ? text_length : wanted;
    std::memcpy(current_ + offset, text, static_cast<size_t>(copied));
    // The part of the window that a shorter text does not fill is zeroed. Given enough room,
    // update("ab", 4, 6) writes bytes 4 and 5 and clears bytes 6 to 9.
    int bound = length < value_size - offset ? length : value_size - offset;
    if (text_length < bound)
        std::memset(current_ + offset + copied, 0, static_cast<size_t>(bound - copied));
    current_[max_text] = '\0';
    if (std::memcmp(current_, saved_, value_size) != 0) {
        modified_ = true;
        change_state(element_state::updated);
    } else {
        change_state(element_state::valid);
    }
    return copied;
}

int element::update(std::string const& text, int offset, int length) {
    return update(text.c_str(), offset, length);
}

bool element::match(char const* text) const { return std::strcmp(text, key_) == 0; }

bool element::modified() { return modified_; }

bool element::validator(char const*) { return true; }

void element::transition(element_state, element_state) {}

// False means either another element's key, which changes nothing, or a damaged record, which sets
// the state to corrupt. In both cases the current and saved texts stay as they were.
bool element::load(char const* record, bool keep_saved, bool check_only) {
    if (!match(record))
        return false;
    char const* value = record + value_offset;
    // A value field without its NUL is a damaged record, never read past.
    auto const* end = static_cast<char const*>(std::memchr(value, '\0', value_size));
    if (record[crc_offset] == '\0' || !end) {
        change_state(element_state::corrupt);
        return false;
    }
    size_t length = static_cast<size_t>(end - value);
    unsigned stored = 0;
    for (int i = crc_offset; i < value_offset - 1; ++i) {
        int d = hex_digit(record[i]);
        if (d < 0)
            break;
        // Each digit moves the earlier ones up by four bits: "1a2b" passes through 0x1, 0x1a and
        // 0x1a2 to 0x1a2b. A byte that is no hex digit ends the number early.
        stored = (stored << 4) | static_cast<unsigned>(d);
    }
    if ((stored & 0xFFFF) != record_checksum(key_, value, length) || !validator(value)) {
        change_state(element_state::corrupt);
        return false;
    }
    // A check that passes leaves no trace, whereas a failed one has already marked the element
    // corrupt above.
    if (check_only)
        return true;
    std::memcpy(current_, value, length);
    // Clears what a longer earlier value left behind, since the comparison below covers the whole
    // field.
    std::memset(current_ + length, 0, value_size - length);
    if (!keep_saved)
        std::memcpy(saved_, current_, value_size);
    // Without keep_saved the two fields were just made equal.
    modified_ = keep_saved && std::memcmp(current_, saved_, value_size) != 0;
    change_state(modified_ ? element_state::updated : element_state::valid);
    return true;
}

bool element::unload(char* buffer, int size) {
    build_record(buffer, size, key_, saved_, calc_checksum(saved_));
    modified_ = false;
    change_state(element_state::valid);
    return true;
}

void element::record(char* buffer, int size) const {
    // Takes the current text where unload takes the saved one, and leaves state and modified flag
    // untouched.
    build_record(buffer, size, key_, current_, calc_checksum(current_));
}

unsigned short element::calc_checksum(char const* value) const {
    // The same limit as in build_record, so the CRC covers exactly the characters that are
    // written.
    return record_checksum(key_, value, strnlen(value, max_text));
}

// -1 tells an unregistered element from a store without a version, which gives 0.
int element::version() const { return agent_ ? agent_->version() : -1; }

void element::show(bool full, std::ostream& out) const {
    out << std::setw(33) << key_ << " [" << state_letter(state_)
        << (modified_ ? "*] " : " ] ") << current_ << '\n';
    if (full) {
        // The six blanks match the width of the bracketed state, as in " [v*] ", so the values
        // line up.
        out << std::setw(33) << "data" << "      " << saved_ << '\n';
        out << std::setw(33) << "default" << "      " << default_ << '\n';
    }
}

namespace {

// The separator that ends the setting whose text starts at from, or null.
// A NUL separator is never found: the text's end is not a separator.
char* separator_after(char* from, char separator) {
    return separator ? std::strchr(from, separator) : nullptr;
}

}  // namespace

// Returns the letter of one setting per call, or 0 at the end. Start with value null, then pass
// value and next back unchanged. With "a=1,b=2" and ',' the calls give 'a' with "1", 'b' with "2",
// then 0. The results point into the element's walk buffer, so a new walk on it overwrites them.
char tokenise_element(element& e, char separator, char*& value, char*& next, char last_key) {
    if (!value) {
        if (e.current_[0] == '\0')
            return 0;
        if (!e.walk_)
            e.walk_.reset(new char[element::value_size]);
        // only the text: whatever an earlier, longer value left behind its
        // end stays out of the walk
        std::size_t const length = strnlen(e.current_, element::value_size - 1);
        std::memcpy(e.walk_.get(), e.current_, length);
        std::memset(e.walk_.get() + length, 0, element::value_size - length);
        char* text = e.walk_.get();
        value = text;
        next = nullptr;
        char const letter = text[0];
        // Text that does not start with a letter and '=' ends the walk at once, but value then
        // points to the whole text.
        if (text[1] != '=')
            return 0;
        value = text + 2;
        // The setting named by last_key takes all the rest, separators included: with 'z', "z=x,y"
        // gives "x,y". next stays null, so the following call returns 0.
        if (last_key && last_key == letter)
            return letter;
        next = separator_after(value, separator);
        if (next)
            *next = '\0';
        return letter;
    }
    if (!next || !e.walk_)
        return 0;
    // next points to the NUL that replaced the separator, so the next setting's letter is one byte
    // on. A separator at the very end leaves a NUL there and ends the walk.
    char letter = next[1];
    if (letter == '\0' || next[2] != '=')
        return 0;
    value = next + 3;
    if (last_key && last_key == letter) {
        next = nullptr;
        return letter;
    }
    next = separator_after(value, separator);
    if (next)
        *next = '\0';
    return letter;
}

}  // namespace lum::configs
