// An output that stops taking what it is given until released, as a
// terminal under XOFF or one nobody reads does: the output calls pass()
// for each piece, the test stalls and releases it.
#pragma once

#include <condition_variable>
#include <mutex>

namespace lum::test {

class stall_gate {
public:
    void stall() {
        std::lock_guard<std::mutex> g(m_);
        stalled_ = true;
    }
    void release() {
        std::lock_guard<std::mutex> g(m_);
        stalled_ = false;
        changed_.notify_all();
    }
    // Waits until a piece is held by the stall.
    void wait_holding() {
        std::unique_lock<std::mutex> g(m_);
        changed_.wait(g, [this] { return holding_; });
    }
    // Waits while stalled, then runs take(), the output's own taking of
    // the piece, under the gate's lock.
    template <typename Take>
    void pass(Take take) {
        std::unique_lock<std::mutex> g(m_);
        holding_ = stalled_;
        changed_.notify_all();
        changed_.wait(g, [this] { return !stalled_; });
        holding_ = false;
        take();
        changed_.notify_all();
    }
    // Runs look() under the gate's lock (what the output took so far).
    template <typename Look>
    auto read(Look look) {
        std::lock_guard<std::mutex> g(m_);
        return look();
    }

private:
    std::mutex m_;
    std::condition_variable changed_;
    bool stalled_ = false;
    bool holding_ = false;
};

}  // namespace lum::test
