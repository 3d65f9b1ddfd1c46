// Small helpers of the tests: what the code printed, and waiting for
// something another thread or process brings about.
#pragma once

#include <chrono>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace lum::test {

// Collects what is printed on standard output while it lives.
class captured_output {
public:
    captured_output() : old_(std::cout.rdbuf(text_.rdbuf())) {}
    ~captured_output() { std::cout.rdbuf(old_); }
    captured_output(captured_output const&) = delete;
    captured_output& operator=(captured_output const&) = delete;
    std::string text() const { return text_.str(); }

private:
    std::ostringstream text_;
    std::streambuf* old_;
};

// How long a wait for another thread's or process's sign may take: a
// loaded machine is slow, so only a hang runs out of it.
inline constexpr int patience_ms = 180000;

// Polls `done` every 5 ms until it holds or `ms` milliseconds have
// passed; its last answer.
template <typename F>
bool eventually(F done, int ms = patience_ms) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Polls `done` every 50 ms until it holds or `ms` milliseconds have
// passed, however long each poll takes (on an emulated machine one
// command may take a tenth of a second); its last answer.
template <typename F>
bool within(int ms, F done) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

}  // namespace lum::test
