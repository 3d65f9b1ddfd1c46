/*
 * Carries bytes from a writer to a reader through one linear buffer whose live bytes run from
 * head_ to tail_. The state mutex guards the buffer and settings, and each side also holds its own
 * wait lock for a whole read or write, so calls on one side queue up. A side that cannot go on
 * sleeps until the other side, a flush, an interrupt or a terminate changes the state under the
 * mutex and signals. Interrupt and terminate reach a sleeper as a thrown errors value.
 */
#include "lum/os/pipe.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace lum::os::pipe {

namespace {
using clock = std::chrono::steady_clock;
// About 95 years: longer time-outs would overflow the clock's nanoseconds.
constexpr unsigned long longest_timeout_us = 3000000000000000ul;
}

simplex::simplex(int size) {
    if (size > 0)
        resize(size);
}

simplex::~simplex() {
    terminate();
    // A woken side needs the state mutex to leave its wait, so the wait
    // locks are taken without it.
    reader_wait_lock_.lock();
    // Having had the lock for a moment is enough: a read in progress has then returned.
    reader_wait_lock_.unlock();
    writer_wait_lock_.lock();
    writer_wait_lock_.unlock();
    mutex_guard g(state_mutex_);
    delete[] buffer_;
    buffer_ = nullptr;
}

void simplex::set_writer(bool blocks, unsigned long timeout_us) {
    mutex_guard g(state_mutex_);
    writer_blocks_ = blocks;
    writer_timeout_ = timeout_us;
}

void simplex::set_reader(bool blocks, unsigned long timeout_us) {
    mutex_guard g(state_mutex_);
    reader_blocks_ = blocks;
    reader_timeout_ = timeout_us;
}

void simplex::raise(std::atomic<int>& side_state) {
    int s = side_state.load();
    // terminated stays: the pipe does not come back from it
    if (s == interrupted)
        side_state.store(0);
    throw static_cast<errors>(s);
}

// Answers true when ready and also when the side's state was set, so callers test the state before
// the result; false means the time ran out.
template <typename Ready>
bool simplex::wait(event::condition& c, unsigned long timeout_us, Ready ready,
                   std::atomic<int>& side_state) {
    timeout_us = std::min(timeout_us, longest_timeout_us);
    clock::time_point const deadline =
        clock::now() + std::chrono::microseconds(static_cast<long long>(timeout_us));
    // Checked under the state mutex, which the wait gives up atomically:
    // a write, flush, interrupt or terminate cannot slip in unseen.
    while (!ready() && side_state.load() == 0) {
        unsigned long left = 0;
        if (timeout_us != 0) {
            auto now = clock::now();
            if (now >= deadline)
                return false;
            left = static_cast<unsigned long>(
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count());
            // A remainder under one microsecond is cut to 0, which the condition would take as
            // waiting for ever.
            if (left == 0)
                left = 1;
        }
        if (!c.wait(left, &state_mutex_) && !ready() && side_state.load() == 0)
            return false;
    }
    return true;
}

int simplex::read(void* buffer, int n) {
    // The side's wait lock before the state mutex, always: a wait takes
    // the state mutex back while it holds the wait lock.
    mutex_guard w(reader_wait_lock_);
    mutex_guard g(state_mutex_);
    if (!buffer_)
        throw no_buffer;
    if (n <= 0)
        return 0;
    // Only an empty buffer leads to the state test, so bytes present when the pipe is terminated
    // can still be read.
    if (count_.load() == 0) {
        if (!reader_blocks_)
            return 0;
        // A flush leaves the count at 0, so only this number tells the wait about it; with nothing
        // written since, the read returns 0.
        unsigned const flushes = flushes_;
        bool woken = wait(
            reader_condition_, reader_timeout_,
            [&] { return count_.load() > 0 || flushes_ != flushes; }, reader_state_);
        if (reader_state_.load() != 0)
            raise(reader_state_);
        if (!woken)
            return 0;
    }
    int m = std::min(n, count_.load());
    std::memcpy(buffer, buffer_ + head_, static_cast<std::size_t>(m));
    head_ += m;
    count_.fetch_sub(m);
    if (count_.load() == 0)
        head_ = tail_ = 0;
    writer_condition_.signal();
    return m;
}

int simplex::write(void const* data, int n) {
    mutex_guard w(writer_wait_lock_);
    mutex_guard g(state_mutex_);
    if (!buffer_)
        throw no_buffer;
    if (n <= 0)
        return 0;
    auto const* from = static_cast<char const*>(data);
    int written = 0;
    for (;;) {
        int count = count_.load();
        if (count < size_) {
            int m = std::min(n - written, size_ - count);
            // The free space may lie before head_. With size_ 8, head_ 5, tail_ 7 and 4 bytes to
            // write, only 1 fits behind, so the 2 live bytes move to the front and the 4 land at
            // offsets 2 to 5.
            if (m > size_ - tail_) {
                std::memmove(buffer_, buffer_ + head_, static_cast<std::size_t>(count));
                head_ = 0;
                tail_ = count;
            }
            std::memcpy(buffer_ + tail_, from + written, static_cast<std::size_t>(m));
            tail_ += m;
            count_.fetch_add(m);
            written += m;
        }
        // Signalled before the writer waits for room, or a reader asleep since the buffer was
        // empty would not drain it.
        reader_condition_.signal();
        if (!writer_blocks_ || written == n)
            return written;
        // Each round starts the time-out anew, so a write in several parts may take longer in
        // total.
        bool woken = wait(
            writer_condition_, writer_timeout_,
            [&] { return count_.load() < size_; }, writer_state_);
        if (writer_state_.load() != 0)
            raise(writer_state_);
        if (!woken)
            return written;
    }
}

void simplex::flush() {
    mutex_guard g(state_mutex_);
    if (!buffer_)
        throw no_buffer;
    count_.store(0);
    head_ = tail_ = 0;
    ++flushes_;
    reader_condition_.signal();
    writer_condition_.signal();
}

void simplex::terminate() {
    mutex_guard g(state_mutex_);
    writer_state_.store(terminated);
    reader_state_.store(terminated);
    writer_condition_.signal();
    reader_condition_.signal();
}

void simplex::interrupt_reader() {
    mutex_guard g(state_mutex_);
    // An interrupt must not replace terminated, because raise would then reset the state to 0.
    if (reader_state_.load() != terminated)
        reader_state_.store(interrupted);
    reader_condition_.signal();
}

void simplex::interrupt_writer() {
    mutex_guard g(state_mutex_);
    if (writer_state_.load() != terminated)
        writer_state_.store(interrupted);
    writer_condition_.signal();
}

bool simplex::resize(int size) {
    mutex_guard g(state_mutex_);
    int count = count_.load();
    // Refuses to drop bytes; a size of 0 passes only for an empty pipe and leaves no buffer, after
    // which read and write throw.
    if (size < 0 || size < count)
        return false;
    // Allocated before the old buffer goes, so a failed allocation leaves the pipe as it was.
    char* fresh = size > 0 ? new char[static_cast<std::size_t>(size)] : nullptr;
    if (count > 0)
        std::memcpy(fresh, buffer_ + head_, static_cast<std::size_t>(count));
    delete[] buffer_;
    buffer_ = fresh;
    size_ = size;
    head_ = 0;
    tail_ = count;
    // a waiting writer may have room now
    writer_condition_.signal();
    return true;
}

}  // namespace lum::os::pipe
