// Preallocated byte buffers in size buckets, the handles that hold one
// buffer each, and the queues that pass buffers between threads.  Buffers
// move between owners by relinking; nothing is allocated after a pool is
// initialised.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "lum/list/list.h"
#include "lum/os/mutex.h"
#include "lum/os/signaler.h"
#include "lum/where_what_error.h"

namespace lum::buffers {

class error : public where_what_error {
public:
    using where_what_error::where_what_error;
};

// One bucket: buffer size in bytes and number of buffers.  A table ends
// with an entry whose size is -1; sizes ascend.
struct pool_setup {
    int size;
    int count;
};

class pool;
class handle;
class queue;

// Internal to the library: one buffer, always in exactly one place (its
// bucket's free list, one handle or one queue).
struct buffer : list::node {
    int capacity = 0;          // bytes
    int fill = 0;              // valid bytes, 0 to capacity
    int user_a = 0, user_b = 0;
    unsigned char* data = nullptr;
    unsigned long flags = 0;   // the users' own marks
    int references = 0;        // 1 while held or queued, 0 while free
    list::list<buffer>* home = nullptr;
};

class pool {
public:
    explicit pool(char const* name);
    pool(char const* name, pool_setup const* table);
    ~pool();
    pool(pool const&) = delete;
    pool& operator=(pool const&) = delete;

    // Builds the buckets; ignored when the pool has them already.
    void initialise(pool_setup const* table);
    int choose_bucket(int size) const;
    // The smallest free buffer of at least size bytes; with allow_smaller
    // the largest smaller one when none is; null when none.  Without
    // allow_smaller a size above largest_buffer() is refused.
    buffer* request(int size, bool allow_smaller);
    int largest_buffer() const;
    void print_stats(std::ostream& out);

private:
    friend class handle;
    friend class queue;
    static void release_locked(buffer& b);
    buffer* request_locked(int size, bool allow_smaller);

    std::string name_;
    std::unique_ptr<pool_setup[]> setup_;
    int buckets_ = 0;
    std::unique_ptr<std::unique_ptr<buffer[]>[]> buffers_;
    std::unique_ptr<std::unique_ptr<unsigned char[]>[]> data_;
    std::unique_ptr<list::list<buffer>[]> free_;
    list::list<handle> handles_;
    list::list<queue> queues_;
};

// Holds at most one buffer.  Move-only: a buffer has one owner.
class handle : public list::node {
public:
    explicit handle(pool& p);
    ~handle();
    handle(handle const&) = delete;
    handle& operator=(handle const&) = delete;
    // Takes the other's buffer over; the other is left empty.
    handle(handle&& other) noexcept;
    handle& operator=(handle&& other) noexcept;

    void release();
    // Nothing changes when a buffer is held already or none is free.
    void request(int size, bool allow_smaller);
    // Before the next read into this handle: a buffer it holds that came
    // back emptied (its bytes were written whole on their way) is kept
    // and made as a fresh one is (fill, user pair and flags cleared); one
    // still holding bytes is released.  True when it holds one afterwards,
    // which spares a loop the pool's lock for every read.
    bool reuse_emptied();
    // Holds exactly these bytes afterwards; throws when no buffer of len
    // bytes can be had.
    void copy(unsigned char const* data, int len);
    void copy(char const* data, int len);
    // Copies the source's bytes, fill, user pair and flags; an empty
    // source empties this handle.
    void copy(handle& source);

    bool empty() const { return buffer_ == nullptr; }
    int get_data_size() const;
    int get_data_fill() const;
    void set_data_fill(int n);
    unsigned long get_flags() const;
    void set_flags(unsigned long flags) const;
    void get_user(int& a, int& b) const;
    void set_user(int a, int b) const;
    // Address of data byte i; debug builds check 0 <= i < size.
    unsigned char* operator[](int i);

private:
    friend class queue;
    friend class pool;
    void copy_bytes(unsigned char const* data, int len, char const* where);
    buffer& held(char const* where) const;

    pool* pool_;
    buffer* buffer_ = nullptr;
};

// First-in, first-out line of buffers between producers and a consumer.
class queue : public list::node {
public:
    enum signals : int { data_available = 4, interrupted = 2, timed_out = 3 };

    explicit queue(pool& p);
    ~queue();
    queue(queue const&) = delete;
    queue& operator=(queue const&) = delete;

    // Move the handle's buffer into the queue; an empty handle is ignored.
    void push_front(handle& h);
    void push_back(handle& h);
    // Appends h's bytes to the last queued buffer while there is room
    // (whole_only: only when all of them fit); the rest is queued on.
    void packed_push_back(handle& h, bool whole_only);
    // Release h, then move the first (last) buffer into it.
    bool try_pop_front(handle& h);
    bool try_pop_back(handle& h);
    // As above, waiting up to timeout_us (0: no limit); false on time-out
    // or interruption.
    bool pop_front(handle& h, unsigned long timeout_us);
    bool pop_back(handle& h, unsigned long timeout_us);
    // Moves all of other's buffers, in order, to this queue's back.
    void append(queue& other);
    // Releases every buffer, then interrupts.
    void release_all();
    void interrupt();
    void reset();
    // Releases the buffers of user (a, b) whose flags share a bit with
    // match_flags; answers how many of those share one with count_flags.
    int find_and_release_user(int a, int b, unsigned long match_flags, unsigned long count_flags);
    long size_in_bytes();
    std::size_t size();
    void print_stats(std::ostream& out);

private:
    friend class pool;
    void push(handle& h, bool front);
    bool pop(handle& h, bool front, bool wait, unsigned long timeout_us);
    void release_all_locked();

    pool* pool_;
    os::signaler signaler_;
    os::mutex writer_;
    os::mutex reader_;
    list::list<buffer> buffers_;
};

}  // namespace lum::buffers
