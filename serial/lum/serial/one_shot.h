// A timer of its own on a loop: calls back once, some milliseconds after
// it was armed.  Loop thread only, after construction.
#pragma once

#include <functional>

#include "lum/async/client.h"
#include "lum/async/core.h"

namespace lum::serial {

class one_shot : public lum::async::client {
public:
    // Inserts itself into the loop.
    one_shot(lum::async::core& loop, std::function<void()> done);
    ~one_shot() override;

    void arm(int ms);
    void cancel();
    bool armed() const { return armed_; }

    bool get_event_set(int& fd, int& events) override;
    void timeout() override;
    bool readable() override { return true; }
    bool writable() override { return true; }
    bool errored() override { return true; }

private:
    lum::async::core& loop_;
    std::function<void()> done_;
    bool armed_ = false;
};

}  // namespace lum::serial
