// Restarts of the DNP3 endpoint asked by other threads: the sockets are
// the endpoint thread's alone, so another thread asks and waits (bounded)
// until that thread has run a restart.  The hand-off has its own lock,
// apart from the endpoint's, and is never held while a restart runs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qv::zel::dnp3 {

class restart_requests {
public:
    // Another thread: asks, and waits until the endpoint's thread has run
    // a restart or the limit has passed.
    void ask_and_wait(std::chrono::milliseconds limit);

    // The endpoint's thread: true once for each request, which it then
    // runs.
    bool take();
    // The endpoint's thread, starting afresh after a failure: a request
    // from before is answered by that start.
    void forget();
    // The endpoint's thread, after every restart it ran, asked or not.
    void done();
    // The endpoint's thread while it is not running: until a request
    // comes or `most` has passed.
    void wait(std::chrono::microseconds most);

    // Restarts run so far.
    std::uint64_t count() const { return done_; }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool asked_ = false;
    std::atomic<std::uint64_t> done_{0};
};

}  // namespace qv::zel::dnp3
