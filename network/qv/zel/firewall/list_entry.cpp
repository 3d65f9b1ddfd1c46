/*
 * Carries the state shared by the list entries to and from their record; derived classes call
 * read() and write() around their own keys.
 */
#include "qv/zel/firewall/list_entry.h"

namespace qv::zel::firewall {

list_entry::list_entry(lum::configs::agent& agent, char const* prefix, int index)
    : record(agent, prefix + std::to_string(index), std::string()), prefix_(prefix) {}

list_entry::~list_entry() = default;

std::vector<setting> list_entry::read() {
    // A key that is absent leaves its flag unchanged.
    auto settings = read_settings(record.peek());
    for (auto const& s : settings) {
        if (s.key == 'o')
            valid = read_flag(s.value);
        else if (s.key == 'z')
            enabled = read_flag(s.value);
    }
    match.update(settings);
    return settings;
}

void list_entry::write(std::string const& own) {
    // Own part first: match.finalise() then works on the record already holding it.
    record.set(own.c_str());
    match.finalise(record);
}

void list_entry::rename(int index) { record.set_key((prefix_ + std::to_string(index)).c_str()); }

}  // namespace qv::zel::firewall
