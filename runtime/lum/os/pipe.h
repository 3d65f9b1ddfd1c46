// A bounded in-memory byte pipe between one writer and one reader thread.
#pragma once

#include <atomic>

#include "lum/os/condition.h"
#include "lum/os/mutex.h"

namespace lum::os::pipe {

// Thrown by value when a pipe operation fails.
enum errors : int {
    no_buffer = 1,    // constructed with size 0 and never resized
    interrupted = 2,  // the side was interrupted
    terminated = 3,   // the pipe was terminated
};

// Each side blocks (with a time-out in microseconds, 0 = no limit) or
// not.  A terminate is final: every wait of either side from then on ends
// with `terminated` at once.  An interrupt stays pending until it ends one
// wait of its side, so neither is lost when it lands just before that side
// starts waiting.  Bytes already held are still handed out after either.
class simplex {
public:
    explicit simplex(int size);
    // Terminates, then waits until neither side is inside a wait.
    virtual ~simplex();
    simplex(simplex const&) = delete;
    simplex& operator=(simplex const&) = delete;

    // Take effect at the side's next wait.  Defaults: the writer does not
    // block, the reader blocks without time-out.
    void set_writer(bool blocks, unsigned long timeout_us);
    void set_reader(bool blocks, unsigned long timeout_us);

    int byte_count() const { return count_.load(); }
    int size() const { return size_; }

    // Up to n bytes; 0 on a time-out, from a non-blocking reader on an
    // empty pipe, or when a flush emptied the pipe during the wait.
    int read(void* buffer, int n);
    // The number of bytes taken: a non-blocking writer takes what fits, a
    // blocking one waits for room until all is taken or the time-out ends.
    int write(void const* data, int n);
    // Drops everything held and wakes both sides.
    void flush();
    void terminate();
    void interrupt_reader();
    void interrupt_writer();
    // False, with nothing changed, when the pipe holds more than size bytes.
    bool resize(int size);

    // 0, or the error that ends (or will end) the side's wait.
    int reader_state() const { return reader_state_.load(); }
    int writer_state() const { return writer_state_.load(); }

private:
    // Waits on c until ready() holds, the side's state is set or the
    // time-out ends; false on the time-out.  Called with the side's wait
    // lock and then state_mutex_ held, once each; the state mutex is
    // released during the wait.
    template <typename Ready>
    bool wait(event::condition& c, unsigned long timeout_us, Ready ready,
              std::atomic<int>& side_state);
    // Throws and clears a pending side state.
    static void raise(std::atomic<int>& side_state);

    int size_ = 0;
    std::atomic<int> writer_state_{0};
    std::atomic<int> reader_state_{0};
    event::condition writer_condition_;   // room was made
    bool writer_blocks_ = false;
    unsigned long writer_timeout_ = 0;    // microseconds
    event::condition reader_condition_;   // bytes appeared
    bool reader_blocks_ = true;
    unsigned long reader_timeout_ = 0;    // microseconds
    mutable mutex state_mutex_;           // guards everything below and the states
    mutex reader_wait_lock_;              // held by a reader throughout, before state_mutex_
    mutex writer_wait_lock_;              // held by a writer throughout, before state_mutex_
    std::atomic<int> count_{0};           // bytes held
    int head_ = 0;                        // first byte held
    int tail_ = 0;                        // one past the last byte held
    unsigned flushes_ = 0;                // counts flushes, so a waiting reader sees one
    char* buffer_ = nullptr;
};

}  // namespace lum::os::pipe
