// An object served by an event loop: at most one descriptor per cycle,
// and an optional periodic time-out in milliseconds.
#pragma once

namespace lum::async {

class core;

class client {
public:
    enum event_bits : int { read_event = 1, write_event = 2, fault_event = 4 };

    client() = default;
    // The owner removes the client from its loop first.
    virtual ~client() = default;
    client(client const&) = delete;
    client& operator=(client const&) = delete;

    // The descriptor and the events wanted this cycle; false for none.
    virtual bool get_event_set(int& fd, int& events) = 0;
    virtual void timeout() = 0;
    // True lets the loop go on with the other clients, false ends the
    // cycle at once (required after removing a client in the handler).
    virtual bool readable() = 0;
    virtual bool writable() = 0;
    // The loop met a fault it cannot repair for this client.
    virtual bool errored() = 0;

    // Period in milliseconds; 0 switches time-outs off.  Under a guard of
    // the client's loop when it is in one.
    void set_timeout(int period_ms);
    void reset_timeout_on_read(bool on) { restart_on_read_ = on; }
    int get_fd() const { return fd_; }
    void set_core(core& c) { core_ = &c; }
    // The loop the client was inserted into, or null.
    core* get_core() const { return core_; }

    // The loop's calls before and after select().
    void pre_process(int& fd, int& events, int& time_left);
    bool post_process(int events, int elapsed_ms);

private:
    int period_ = 0;             // milliseconds, 0 = none
    int remaining_ = 0;          // milliseconds to the next timeout()
    bool counted_this_cycle_ = false;
    bool restart_on_read_ = false;
    int fd_ = -1;                // the descriptor named this cycle
    core* core_ = nullptr;
};

}  // namespace lum::async
