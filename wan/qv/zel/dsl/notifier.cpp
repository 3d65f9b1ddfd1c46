/*
 * Records traps, event numbers and mail texts in three separate lists, each holding the newest
 * entries. One mutex covers all three, and the readers return copies, so a caller can walk a
 * result while new events arrive.
 */
#include "qv/zel/dsl/notifier.h"

namespace qv::zel::dsl {

namespace {

// The caller must hold the lock. With 64 entries the oldest, at the front, goes before the new one
// is added.
template <typename T>
void keep(std::vector<T>& list, T value) {
    if (list.size() >= recording_notifier::kept)
        list.erase(list.begin());
    list.push_back(std::move(value));
}

}  // namespace

void recording_notifier::dsl_trap(bool line_up, long sync_down, long sync_up, bool all_up) {
    std::lock_guard<std::mutex> g(lock_);
    keep(traps_, trap{{line_up ? 1 : 0, sync_down, sync_up, all_up ? 1 : 0}});
}

void recording_notifier::dsl_event(events which) {
    std::lock_guard<std::mutex> g(lock_);
    keep(dnp3_events_, static_cast<int>(which));
}

void recording_notifier::system_event(std::string& text) {
    std::lock_guard<std::mutex> g(lock_);
    keep(emails_, text);
}

std::vector<recording_notifier::trap> recording_notifier::traps() const {
    std::lock_guard<std::mutex> g(lock_);
    return traps_;
}

std::vector<int> recording_notifier::dnp3_events() const {
    std::lock_guard<std::mutex> g(lock_);
    return dnp3_events_;
}

std::vector<std::string> recording_notifier::emails() const {
    std::lock_guard<std::mutex> g(lock_);
    return emails_;
}

}  // namespace qv::zel::dsl
