/*
 * Hands a restart from a waiting thread to the endpoint's thread, with a flag for the request and
 * a counter for the answer, both changed under one lock.
 */
#include "qv/zel/dnp3/restart_requests.h"

namespace qv::zel::dnp3 {

void restart_requests::ask_and_wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> g(lock_);
    // Any restart that finishes from here on ends the wait: with before at 4, done_ at 5 is
    // enough.
    std::uint64_t const before = done_;
    asked_ = true;
    wake_.notify_all();
    wake_.wait_for(g, limit, [&] { return done_ != before; });
}

bool restart_requests::take() {
    std::lock_guard<std::mutex> g(lock_);
    if (!asked_)
        return false;
    asked_ = false;
    return true;
}

void restart_requests::forget() {
    std::lock_guard<std::mutex> g(lock_);
    asked_ = false;
}

void restart_requests::done() {
    {
        std::lock_guard<std::mutex> g(lock_);
        ++done_;
    }
    wake_.notify_all();
}

void restart_requests::wait(std::chrono::microseconds most) {
    std::unique_lock<std::mutex> g(lock_);
    wake_.wait_for(g, most, [&] { return asked_; });
}

}  // namespace qv::zel::dnp3
