// A store whose save can be stopped at its first write, with the store's
// lock held, for as long as a test looks at what waits meanwhile.
#pragma once

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"

namespace configs_held_save {

class store : public lum::configs::agent {
public:
    explicit store(std::string const& base) : agent(base, 3, 5000, true, false, false) {}
    ~store() override { release(); }

    // Starts a save on a thread of its own (a record of the store's own
    // changed, so there is one) and returns once it stops at its first
    // write.
    void hold_a_save() {
        trigger_.set(std::to_string(++saves_).c_str());
        {
            std::lock_guard<std::mutex> g(m_);
            wanted_ = true;
        }
        saver_ = std::thread([this] {
            std::ostringstream out;
            saved_ = write(out, false, false);
        });
        std::unique_lock<std::mutex> g(m_);
        changed_.wait(g, [this] { return held_; });
    }
    // Lets the save go on and waits for its end; true when it counted.
    bool release() {
        {
            std::lock_guard<std::mutex> g(m_);
            wanted_ = false;
            changed_.notify_all();
        }
        if (saver_.joinable())
            saver_.join();
        held_ = false;
        return saved_;
    }

protected:
    int do_write(int fd, char* buffer, int size) override {
        {
            std::unique_lock<std::mutex> g(m_);
            if (wanted_) {
                held_ = true;
                changed_.notify_all();
                changed_.wait(g, [this] { return !wanted_; });
            }
        }
        return agent::do_write(fd, buffer, size);
    }

private:
    lum::configs::element trigger_{*this, "held-save", ""};
    int saves_ = 0;
    std::mutex m_;
    std::condition_variable changed_;
    bool wanted_ = false;
    bool held_ = false;
    bool saved_ = false;
    std::thread saver_;
};

}  // namespace configs_held_save
