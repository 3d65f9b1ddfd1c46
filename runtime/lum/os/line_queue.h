// Lines for an output that may stall (a terminal held by XOFF or not
// read, a syslog socket whose reader is behind): writers never wait on it.
//
// A thread of the queue's own hands the pieces on in order.  While
// `capacity` pieces wait, further ones are dropped and counted, and the
// output learns where: "<N> lines not shown" (and the queue's line end)
// comes between the pieces before the loss and those after it.  A piece
// of a thread inside a session_output scope (an interactive session on
// the output itself) is never dropped; such a thread then waits with
// drain(), where it holds no lock, so that its output keeps its order
// with what it writes to the output directly.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace lum::os {

class line_queue {
public:
    // Hands one piece on; may block for as long as the output stalls.
    using sink = std::function<void(std::string const&)>;

    // `line_end` ends the notice of dropped pieces ("\n" for a terminal,
    // "" for syslog, whose records are lines by themselves).
    line_queue(std::size_t capacity, std::string line_end, sink deliver);
    // Hands on what still waits, then ends its thread.
    ~line_queue();
    line_queue(line_queue const&) = delete;
    line_queue& operator=(line_queue const&) = delete;

    // Never waits.
    void push(std::string piece);
    // Waits up to wait_ms (0: without a limit) until every piece pushed
    // before was handed on; false when the time ran out.
    bool drain(unsigned long wait_ms);
    // Pieces dropped since the queue was made.
    std::uint64_t dropped() const;
    // Every queue of the process drained, each for up to wait_ms: before
    // the process ends without its destructors (a restart, a failed start).
    static void drain_all(unsigned long wait_ms);

private:
    void run();
    // Waits until the pieces numbered below `mark` were handed on.
    bool wait_delivered(std::uint64_t mark, unsigned long wait_ms);

    std::size_t const capacity_;
    std::string const line_end_;
    sink const deliver_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    struct piece {
        std::uint64_t lost_before;   // pieces dropped between the one before and this
        std::string text;
    };
    std::deque<piece> waiting_;
    std::uint64_t pushed_ = 0;       // pieces queued so far
    std::uint64_t delivered_ = 0;    // of those, handed on
    std::uint64_t dropped_ = 0;      // all dropped so far
    std::uint64_t lost_at_end_ = 0;  // dropped after the last piece queued
    bool ending_ = false;
    std::thread thread_;             // last: it starts once the rest is there
};

// For its scope, marks the calling thread as an interactive session's on
// the outputs the line queues lead to: its pieces wait for their delivery.
class session_output {
public:
    session_output();
    ~session_output();
    session_output(session_output const&) = delete;
    session_output& operator=(session_output const&) = delete;

    // Whether the calling thread is inside such a scope.
    static bool active();

private:
    bool const outer_;
};

}  // namespace lum::os
