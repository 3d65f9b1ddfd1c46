// An output stream that several threads may write and a test may wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

#include "support/checks.h"

namespace lum::test {

class capture_buf : public std::streambuf {
public:
    capture_buf() = default;
    // With whole_lines, what a thread writes is held until it ends a line
    // or flushes, so that a line written in several insertions is not cut
    // by another thread's (as the console of a busy daemon would be).
    explicit capture_buf(bool whole_lines) : whole_lines_(whole_lines) {}

    std::string text() {
        std::lock_guard<std::mutex> g(m_);
        return text_;
    }
    // Returns what came so far and forgets it.
    std::string take() {
        std::lock_guard<std::mutex> g(m_);
        std::string t;
        t.swap(text_);
        return t;
    }
    // Waits until the text holds what, at most timeout.
    bool wait_for(std::string const& what, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> g(m_);
        return changed_.wait_for(g, timeout,
                                 [&] { return text_.find(what) != std::string::npos; });
    }

protected:
    std::streamsize xsputn(char const* s, std::streamsize n) override {
        std::lock_guard<std::mutex> g(m_);
        if (!whole_lines_) {
            text_.append(s, n);
            changed_.notify_all();
            return n;
        }
        std::string& held = held_[std::this_thread::get_id()];
        held.append(s, n);
        auto const end = held.rfind('\n');
        if (end != std::string::npos) {
            text_.append(held, 0, end + 1);
            held.erase(0, end + 1);
            changed_.notify_all();
        }
        return n;
    }
    int sync() override {
        std::lock_guard<std::mutex> g(m_);
        auto const held = held_.find(std::this_thread::get_id());
        if (held != held_.end() && !held->second.empty()) {
            text_ += held->second;
            held->second.clear();
            changed_.notify_all();
        }
        return 0;
    }
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) {
            char const ch = traits_type::to_char_type(c);
            xsputn(&ch, 1);
        }
        return traits_type::not_eof(c);
    }

private:
    bool const whole_lines_ = false;
    std::mutex m_;
    std::condition_variable changed_;
    std::string text_;
    std::map<std::thread::id, std::string> held_;
};

class capture : public std::ostream {
public:
    capture() : std::ostream(nullptr) { rdbuf(&buf_); }
    std::string text() { return buf_.text(); }
    std::string take() { return buf_.take(); }
    bool wait_for(std::string const& what, int ms = patience_ms) {
        return buf_.wait_for(what, std::chrono::milliseconds(ms));
    }

private:
    capture_buf buf_;
};

}  // namespace lum::test
