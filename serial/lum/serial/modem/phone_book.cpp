/*
 * Keeps phone-book entries, each in a record of its own, and finds a destination by number.
 * Finalise writes the entries, moves the valid ones to the front and renames records until keys
 * match positions again. An index can therefore mean another entry afterwards, while pointers to
 * entries stay good.
 */
#include "lum/serial/modem/phone_book.h"

#include <algorithm>

#include "lum/serial/record_values.h"

namespace lum::serial::modem {

std::string phone_book_entry::key_for(std::string const& book_name, int index) {
    return book_name + "-pb-" + std::to_string(index);
}

phone_book_entry::phone_book_entry(configs::agent& agent, std::string const& book_name, int index)
    : record(agent, key_for(book_name, index), "") {}

void phone_book_entry::update() {
    // Emptied first, so a key missing from the record leaves no old value behind.
    number.clear();
    destination = tcpip::FQDNAddress();
    valid = false;
    for_each_setting(record, [&](char key, char const* value) {
        switch (key) {
        case 'd': number = value; break;
        case 'c': destination.SetHost(value); break;
        case 'p': destination.SetPort(static_cast<unsigned short>(record_int(value))); break;
        case 'v': valid = record_int(value) != 0; break;
        default: break;
        }
    });
}

void phone_book_entry::finalise() {
    record.formatted_set("d=%s;c=%s;p=%d;v=%d", number.c_str(), destination.GetHost().c_str(),
                         destination.GetPort(), valid ? 1 : 0);
}

bool phone_book_entry::rekey(char const* name, int index) {
    return record.set_key(key_for(name, index).c_str());
}

void phone_book_entry::validate() {
    valid = !number.empty() && destination.ValidHostPort();
}

phone_book::phone_book(configs::agent& agent, std::string const& name, int count) {
    for (int i = 0; i < count; ++i)
        entries_.push_back(std::make_unique<phone_book_entry>(agent, name, i));
}

void phone_book::update() {
    for (auto& e : entries_)
        e->update();
}

bool phone_book::lookup(char const* number, tcpip::FQDNAddress& destination) const {
    if (!number)
        return false;
    for (auto const& e : entries_) {
        // The number must match exactly; of duplicates, the first valid entry wins.
        if (e->valid && e->number == number) {
            destination = e->destination;
            return true;
        }
    }
    return false;
}

phone_book_entry* phone_book::get_entry(int index) {
    return index >= 0 && index < size() ? entries_[static_cast<std::size_t>(index)].get() : nullptr;
}

// Counts up to the first entry that is not valid: valid, valid, not valid, valid gives 2, and 3
// once finalise has closed the gap.
int phone_book::valid_entries() const {
    int n = 0;
    while (n < size() && entries_[static_cast<std::size_t>(n)]->valid)
        ++n;
    return n;
}

void phone_book::finalise(char const* name) {
    for (auto& e : entries_)
        e->finalise();
    // Stable, so valid entries keep their order: A, empty, C becomes A, C, empty.
    std::stable_partition(entries_.begin(), entries_.end(),
                          [](std::unique_ptr<phone_book_entry> const& e) { return e->valid; });
    // through keys of their own first: a key still held by another entry
    // cannot be taken
    std::string const moving = std::string(name) + "-pt";
    std::vector<std::size_t> moved;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        // In that example positions 1 and 2 hold keys -pb-2 and -pb-1. Both first move to -pt-pb-1
        // and -pt-pb-2, which frees the final keys for the second loop; position 0 is not touched.
        if (phone_book_entry::key_for(name, static_cast<int>(i)) != entries_[i]->record.key()) {
            entries_[i]->rekey(moving.c_str(), static_cast<int>(i));
            moved.push_back(i);
        }
    }
    for (std::size_t i : moved)
        entries_[i]->rekey(name, static_cast<int>(i));
}

}  // namespace lum::serial::modem
