/*
 * Hands out preallocated byte buffers and carries them between threads. A handle takes a buffer
 * from a bucket's free list, a queue's push takes it over, a pop gives it to another handle, and
 * release_locked returns it to its bucket. Passing it on leaves its reference count alone. The
 * _locked functions expect their caller to hold an os::interrupts_guard; signals to waiting
 * readers are sent after it is dropped. A pool lists its handles and queues so that its destructor
 * can detach those that outlive it.
 */
#include "lum/buffers/buffers.h"

#include <cstring>

#include "lum/address_sanitizer.h"

namespace lum::buffers {
namespace {

// Under the address sanitizer every buffer of a bucket is followed by a
// poisoned gap, so an overrun into the next buffer is reported.
#ifdef LUM_ASAN
constexpr std::size_t gap_bytes = 32;
#else
constexpr std::size_t gap_bytes = 0;
#endif
constexpr std::size_t granule = 8;   // the sanitizer's shadow unit

// With a gap, the size is rounded up to a whole granule and the gap added: 100 bytes give 104 + 32
// = 136. Without one, buffers lie back to back.
std::size_t stride_of(int size) {
    if (gap_bytes == 0)
        return static_cast<std::size_t>(size);
    return (static_cast<std::size_t>(size) + granule - 1) / granule * granule + gap_bytes;
}

}  // namespace

// ---- pool

pool::pool(char const* name) : name_(name ? name : "") {}

pool::pool(char const* name, pool_setup const* table) : pool(name) { initialise(table); }

pool::~pool() {
    for (int i = 0; i < buckets_; ++i) {
        int const count = setup_[i].count > 0 ? setup_[i].count : 0;
        int const size = setup_[i].size > 0 ? setup_[i].size : 0;
        LUM_UNPOISON(data_[i].get(), static_cast<std::size_t>(count) * stride_of(size));
    }
    // Held and queued buffers go back now, while the free lists still exist; the members are
    // destroyed after this body.
    os::interrupts_guard g;
    while (handle* h = handles_.pop_front_locked()) {
        if (h->buffer_)
            release_locked(*h->buffer_);
        h->buffer_ = nullptr;
        h->pool_ = nullptr;   // a late destructor then leaves the pool alone
    }
    while (queue* q = queues_.pop_front_locked()) {
        q->release_all_locked();
        q->pool_ = nullptr;
    }
}

// Every buffer keeps a home pointer into free_, so the arrays must not be replaced later; a second
// call returns at once. A null table leaves the pool without buckets. Negative counts, and sizes
// below -1, are taken as 0.
void pool::initialise(pool_setup const* table) {
    if (buckets_ > 0 || !table)
        return;
    int n = 0;
    while (table[n].size != -1)
        ++n;
    setup_.reset(new pool_setup[n]);
    buffers_.reset(new std::unique_ptr<buffer[]>[n]);
    data_.reset(new std::unique_ptr<unsigned char[]>[n]);
    free_.reset(new list::list<buffer>[n]);
    for (int i = 0; i < n; ++i) {
        setup_[i] = table[i];
        int const count = table[i].count > 0 ? table[i].count : 0;
        int const size = table[i].size > 0 ? table[i].size : 0;
        std::size_t const stride = stride_of(size);
        buffers_[i].reset(new buffer[count]);
        data_[i].reset(new unsigned char[static_cast<std::size_t>(count) * stride]);
        for (int k = 0; k < count; ++k) {
            buffer& b = buffers_[i][k];
            b.capacity = size;
            b.data = data_[i].get() + static_cast<std::size_t>(k) * stride;
            LUM_POISON(b.data + size, stride - static_cast<std::size_t>(size));
            b.home = &free_[i];
            free_[i].push_back(b);
        }
    }
    // Set last: if an allocation above throws, the pool still counts as having no buckets.
    buckets_ = n;
}

// With sizes 64, 256 and 1024, a request for 100 gives bucket 1. One for 2000 gives 2, the last,
// though it is too small; request_locked refuses that case unless smaller buffers are allowed.
int pool::choose_bucket(int size) const {
    if (buckets_ == 0 || size <= setup_[0].size)
        return 0;
    for (int i = 1; i < buckets_; ++i)
        if (setup_[i].size >= size && setup_[i - 1].size < size)
            return i;
    return buckets_ - 1;
}

int pool::largest_buffer() const { return buckets_ > 0 ? setup_[buckets_ - 1].size : 0; }

buffer* pool::request(int size, bool allow_smaller) {
    os::interrupts_guard g;
    return request_locked(size, allow_smaller);
}

buffer* pool::request_locked(int size, bool allow_smaller) {
    if (buckets_ == 0 || (!allow_smaller && size > largest_buffer()))
        return nullptr;
    int const b = choose_bucket(size);
    // An exhausted bucket passes the request to the larger ones first. references stays 0 here;
    // handle::request raises it.
    for (int i = b; i < buckets_; ++i)
        if (buffer* got = free_[i].pop_front_locked())
            return got;
    if (allow_smaller)
        for (int i = b - 1; i >= 0; --i)
            if (buffer* got = free_[i].pop_front_locked())
                return got;
    return nullptr;
}

// A count already at 0 is left alone, so a free buffer is not linked twice. The buffer goes to its
// own bucket even when it served a smaller request, and to the back, so the one free the longest
// is handed out first.
void pool::release_locked(buffer& b) {
    if (b.references > 0 && --b.references == 0)
        b.home->push_back_locked(b);
}

void pool::print_stats(std::ostream& out) {
    for (int i = 0; i < buckets_; ++i) {
        unsigned long requests, releases;
        std::size_t free_count;
        {
            os::interrupts_guard g;
            requests = free_[i].removes();
            // The initial fill pushed every buffer once; the rest came back.
            releases = free_[i].pushes() - static_cast<unsigned long>(setup_[i].count);
            free_count = free_[i].count();
        }
        out << "buffers pool: " << name_ << ": pool " << i << ": size " << setup_[i].size << ": "
            << free_count << " / " << setup_[i].count << " requests: " << requests
            << " releases: " << releases << '\n';
    }
}

// ---- handle

handle::handle(pool& p) : pool_(&p) { p.handles_.push_back(*this); }

handle::~handle() {
    os::interrupts_guard g;
    if (buffer_)
        pool::release_locked(*buffer_);
    buffer_ = nullptr;
    if (pool_)
        pool_->handles_.remove_locked(*this);
}

// The emptied source stays on the pool's list until its own destructor runs.
handle::handle(handle&& other) noexcept : pool_(other.pool_) {
    os::interrupts_guard g;
    buffer_ = other.buffer_;
    other.buffer_ = nullptr;
    if (pool_)
        pool_->handles_.push_back_locked(*this);
}

// pool_ stays as it is: the handle remains on its own pool's list, and a buffer from another pool
// finds its way back through home.
handle& handle::operator=(handle&& other) noexcept {
    if (&other == this)
        return *this;
    os::interrupts_guard g;
    if (buffer_)
        pool::release_locked(*buffer_);
    buffer_ = other.buffer_;
    other.buffer_ = nullptr;
    return *this;
}

void handle::release() {
    if (!buffer_)
        return;   // only this handle's owner changes buffer_
    os::interrupts_guard g;
    if (buffer_)
        pool::release_locked(*buffer_);
    buffer_ = nullptr;
}

bool handle::reuse_emptied() {
    if (!buffer_)
        return false;
    // only this handle's owner changes buffer_ and the buffer it holds
    if (buffer_->fill != 0) {
        release();
        return false;
    }
    buffer_->user_a = buffer_->user_b = 0;
    buffer_->flags = 0;
    return true;
}

void handle::request(int size, bool allow_smaller) {
    os::interrupts_guard g;
    if (buffer_ || !pool_)
        return;
    buffer* b = pool_->request_locked(size, allow_smaller);
    if (!b)
        return;
    // release_locked leaves the last user's marks in place, so they are cleared here; the data
    // bytes are not.
    b->fill = 0;
    b->user_a = b->user_b = 0;
    b->flags = 0;
    ++b->references;
    buffer_ = b;
}

// A held buffer that is large enough is kept, along with its user pair and flags. One that is too
// small must go first, because request does nothing while a buffer is held; if no other can be
// had, the handle is empty when the error is thrown. A len of 0 still needs a buffer.
void handle::copy_bytes(unsigned char const* data, int len, char const* where) {
    if (len < 0)
        throw error(where, "negative length");
    {
        os::interrupts_guard g;
        if (buffer_ && buffer_->capacity < len) {
            pool::release_locked(*buffer_);
            buffer_ = nullptr;
        }
    }
    request(len, false);
    if (!buffer_)
        throw error(where, "buffer request failed");
    // memmove, because data may lie inside the held buffer.
    if (len > 0)
        std::memmove(buffer_->data, data, static_cast<std::size_t>(len));
    buffer_->fill = len;
}

void handle::copy(unsigned char const* data, int len) { copy_bytes(data, len, "handle(copy(data))"); }

void handle::copy(char const* data, int len) {
    copy_bytes(reinterpret_cast<unsigned char const*>(data), len, "handle(copy(data))");
}

void handle::copy(handle& source) {
    if (&source == this)
        return;
    if (!source.buffer_) {
        release();
        return;
    }
    // The size asked for is the source's fill, not its capacity: 40 bytes from a 1024-byte buffer
    // can go into a 64-byte one.
    buffer const& s = *source.buffer_;
    copy_bytes(s.data, s.fill, "handle(copy)");
    buffer_->user_a = s.user_a;
    buffer_->user_b = s.user_b;
    buffer_->flags = s.flags;
}

// The reference is not const, which lets set_flags and set_user, themselves const, change the
// buffer.
buffer& handle::held(char const* where) const {
    if (!buffer_)
        throw error(where, "no buffer assigned");
    return *buffer_;
}

int handle::get_data_size() const { return held("handle(get_data_size)").capacity; }

int handle::get_data_fill() const { return held("handle(get_data_fill)").fill; }

void handle::set_data_fill(int n) {
    buffer& b = held("handle(set_data_fill)");
    b.fill = n < b.capacity ? (n < 0 ? 0 : n) : b.capacity;
}

unsigned long handle::get_flags() const { return held("handle(get_flags)").flags; }

void handle::set_flags(unsigned long flags) const { held("handle(set_flags)").flags = flags; }

void handle::get_user(int& a, int& b) const {
    buffer const& buf = held("handle(get_user)");
    a = buf.user_a;
    b = buf.user_b;
}

void handle::set_user(int a, int b) const {
    buffer& buf = held("handle(set_user)");
    buf.user_a = a;
    buf.user_b = b;
}

// The limit is capacity, not fill, so a caller can write bytes first and record them with
// set_data_fill afterwards.
unsigned char* handle::operator[](int i) {
    buffer& b = held("handle([])");
#ifndef NDEBUG
    if (i < 0 || i >= b.capacity)
        throw error("handle([])", "index out of range");
#endif
    return b.data + i;
}

// ---- queue

queue::queue(pool& p) : pool_(&p), signaler_(true, false) { p.queues_.push_back(*this); }

queue::~queue() {
    release_all();
    os::interrupts_guard g;
    if (pool_)
        pool_->queues_.remove_locked(*this);
}

// Only a push that finds the queue empty signals; a waiting pop looks at the list before it waits,
// so later buffers need no signal.
void queue::push(handle& h, bool front) {
    os::mutex_guard w(writer_);
    bool was_empty;
    {
        os::interrupts_guard g;
        if (!h.buffer_)
            return;
        was_empty = buffers_.count() == 0;
        if (front)
            buffers_.push_front_locked(*h.buffer_);
        else
            buffers_.push_back_locked(*h.buffer_);
        h.buffer_ = nullptr;
    }
    if (was_empty)
        signaler_.send(data_available);
}

void queue::push_front(handle& h) { push(h, true); }

void queue::push_back(handle& h) { push(h, false); }

// With 30 bytes of room in the last buffer and 50 in h, 30 are appended, the other 20 move to the
// start of h's buffer, and that is queued. With whole_only it is queued untouched. Appended bytes
// come under the last buffer's user pair and flags, not those of h.
void queue::packed_push_back(handle& h, bool whole_only) {
    os::mutex_guard w(writer_);
    bool alone;
    {
        // The last buffer is filled in place, so no reader ever sees the
        // queue without it.
        os::interrupts_guard g;
        if (!h.buffer_)
            return;
        buffer* last = buffers_.tail();
        if (!last) {
            buffers_.push_back_locked(*h.buffer_);
            h.buffer_ = nullptr;
            alone = true;
        } else {
            alone = buffers_.count() == 1;
            buffer& b = *h.buffer_;
            int const n = b.fill;
            int const room = last->capacity - last->fill;
            if (!whole_only || n <= room) {
                int const moved = n < room ? n : room;
                std::memcpy(last->data + last->fill, b.data, static_cast<std::size_t>(moved));
                last->fill += moved;
                if (moved < n) {
                    std::memmove(b.data, b.data + moved, static_cast<std::size_t>(n - moved));
                    b.fill = n - moved;
                    buffers_.push_back_locked(b);
                } else {
                    pool::release_locked(b);
                }
            } else {
                buffers_.push_back_locked(b);
            }
            h.buffer_ = nullptr;
        }
    }
    // Sent when the queue held no buffer or just one before the call.
    if (alone)
        signaler_.send(data_available);
}

// h loses its old buffer even when the answer is false. A waiting call holds reader_ throughout,
// so such readers are served one at a time; timeout_us does not cover the time spent getting
// reader_.
bool queue::pop(handle& h, bool front, bool wait, unsigned long timeout_us) {
    h.release();
    if (!wait) {
        os::interrupts_guard g;
        buffer* b = front ? buffers_.pop_front_locked() : buffers_.pop_back_locked();
        h.buffer_ = b;
        return b != nullptr;
    }
    os::mutex_guard r(reader_);
    for (;;) {
        {
            os::interrupts_guard g;
            // Consumes a signal left by a push whose buffer is already gone, so the wait below
            // does not return for it. A pending interrupt ends the call even when buffers are
            // queued.
            int const latched = signaler_.try_receive();
            if (latched != os::signaler::none && latched != data_available)
                return false;
            if (buffer* b = front ? buffers_.pop_front_locked() : buffers_.pop_back_locked()) {
                h.buffer_ = b;
                return true;
            }
        }
        // A wake-up does not promise a buffer, since a try_pop may take it first; the loop then
        // looks again and waits the full timeout_us anew.
        if (signaler_.receive(timeout_us) != data_available)
            return false;
    }
}

bool queue::try_pop_front(handle& h) { return pop(h, true, false, 0); }

bool queue::try_pop_back(handle& h) { return pop(h, false, false, 0); }

bool queue::pop_front(handle& h, unsigned long timeout_us) { return pop(h, true, true, timeout_us); }

bool queue::pop_back(handle& h, unsigned long timeout_us) { return pop(h, false, true, timeout_us); }

void queue::append(queue& other) {
    if (&other == this)
        return;
    bool woke;
    {
        os::interrupts_guard g;
        bool const was_empty = buffers_.count() == 0;
        while (buffer* b = other.buffers_.pop_front_locked())
            buffers_.push_back_locked(*b);
        woke = was_empty && buffers_.count() > 0;
    }
    // A reader waiting on the empty queue hears of the new data.
    if (woke)
        signaler_.send(data_available);
}

void queue::release_all_locked() {
    while (buffer* b = buffers_.pop_front_locked())
        pool::release_locked(*b);
}

// The interrupt makes a waiting pop return false.
void queue::release_all() {
    {
        os::interrupts_guard g;
        release_all_locked();
    }
    interrupt();
}

void queue::interrupt() { signaler_.send(interrupted); }

void queue::reset() { signaler_.reset(); }

// With match_flags 3 and count_flags 2, a matching user's buffer with flags 1 is released
// uncounted, one with flags 2 is released and counted, and one with flags 4 stays. A match_flags
// of 0 releases nothing.
int queue::find_and_release_user(int a, int b, unsigned long match_flags,
                                 unsigned long count_flags) {
    os::interrupts_guard g;
    int counted = 0;
    buffer* next;
    for (buffer* buf = buffers_.head(); buf; buf = next) {
        // Fetched first, because a released buffer's links then belong to its bucket's free list.
        next = list::list<buffer>::next(*buf);
        if (buf->user_a == a && buf->user_b == b && (buf->flags & match_flags) != 0) {
            if (buf->flags & count_flags)
                ++counted;
            buffers_.remove_locked(*buf);
            pool::release_locked(*buf);
        }
    }
    return counted;
}

// Sums fill, not capacity, walking the whole list under the guard.
long queue::size_in_bytes() {
    os::interrupts_guard g;
    long total = 0;
    for (buffer* b = buffers_.head(); b; b = list::list<buffer>::next(*b))
        total += b->fill;
    return total;
}

// Asked in every round of an event loop (whether to wait for writability):
// the list's count, without the lock.
std::size_t queue::size() { return buffers_.count(); }

void queue::print_stats(std::ostream& out) { out << "buffers queue: size " << size() << '\n'; }

}  // namespace lum::buffers
