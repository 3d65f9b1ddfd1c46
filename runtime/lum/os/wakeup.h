// A descriptor that another thread makes readable to end a wait in poll
// early (an eventfd): the waiting thread watches fd() with its own
// descriptors and empties it with take() once it saw it readable.
#pragma once

namespace lum::os {

class wakeup {
public:
    // Throws lum::os::error when no eventfd can be made.
    wakeup();
    ~wakeup();
    wakeup(wakeup const&) = delete;
    wakeup& operator=(wakeup const&) = delete;

    int fd() const { return fd_; }
    // From any thread; the descriptor stays readable until take().
    void signal();
    void take();

private:
    int fd_;
};

}  // namespace lum::os
