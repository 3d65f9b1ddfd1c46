// A stored list of like records (port forwards, routes, static leases,
// e-mail recipients).  Each record is a store element of its own, keyed
// "<prefix>-<index>"; one more element, the count record, holds their
// number.  Pass 1 of the configuration read creates the stored number of
// records, pass 2 lets them take their values and drops the ones that
// hold no entry; every save renumbers the records 0 to count - 1.
//
// T provides:
//   T(lum::configs::agent&, int index)  declares the record's element
//   void update()                        parses the element
//   void finalise()                      writes the working values into it
//   void rekey(int index)                renames the element to a new index
//   bool valid                           whether the record holds an entry
//                                        (or specialise config_record_valid)
//   ~T()                                 unregisters the element
//
// The list's mutex guards the records: every operation below takes it
// except operator[], whose callers must hold mutex() for as long as they
// use the record (a save on another thread compacts and renumbers).
#pragma once

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/os/mutex.h"

namespace qv::zel {

template <typename T>
bool config_record_valid(T const& record) {
    return record.valid;
}

template <typename T>
class config_vector {
public:
    static constexpr int max_records = 150;
    // add()'s answer when the list already holds max_records records.
    static constexpr int no_room = -1;

    config_vector(lum::configs::agent& agent, char const* count_key, int default_count)
        : agent_(agent), count_record_(agent, count_key, "-1"), default_count_(default_count),
          count_(default_count) {}

    ~config_vector() {
        for (auto& s : records_)
            delete s.record;
    }

    config_vector(config_vector const&) = delete;
    config_vector& operator=(config_vector const&) = delete;

    // Pass 1 (false): create the stored number of records.  Pass 2 (true):
    // every record parses its element, then the empty ones go.
    void update(bool second) {
        lum::os::mutex_guard g(mutex_);
        if (!second) {
            int stored = stored_count();
            count_ = stored >= 0 ? stored : default_count_;
            while (static_cast<int>(records_.size()) < count_)
                append();
            return;
        }
        for (auto& s : records_)
            s.record->update();
        compact();
    }

    // After an import: grow to the imported count; no record is removed.
    void import() {
        lum::os::mutex_guard g(mutex_);
        int stored = stored_count();
        int wanted = stored >= 0 ? stored : default_count_;
        while (static_cast<int>(records_.size()) < wanted)
            append();
    }

    // For a save: records write their values, the empty ones go, the rest
    // are renumbered by position and the count is stored.
    void finalise() {
        lum::os::mutex_guard g(mutex_);
        for (auto& s : records_)
            s.record->finalise();
        compact();
        renumber();
        count_record_.formatted_set("%d", static_cast<int>(records_.size()));
    }

    // The index of a record ready to be filled: a new one, or the last one
    // when it holds no entry yet; no_room when the list is full.
    int add() {
        lum::os::mutex_guard g(mutex_);
        int size = static_cast<int>(records_.size());
        if (size >= max_records)
            return no_room;
        if (size == 0 || config_record_valid(*records_.back().record))
            append();
        return static_cast<int>(records_.size()) - 1;
    }

    // Moves the record at `from` to `to` (-1: the last position) after
    // dropping the empty records; answers its position afterwards, or
    // `from` / `to` unchanged when that one lies outside the list.
    int move(int from, int to) {
        lum::os::mutex_guard g(mutex_);
        compact();
        int size = static_cast<int>(records_.size());
        if (from < 0 || from >= size)
            return from;
        if (to == -1)
            to = size - 1;
        if (to < 0 || to >= size)
            return to;
        if (from < to)
            std::rotate(records_.begin() + from, records_.begin() + from + 1,
                        records_.begin() + to + 1);
        else if (from > to)
            std::rotate(records_.begin() + to, records_.begin() + from,
                        records_.begin() + from + 1);
        return to;
    }

    // The number of records that hold an entry.
    int valid() {
        lum::os::mutex_guard g(mutex_);
        return static_cast<int>(std::count_if(records_.begin(), records_.end(), [](slot const& s) {
            return config_record_valid(*s.record);
        }));
    }

    int size() {
        lum::os::mutex_guard g(mutex_);
        return static_cast<int>(records_.size());
    }

    // The record at position i, none outside the list.  Takes no lock:
    // hold mutex() while using it.
    T* operator[](int i) {
        if (i < 0 || i >= static_cast<int>(records_.size()))
            return nullptr;
        return records_[static_cast<std::size_t>(i)].record;
    }

    // Deletes the records that hold no entry; the others keep their order.
    void compact() {
        lum::os::mutex_guard g(mutex_);
        auto end = std::remove_if(records_.begin(), records_.end(), [](slot& s) {
            if (config_record_valid(*s.record))
                return false;
            delete s.record;
            return true;
        });
        records_.erase(end, records_.end());
    }

    lum::os::mutex& mutex() { return mutex_; }

private:
    struct slot {
        T* record;
        int index;   // the index in the record's key
    };

    // The stored count, -1 for none; not a number reads as 0.
    int stored_count() {
        int n = std::atoi(count_record_.peek());
        return std::min(n, max_records);
    }

    // A record under an index no other record's key holds: after edits
    // the keys need not be 0 to size - 1, and a key already held would
    // leave the new record out of the store.
    void append() {
        int index = 0;
        while (std::any_of(records_.begin(), records_.end(),
                           [index](slot const& s) { return s.index == index; }))
            ++index;
        records_.push_back({new T(agent_, index), index});
    }

    // Keys become the positions.  Records whose key must change first move
    // to keys above every one in use, so no rename meets a key that
    // another record still holds.
    void renumber() {
        int spare = 0;
        for (auto const& s : records_)
            spare = std::max(spare, s.index + 1);
        spare = std::max(spare, static_cast<int>(records_.size()));
        for (auto& s : records_)
            if (s.index != &s - records_.data()) {
                s.record->rekey(spare);
                s.index = spare++;
            }
        for (std::size_t i = 0; i < records_.size(); ++i)
            if (records_[i].index != static_cast<int>(i)) {
                records_[i].record->rekey(static_cast<int>(i));
                records_[i].index = static_cast<int>(i);
            }
    }

    lum::configs::agent& agent_;
    lum::configs::element count_record_;
    lum::os::mutex mutex_;
    int default_count_;
    int count_;   // records created by pass 1
    std::vector<slot> records_;
};

}  // namespace qv::zel
