/*
 * Decouples writers from a slow output: push appends to a bounded deque, and the queue's own
 * thread takes pieces off and calls the sink with the mutex released. Losses are counted where
 * they happen and travel with the next piece queued. Draining compares running counts of queued
 * and delivered pieces. One condition variable carries news in both directions, and a process-wide
 * registry lets drain_all reach the live queues.
 */
#include "lum/os/line_queue.h"

#include <chrono>
#include <set>

namespace lum::os {

namespace {

thread_local bool in_session = false;

// The queues that live, for drain_all.
struct registry {
    std::mutex mutex;
    std::set<line_queue*> queues;
};

registry& live() {
    static registry* r = new registry;   // queues may outlive static destruction
    return *r;
}

}  // namespace

line_queue::line_queue(std::size_t capacity, std::string line_end, sink deliver)
    : capacity_(capacity),
      line_end_(std::move(line_end)),
      deliver_(std::move(deliver)),
      thread_([this] { run(); }) {
    std::lock_guard<std::mutex> g(live().mutex);
    live().queues.insert(this);
}

line_queue::~line_queue() {
    {
        // Leaves the registry first: drain_all holds this lock while it drains, so it does not
        // meet a queue being torn down.
        std::lock_guard<std::mutex> g(live().mutex);
        live().queues.erase(this);
    }
    {
        std::lock_guard<std::mutex> g(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void line_queue::push(std::string text) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (waiting_.size() >= capacity_ && !session_output::active()) {
            ++dropped_;
            ++lost_at_end_;
            return;
        }
        // With capacity 2 and A, B waiting, C and D are dropped; once A is taken, E is queued with
        // lost_before 2, so the notice falls between B and E.
        waiting_.push_back({lost_at_end_, std::move(text)});
        lost_at_end_ = 0;
        ++pushed_;
    }
    changed_.notify_all();
}

bool line_queue::drain(unsigned long wait_ms) {
    std::uint64_t mark;
    {
        std::lock_guard<std::mutex> g(mutex_);
        mark = pushed_;
    }
    return wait_delivered(mark, wait_ms);
}

void line_queue::drain_all(unsigned long wait_ms) {
    std::lock_guard<std::mutex> g(live().mutex);
    for (line_queue* q : live().queues)
        q->drain(wait_ms);
}

std::uint64_t line_queue::dropped() const {
    std::lock_guard<std::mutex> g(mutex_);
    return dropped_;
}

bool line_queue::wait_delivered(std::uint64_t mark, unsigned long wait_ms) {
    std::unique_lock<std::mutex> g(mutex_);
    auto const done = [&] { return delivered_ >= mark; };
    if (wait_ms == 0) {
        changed_.wait(g, done);
        return true;
    }
    return changed_.wait_for(g, std::chrono::milliseconds(wait_ms), done);
}

void line_queue::run() {
    std::unique_lock<std::mutex> g(mutex_);
    for (;;) {
        changed_.wait(g, [this] { return ending_ || !waiting_.empty() || lost_at_end_ > 0; });
        std::uint64_t lost = 0;
        std::string text;
        bool const has_piece = !waiting_.empty();
        if (has_piece) {
            lost = waiting_.front().lost_before;
            text = std::move(waiting_.front().text);
            waiting_.pop_front();
        } else if (lost_at_end_ > 0) {
            // No piece was queued after the loss, so it is reported by itself instead of waiting
            // for one.
            lost = lost_at_end_;
            lost_at_end_ = 0;
        } else {
            return;   // ending, and nothing left
        }
        g.unlock();
        if (lost > 0)
            deliver_(std::to_string(lost) + " lines not shown" + line_end_);
        if (has_piece)
            deliver_(text);
        g.lock();
        // Counted only after the sink has returned, so a drain that succeeds means the sink is
        // done with the piece.
        if (has_piece)
            ++delivered_;
        changed_.notify_all();
    }
}

// Keeps the outer value, so that leaving a nested scope does not end the enclosing one.
session_output::session_output() : outer_(in_session) { in_session = true; }

session_output::~session_output() { in_session = outer_; }

bool session_output::active() { return in_session; }

}  // namespace lum::os
