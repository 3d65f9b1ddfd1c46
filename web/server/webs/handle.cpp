// Handle tables: growable arrays of pointers addressed by index.  Two
// hidden words before the first slot hold the capacity and the number of
// used slots.
#include <cstring>

#include "webs/emf.h"

namespace {

constexpr int H_INCR = 16;     // slots added at each growth
constexpr int H_LEN = 0;       // hidden word: capacity
constexpr int H_USED = 1;      // hidden word: used slots
constexpr int H_OFFSET = 2;    // hidden words before the first slot

// Steps back from the first slot to the start of the allocation, so the result is also the pointer
// that brealloc and bfree need.
intptr_t* hidden(void** table) { return reinterpret_cast<intptr_t*>(table - H_OFFSET); }

}  // namespace

// Reserves a slot and returns its index, or -1 when memory runs out. The slot itself stays null:
// the caller must store a pointer in it before the next hAlloc, or the search finds the same index
// again.
int hAlloc(void*** table) {
    void** slots = *table;
    if (!slots) {
        auto** fresh = static_cast<void**>(balloc(static_cast<int>(sizeof(void*)) * (H_INCR + H_OFFSET)));
        if (!fresh)
            return -1;
        std::memset(fresh, 0, sizeof(void*) * (H_INCR + H_OFFSET));
        slots = fresh + H_OFFSET;
        hidden(slots)[H_LEN] = H_INCR;
        *table = slots;
    }
    intptr_t* h = hidden(slots);
    int len = static_cast<int>(h[H_LEN]);
    int index = len;
    // With 16 slots and 15 used, the first null slot is taken; with all 16 used, index stays 16
    // and the table grows to 32.
    if (h[H_USED] < len) {
        for (index = 0; index < len && slots[index]; ++index) {
        }
    }
    if (index >= len) {
        int grown = len + H_INCR;
        auto** base = static_cast<void**>(
            brealloc(h, static_cast<int>(sizeof(void*)) * (grown + H_OFFSET)));
        if (!base)
            return -1;
        // The block may have moved, so slots and hidden words are worked out again from the new
        // base, and only the added slots are cleared.
        slots = base + H_OFFSET;
        std::memset(slots + len, 0, sizeof(void*) * H_INCR);
        h = hidden(slots);
        h[H_LEN] = grown;
        *table = slots;
        index = len;
    }
    ++h[H_USED];
    return index;
}

// Empties the slot, without freeing what it pointed to, and returns one past the highest slot in
// use: with 0 and 3 used, freeing 3 gives 1. When the used count reaches zero the table itself is
// freed and *table becomes null.
int hFree(void*** table, int index) {
    void** slots = *table;
    if (!slots)
        return 0;
    intptr_t* h = hidden(slots);
    int len = static_cast<int>(h[H_LEN]);
    if (index >= 0 && index < len && slots[index]) {
        slots[index] = nullptr;
        --h[H_USED];
    }
    if (h[H_USED] <= 0) {
        bfree(h);
        *table = nullptr;
        return 0;
    }
    int max = len;
    while (max > 0 && !slots[max - 1])
        --max;
    return max;
}

// Adds a zeroed entry of size bytes and raises *max if the index lies beyond it. With size 0 the
// slot is left null for the caller to fill.
int hAllocEntry(void*** table, int* max, int size) {
    int index = hAlloc(table);
    if (index < 0)
        return -1;
    if (size > 0) {
        void* entry = balloc(size);
        if (!entry) {
            hFree(table, index);
            return -1;
        }
        std::memset(entry, 0, static_cast<size_t>(size));
        (*table)[index] = entry;
    }
    if (index >= *max)
        *max = index + 1;
    return index;
}
