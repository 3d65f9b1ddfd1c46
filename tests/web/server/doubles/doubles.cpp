#include "doubles.h"

#include <atomic>
#include <iostream>
#include <mutex>
#include <streambuf>

namespace lum::web::test {
namespace {

std::mutex lock;
std::vector<std::string> lines;
std::string partial;
bool echo = false;
bool capture = true;
std::atomic<long long> fakeNow{0};
std::atomic<int> fakeStep{5};
std::atomic<bool> fakeRuns{false};

// Standard output cut into lines, from any thread.
class lineCapture : public std::streambuf {
protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            char ch = traits_type::to_char_type(c);
            take(&ch, 1);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        take(s, n);
        return n;
    }

private:
    void take(const char* s, std::streamsize n) {
        std::lock_guard<std::mutex> g(lock);
        for (std::streamsize i = 0; i < n; ++i) {
            if (s[i] != '\n') {
                partial += s[i];
                continue;
            }
            if (echo)
                std::cerr << partial << std::endl;
            if (capture)
                lines.push_back(partial);
            partial.clear();
        }
    }
};

// Installed once and kept for the life of the program (standard output
// is flushed after static objects are gone).
void ensureCapture() {
    static lineCapture* installed = [] {
        auto* c = new lineCapture;
        std::cout.rdbuf(c);
        return c;
    }();
    (void)installed;
}

long long fakeClockNow() { return fakeNow.load(); }
int fakeClockWait(int ms) {
    if (fakeRuns) {
        fakeNow += ms;
        return 0;
    }
    return ms < fakeStep.load() ? ms : fakeStep.load();
}

}  // namespace

std::vector<std::string> log_lines() {
    ensureCapture();
    std::cout.flush();
    std::lock_guard<std::mutex> g(lock);
    return lines;
}

void clear_log() {
    ensureCapture();
    std::lock_guard<std::mutex> g(lock);
    lines.clear();
}

void set_capture(bool on) {
    ensureCapture();
    std::lock_guard<std::mutex> g(lock);
    capture = on;
}

void set_echo(bool on) {
    ensureCapture();
    std::lock_guard<std::mutex> g(lock);
    echo = on;
}

void use_fake_clock(long long start_ms, int step_ms) {
    fakeNow = start_ms;
    fakeStep = step_ms;
    fakeRuns = false;
    emfSetClock(fakeClockNow, fakeClockWait);
}

void use_running_clock(long long start_ms) {
    use_fake_clock(start_ms);
    fakeRuns = true;
}

void advance_clock(long long ms) { fakeNow += ms; }

long long fake_now() { return fakeNow.load(); }

void use_system_clock() {
    fakeRuns = false;
    emfSetClock(nullptr, nullptr);
}

}  // namespace lum::web::test


