/*
 * Turns the loop client's timer into a single call of done for each arm(); arming again replaces
 * the earlier time.
 */
#include "lum/serial/one_shot.h"

namespace lum::serial {

one_shot::one_shot(lum::async::core& loop, std::function<void()> done)
    : loop_(loop), done_(std::move(done)) {
    loop_.insert_client(*this);
}

one_shot::~one_shot() { loop_.remove_client(*this); }

void one_shot::arm(int ms) {
    armed_ = true;
    set_timeout(ms);
}

void one_shot::cancel() {
    armed_ = false;
    set_timeout(0);
}

bool one_shot::get_event_set(int&, int&) { return false; }

void one_shot::timeout() {
    // Disarmed first, so that done_ may call arm() again.
    cancel();
    done_();
}

}  // namespace lum::serial
