/*
 * Holds one mail recipient and moves it between its fields and a store record whose key is built
 * from the index. update resets the fields before it parses, finalise writes them out, and rekey
 * changes the key alone.
 */
#include "qv/zel/email/distribution_entry.h"

#include "qv/zel/settings.h"

namespace qv::zel::email {

namespace {

std::string key(int index) { return "email-addr-" + std::to_string(index); }

}  // namespace

distribution_entry::distribution_entry(lum::configs::agent& agent, int index)
    : record_(agent, key(index), std::string()) {}

// The list drops records that are not valid, so after the address is cleared and this is called,
// the next save removes the entry.
bool distribution_entry::validate() {
    valid = !address.empty();
    return !valid;
}

void distribution_entry::rekey(int index) { record_.set_key(key(index).c_str()); }

void distribution_entry::update() {
    // what the record lacks goes back to its default
    label.clear();
    address.clear();
    enabled = true;
    valid = false;
    settings::each(record_, [this](char letter, char const* v) {
        switch (letter) {
        case 'l': label = v; break;
        case 'a': address = v; break;
        case 'e': enabled = settings::number(v) != 0; break;
        case 'v': valid = settings::number(v) != 0; break;
        default: break;
        }
    });
}

void distribution_entry::finalise() {
    record_.formatted_set("l=%s;a=%s;e=%d;v=%d", label.c_str(), address.c_str(), enabled ? 1 : 0,
                          valid ? 1 : 0);
}

}  // namespace qv::zel::email
