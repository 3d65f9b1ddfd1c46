// One keyed setting of the configuration store, and its 236-byte record.
//
// An element holds its current value, the value last read from or written
// to the store (the saved value) and its default, each a text of at most
// 196 characters in a fixed 197-byte field.  It registers with an agent,
// which writes and reads whole generations of records.
//
// Record layout: key (33 bytes, NUL-filled), space, CRC-16 of key and value
// as four lower-case hex digits, space, value (197 bytes, NUL-filled; the
// last byte of a record is always NUL).
#pragma once

#include <ostream>
#include <memory>
#include <string>

namespace lum::configs {

class agent;

enum class element_state : int {
    unset = 0,      // no value set yet (or an empty default)
    defaulted = 1,  // current equals the default and differs from the saved value
    valid = 2,      // set, written, or loaded equal to the saved value
    corrupt = 3,    // the last record offered for this key failed its checks
    updated = 4,    // replaced by a value that differs from the saved one, or undone
    committed = 5,  // the current value was made the saved value
};

// The letter show() prints for a state: "udvCuc", "?" for anything else.
char state_letter(element_state state);

class element {
public:
    static constexpr int key_size = 33;      // 32 characters and a NUL
    static constexpr int value_size = 197;   // 196 characters and a NUL
    static constexpr int record_size = 236;
    static constexpr int crc_offset = 34;
    static constexpr int value_offset = 39;

    // Unregistered; key and values are empty until insert().
    element();
    element(agent& a, char const* key, char const* default_value);
    element(agent& a, std::string const& key, std::string const& default_value);
    // Leaves its agent when registered.
    virtual ~element();
    // The agent holds elements by address.
    element(element const&) = delete;
    element& operator=(element const&) = delete;

    virtual bool load(char const* record, bool keep_saved, bool check_only);
    virtual bool unload(char* buffer, int size);
    virtual bool match(char const* text) const;
    virtual bool modified();
    virtual bool validator(char const* value);
    virtual void transition(element_state old_state, element_state new_state);

    // Registers with `a` under `key`; nothing when already registered.
    void insert(agent& a, char const* key, char const* default_value);
    // Renames the element (at most 32 characters).  A registered element
    // moves to its new place in the agent's set; when another element
    // already holds the new key nothing changes and the answer is false.
    bool set_key(char const* key);

    char* get() { return current_; }
    char const* peek() const { return current_; }
    char const* key() const { return key_; }
    char const* saved() const { return saved_; }
    char const* default_value() const { return default_; }
    element_state state() const { return state_; }
    agent* owner() const { return agent_; }

    bool equal(char const* text) const;
    // The changes of the value below hold the agent's lock (agent::mutex)
    // once the element is registered: none lands in the middle of a save
    // or an import.
    // False when the validator refuses; longer texts are cut to 196 characters.
    bool set(char const* text);
    bool formatted_set(char const* format, ...) __attribute__((format(printf, 2, 3)));
    void reset();
    void commit();
    void undo();
    int update(char const* text, int offset, int length);
    int update(std::string const& text, int offset, int length);

    // The record of the current value, as the next save will write it;
    // the element does not change.
    void record(char* buffer, int size) const;

    unsigned short calc_checksum(char const* value) const;
    unsigned short get_checksum() const { return calc_checksum(saved_); }
    // The version of the agent's store, -1 when unregistered.
    int version() const;
    void show(bool full, std::ostream& out) const;

private:
    friend class agent;
    friend char tokenise_element(element&, char, char*&, char*&, char);

    void change_state(element_state now);
    void settle_after_set();

    bool modified_ = false;
    char current_[value_size];
    char key_[key_size];
    char saved_[value_size];
    char default_[value_size];
    element_state state_ = element_state::unset;
    agent* agent_ = nullptr;
    // A setting-list walk works on this copy of the current value, so the
    // value itself is never cut up; made on the first walk.
    std::unique_ptr<char[]> walk_;
};

// Predicate: does an element accept this key?
struct element_eq_key {
    explicit element_eq_key(char const* key) : key(key) {}
    bool operator()(element const* e) const { return e->match(key); }
    char const* key;
};

// Walks the setting list in `e`'s current value ("l=5;m=x;p=a;b"): answers
// the letter of the next setting, or 0 at the end.  Set `value` to null
// before the first call; on a non-zero answer `value` points at the
// setting's text, terminated where its separator was.  With `last_key`
// non-zero, the setting of that letter runs to the end of the list,
// separators included.  The walk reads a private copy: the element's value
// and state stay as they are, however early the caller stops, and the
// texts stay readable until the next walk of the same element.  Only the
// value's text is read, whatever the separator: a setting's own letter
// and "=" are never taken for its end, and a NUL separator finds none.
char tokenise_element(element& e, char separator, char*& value, char*& next,
                      char last_key = 0);

}  // namespace lum::configs
