// The serial stub on /dev/ttyAM0 (a pseudo-terminal of the test's own),
// on a loop whose clock moves one step per cycle: when the handler's idle
// ticks and the filter's read time-outs come, the port requests, the
// re-opening of a line that went away, the baud-rate control, the
// registry and the wiring of data and messages.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <atomic>
#include <cstring>
#include <map>
#include <set>

#include "lum/async/core.h"
#include "lum/serial/async/trace.h"
#include "lum/serial/serial_stub.h"
#include "serial_fixture.h"

namespace {

using namespace serialtest;
using namespace lum::serial;

// Each reading moves the clock on by one step; callbacks of a cycle see
// the time that cycle was stamped with.
class stepping_clock : public lum::async::clock_source {
public:
    int step = 10;   // milliseconds per cycle

    // Takes over the time that uptime_s() prepared. Two calls without an uptime_s() between them
    // return the same stamp.
    std::uint32_t wall_ms() override {
        stamped_ = next_;
        return stamped_;
    }
    // The step is added here, so time moves only if the loop reads both values. With a step of 10,
    // wall_ms() gives 0, this call sets next_ to 10, and the following wall_ms() gives 10. The
    // result still comes from the current stamp, not from the prepared one.
    unsigned long uptime_s() override {
        next_ += static_cast<std::uint32_t>(step);
        return stamped_ / 1000;
    }
    // Lets tests and recorders read the time of the current cycle without moving the clock.
    std::uint64_t now() const { return stamped_; }

private:
    std::uint32_t stamped_ = 0;
    std::uint32_t next_ = 0;
};

// Runs the test's actions at their times, on the loop, and stops the loop
// at the end.
class script : public lum::async::client {
public:
    script(lum::async::core& loop, stepping_clock& clock) : loop_(loop), clock_(clock) {}
    // The time is absolute on the stepping clock. The multimap keeps the actions sorted, and those
    // with the same time run in the order they were added.
    void at(std::uint64_t ms, std::function<void()> action) { actions_.emplace(ms, std::move(action)); }
    // Every cycle.
    std::function<void()> each = [] {};

    // Blocks until timeout() finds the end reached and stops the loop. The timer of one clock step
    // is what brings timeout() round in every cycle; a longer one would delay actions and let the
    // "each" hook miss cycles.
    void run_until(std::uint64_t end) {
        end_ = end;
        loop_.set_max_timeout_ms(1);
        loop_.insert_client(*this);
        set_timeout(clock_.step);
        loop_.start();
        loop_.remove_client(*this);
    }

    // Leaves both arguments untouched and answers false: the script has nothing to poll and works
    // from its timer alone.
    bool get_event_set(int&, int&) override { return false; }
    void timeout() override {
        // Runs everything that is due, including actions whose time falls between two steps: with
        // a step of 100, an action for 450 runs at 500.
        while (!actions_.empty() && actions_.begin()->first <= clock_.now()) {
            // The action is moved out and erased before it runs, so it may add further actions
            // through at() without upsetting the map.
            auto action = std::move(actions_.begin()->second);
            actions_.erase(actions_.begin());
            action();
        }
        // Comes after the actions, so the hook sees their effect in the same cycle. The end is
        // checked last, so actions set for the end time itself still run.
        each();
        if (clock_.now() >= end_)
            loop_.stop();
    }
    bool readable() override { return true; }
    bool writable() override { return true; }
    bool errored() override { return true; }

private:
    lum::async::core& loop_;
    stepping_clock& clock_;
    std::multimap<std::uint64_t, std::function<void()>> actions_;
    std::uint64_t end_ = 0;
};

// Both ids can be 1 because handlers and filters are registered separately. Id 0 is taken:
// selecting it means having none.
constexpr int handler_id = 1;
constexpr int filter_id = 1;

// Runs one stub, number 3 towards the controller, between a recording handler, a recording filter
// and a pseudo-terminal. The tests drive it through the script or by calling it directly. The
// handler is selected from the start, the filter is registered only, so a test that needs it must
// select it.
class StubTest : public testing::Test {
protected:
    void SetUp() override {
        tty_sim::reset();
        async::set_trace_level(async::trace_level_low);
        stub_ = std::make_unique<serial_stub>(store_.agent(), controller_, loop_, pool_, mutex_, 3,
                                              "S0", "/dev/ttyAM0");
        stub_->insert_custom_handler(handler_id, handler_);
        stub_->insert_custom_filter(filter_id, filter_);
        ASSERT_TRUE(stub_->select_handler(handler_id));
    }
    void TearDown() override {
        // The stub goes first, while the simulated device and the registered handler and filter
        // still exist.
        stub_.reset();
        tty_sim::reset();
    }
    // The requests are made when the handler is started, at the first timer event, so the port
    // opens one step into the run: at 10 with the default step. That is why the first idle tick is
    // expected at 110 and the first 30 ms time-out at 40. The read time-out must be requested
    // after the open, because an open switches it off.
    void open_at_start(int read_timeout = 0) {
        handler_.on_start = [this, read_timeout] {
            EXPECT_EQ(handler_.send(msg_port_open), 1);
            if (read_timeout) {
                EXPECT_EQ(filter_.send(msg_port_read_timeout, read_timeout), 1);
            }
        };
    }
    // The time of the handler's only read.
    std::uint64_t read_time() {
        // Ticks are recorded in the same list with a fill of 0, so only filled entries are reads.
        // The time is measured and not assumed, since the bytes may arrive some cycles after they
        // were sent.
        std::vector<std::uint64_t> reads;
        for (auto const& s : handler_.serial_in)
            if (s.fill > 0)
                reads.push_back(s.at);
        EXPECT_EQ(reads.size(), 1u) << "the bytes came in more than one read";
        return reads.empty() ? 0 : reads.front();
    }

    // The order of the members matters: loop_ and script_ are constructed with clock_, and stub_
    // is declared last because it refers to most of the others.
    stepping_clock clock_;
    lum::async::core loop_{-1, clock_};
    script script_{loop_, clock_};
    routing_double controller_;
    lum::buffers::pool pool_{"stub", test_buckets};
    lum::os::mutex mutex_;
    record_store store_;
    pty_line line_;
    recording_handler handler_{[this] { return clock_.now(); }};
    recording_filter filter_{[this] { return clock_.now(); }};
    std::unique_ptr<serial_stub> stub_;
};

// Times from `first` in steps of `period` below `before`, then from
// `after` + period in steps of period up to `end`.
std::vector<std::uint64_t> every(std::uint64_t first, int period, std::uint64_t before,
                                 std::uint64_t after, std::uint64_t end) {
    // For example, every(110, 100, 510, 510, 1000) gives 110, 210, 310 and 410, then 610, 710, 810
    // and 910. A tick that would fall on the read itself is left out, while one that falls on the
    // end counts.
    std::vector<std::uint64_t> at;
    for (std::uint64_t t = first; t < before; t += period)
        at.push_back(t);
    for (std::uint64_t t = after + period; t <= end; t += period)
        at.push_back(t);
    return at;
}

// ---------------------------------------------------------------- timing

TEST_F(StubTest, NothingOpensBeforeThePortOpenRequest) {
    std::uint64_t started_at = 0;
    // Starting the stub starts the handler but doesn't touch the device. The bytes sent at 200
    // therefore find no open port, and without one the idle timer doesn't run either.
    handler_.on_start = [&] { started_at = clock_.now(); };
    stub_->start();
    script_.at(200, [&] { line_.send("early"); });
    script_.run_until(1000);
    EXPECT_EQ(handler_.starts, 1);
    EXPECT_EQ(started_at, 10u) << "at the first timer event";
    EXPECT_FALSE(stub_->is_open());
    EXPECT_TRUE(handler_.serial_in.empty()) << "no data and no ticks before the open";
}

TEST_F(StubTest, IdleTicksEvery100msOfSilence) {
    open_at_start();
    stub_->start();
    script_.at(500, [&] { line_.send("abc"); });
    script_.run_until(1000);
    ASSERT_TRUE(stub_->is_open());
    EXPECT_EQ(handler_.data(), "abc");
    // The read restarts the idle period, so the ticks after it are counted from its time and no
    // longer from the open.
    std::uint64_t const read = read_time();
    EXPECT_EQ(handler_.ticks(), every(110, 100, read, read, 1000)) << "read at " << read;
    EXPECT_TRUE(filter_.serial_in.empty()) << "no filter selected";
}

// The two timers run side by side, and the read restarts both. If it comes at 300, the filter's
// ticks run from 40 to 280 and go on at 330, while the handler gets 110, 210, 400, 500 and 600.
// The filter's ticks must not reach the handler or put off its own.
TEST_F(StubTest, FilterReadTimeoutComes30msAfterTheLastByte) {
    ASSERT_TRUE(stub_->select_filter(filter_id));
    open_at_start(30);
    stub_->start();
    script_.at(300, [&] { line_.send("xyz"); });
    script_.run_until(600);
    std::uint64_t const read = read_time();
    EXPECT_EQ(filter_.ticks(), every(40, 30, read, read, 600)) << "read at " << read;
    EXPECT_EQ(handler_.ticks(), every(110, 100, read, read, 600)) << "read at " << read;
}

TEST_F(StubTest, OpenSwitchesTheReadTimeoutOff) {
    ASSERT_TRUE(stub_->select_filter(filter_id));
    open_at_start(30);
    stub_->start();
    // A second open on a port that is open already: it ends the read time-out and restarts the
    // idle period.
    script_.at(200, [&] { handler_.send(msg_port_open); });
    script_.run_until(600);
    // Passing the end as "after" makes the second half empty, so the last tick expected is the one
    // at 190. The handler's ticks continue at 300, counted from the second open.
    EXPECT_EQ(filter_.ticks(), every(40, 30, 200, 600, 600));
    EXPECT_EQ(handler_.ticks(), every(110, 100, 200, 200, 600)) << "the idle ticks go on";
}

TEST_F(StubTest, CloseStopsTheTimer) {
    open_at_start();
    stub_->start();
    // The close falls between the ticks at 310 and 410, so a timer left running would show up as a
    // fourth tick.
    script_.at(350, [&] { EXPECT_EQ(handler_.send(msg_port_close), 1); });
    script_.run_until(1000);
    EXPECT_FALSE(stub_->is_open());
    EXPECT_EQ(handler_.ticks(), (std::vector<std::uint64_t>{110, 210, 310}));
}

TEST_F(StubTest, StopEndsTheSession) {
    open_at_start();
    stub_->start();
    // Stopping must close the port by itself, with no msg_port_close from the handler, and tell
    // the handler once.
    script_.at(250, [&] { stub_->stop(); });
    script_.run_until(600);
    EXPECT_FALSE(stub_->is_open());
    EXPECT_EQ(handler_.stops, 1);
    EXPECT_EQ(handler_.ticks(), (std::vector<std::uint64_t>{110, 210}));
}

TEST_F(StubTest, ALineThatWentAwayIsReopenedEvery5s) {
    // Steps of 100 ms cover the 30 seconds in about 300 cycles; the expected times below are all
    // multiples of it.
    clock_.step = 100;
    open_at_start();
    stub_->start();
    captured_output out;
    std::string const failed = "lum::serial::async::port: S0:  serial open failed.";
    std::vector<std::uint64_t> attempts, reopened;
    std::uint64_t closed_at = 0;
    std::size_t counted = 0;
    bool was_open = false;
    std::uint64_t closed_again = 0;
    // Watches from outside, once per cycle: failed attempts are counted in the captured output,
    // and openings and closings are found by comparing is_open() with the cycle before.
    script_.each = [&] {
        std::string const text = out.text();
        std::size_t n = 0;
        for (std::size_t at = text.find(failed); at != std::string::npos; at = text.find(failed, at + 1))
            ++n;
        // The search goes over the whole text each time, so only the matches beyond those already
        // counted are new, and they get the time of this cycle.
        for (; counted < n; ++counted)
            attempts.push_back(clock_.now());
        bool const open = stub_->is_open();
        // The first closing goes to closed_at and a later one to closed_again. While closed_at is
        // 0, an opening is the initial one and not a re-opening.
        if (was_open && !open)
            (closed_at ? closed_again : closed_at) = clock_.now();
        if (!was_open && open && closed_at)
            reopened.push_back(clock_.now());
        was_open = open;
    };
    script_.at(500, [&] { line_.pull(); });
    script_.at(12000, [&] { line_.plug(); });
    script_.at(17000, [&] { line_.send("back"); });
    // away again, and the handler gives the line up while the stub retries
    script_.at(18000, [&] { line_.pull(); });
    // The retry after the second loss would come some 5 seconds after 18000. Closing at 20000 has
    // to cancel it, so no third failed attempt may appear before 30000.
    script_.at(20000, [&] {
        EXPECT_FALSE(stub_->is_open());
        handler_.send(msg_port_close);
    });
    script_.run_until(30000);
    ASSERT_NE(closed_at, 0u) << "the port never noticed";
    ASSERT_GT(closed_again, 18000u);
    // With the line gone soon after 500, the attempts about 5 and 10 seconds later fail. The line
    // is back at 12000, but it takes the third attempt, at closed_at + 15000, to open it.
    EXPECT_EQ(attempts, (std::vector<std::uint64_t>{closed_at + 5000, closed_at + 10000}));
    EXPECT_EQ(reopened, std::vector<std::uint64_t>{closed_at + 15000});
    EXPECT_EQ(handler_.data(), "back");
    EXPECT_FALSE(stub_->is_open());
}

// The tick buffers come from the pool; an empty pool skips rounds.
TEST_F(StubTest, TicksWaitForFreeBuffers) {
    // A pool of two buffers. The filter's ticks at 40 and 70 take both and keep them, so the
    // handler's tick due at 110 finds none. Rounds are skipped, and the port must not fail, until
    // the buffers are returned at 500.
    lum::buffers::pool_setup const two[] = {{64, 2}, {-1, -1}};
    lum::buffers::pool small("two", two);
    recording_handler keeper([this] { return clock_.now(); });
    recording_filter framer([this] { return clock_.now(); });
    serial_stub stub(store_.agent(), controller_, loop_, small, mutex_, 4, "S1", "/dev/ttyAM0");
    stub.insert_custom_handler(1, keeper);
    stub.insert_custom_filter(1, framer);
    ASSERT_TRUE(stub.select_handler(1));
    ASSERT_TRUE(stub.select_filter(1));
    // Declared after the pool, so handles still held at the end of the test are released before
    // the pool is destroyed.
    std::vector<handle> kept;
    keeper.on_start = [&] {
        keeper.send(msg_port_open);
        framer.send(msg_port_read_timeout, 30);
    };
    // both keep what they get until 500, the framer marks it as payload
    keeper.on_serial = [&](handle& h) {
        // Moving the handle out keeps its buffer from returning to the pool; from 500 on the
        // handle is left alone and the buffer can be used again.
        if (clock_.now() < 500)
            kept.push_back(std::move(h));
    };
    framer.on_serial = [&](handle& h) {
        h.set_flags(h.get_flags() | payload_flag);
        if (clock_.now() < 500)
            kept.push_back(std::move(h));
    };
    stub.start();
    script_.at(500, [&] { kept.clear(); });
    script_.run_until(1000);
    EXPECT_TRUE(stub.is_open()) << "the port failed";
    // two ticks, then none until the buffers were free, then every 30 ms
    std::vector<std::uint64_t> const framed = framer.ticks();
    ASSERT_GE(framed.size(), 4u);
    EXPECT_EQ(framed[0], 40u);
    EXPECT_EQ(framed[1], 70u);
    EXPECT_GE(framed[2], 500u);
    // Starts at 3, because the gap between the second and the third tick is the time without
    // buffers and not a period.
    for (std::size_t i = 3; i < framed.size(); ++i)
        EXPECT_EQ(framed[i] - framed[i - 1], 30u);
    // The ticks must go on to the end: the last one lies within one 30 ms period of 1000, and the
    // handler's last one below within 100 ms of it.
    EXPECT_GE(framed.back(), 970u);
    std::vector<std::uint64_t> const idle = keeper.ticks();
    ASSERT_GE(idle.size(), 2u);
    EXPECT_GE(idle.front(), 500u) << "the pool was empty before";
    for (std::size_t i = 1; i < idle.size(); ++i)
        EXPECT_EQ(idle[i] - idle[i - 1], 100u);
    EXPECT_GE(idle.back(), 900u);
}

TEST(StubThreads, HandlerStartsOnTheLoopThread) {
    tty_sim::reset();
    pty_line line;
    recording_handler handler;
    running_stub running(handler);
    serial_stub& stub = *running.stub;
    // Written on the loop's thread and read on the test's, hence atomic. No thread has the id 0,
    // so it stands for "not started yet".
    std::atomic<pid_t> loop_thread{0};
    handler.on_start = [&] { loop_thread = handler.start_thread; };
    stub.start();
    EXPECT_TRUE(eventually([&] { return loop_thread != 0; }));
    EXPECT_NE(loop_thread, ::gettid());
    stub.stop();
}

// ---------------------------------------------------------------- requests

TEST_F(StubTest, PortRequestsAreCarriedOutByTheStub) {
    store_.set("async-port-S0", "b=9600;z=3");
    stub_->update();
    ASSERT_TRUE(stub_->select_filter(filter_id));
    // The first and the third input are on, which the signals request has to report as sig_cts and
    // sig_dcd_in, next to the two outputs that the open raised.
    tty_sim::set_inputs("/dev/ttyAM0", {true, false, true, false});
    auto outputs = [] {
        auto o = tty_sim::get_outputs("/dev/ttyAM0");
        return std::make_pair(o.rts, o.dtr);
    };
    // The rows are one sequence on one port, so their order matters: each check builds on the
    // state the rows before it left. Ending a back-off raises both outputs, although only RTS was
    // on when it began. The codes 502 and 507 are answered with 1 and leave the port open.
    struct row {
        int code, arg1, arg2;
        std::function<void(message const&)> check;
    } const rows[] = {
        {msg_port_open, 0, 0, [&](message const&) { EXPECT_TRUE(stub_->is_open()); }},
        {msg_port_get_signals, 0, 0,
         [&](message const& m) { EXPECT_EQ(m.arg1, int(sig_rts | sig_dtr | sig_cts | sig_dcd_in)); }},
        {msg_port_set_signals, 0, int(sig_rts), [&](message const&) {
             // The first argument names the signals to raise, the second those to drop. Both were
             // on after the open, so dropping RTS leaves DTR alone.
             EXPECT_EQ(outputs(), std::make_pair(false, true));
         }},
        {msg_port_set_signals, int(sig_rts), int(sig_dtr), [&](message const&) {
             EXPECT_EQ(outputs(), std::make_pair(true, false));
         }},
        {msg_port_get_parameter, 0, 0, [&](message const& m) { EXPECT_EQ(m.arg2, 9600); }},
        {msg_port_set_parameter, 0, 38400, [&](message const&) {
             EXPECT_TRUE(has_setting(stty("/dev/ttyAM0"), "speed 38400 baud"));
         }},
        {msg_port_set_parameter, 4, 1,
         [&](message const&) { EXPECT_TRUE(has_setting(stty("/dev/ttyAM0"), "crtscts")); }},
        {msg_port_read_timeout, 30, 0, [&](message const&) {}},
        {msg_port_backoff, 1, 0,
         [&](message const&) { EXPECT_EQ(outputs(), std::make_pair(false, false)); }},
        {msg_port_backoff, 0, 0, [&](message const&) { EXPECT_EQ(outputs(), std::make_pair(true, true)); }},
        {502, 0, 0, [&](message const&) { EXPECT_TRUE(stub_->is_open()); }},
        {507, 0, 0, [&](message const&) { EXPECT_TRUE(stub_->is_open()); }},
        {msg_port_close, 0, 0, [&](message const&) { EXPECT_FALSE(stub_->is_open()); }},
        {msg_port_get_signals, 5, 0, [&](message const& m) { EXPECT_EQ(m.arg1, 0) << "closed"; }},
    };
    for (row const& r : rows) {
        SCOPED_TRACE(r.code);
        message m(r.code);
        m.arg1 = r.arg1;
        m.arg2 = r.arg2;
        // The stub writes its answers into the message itself, so the check gets the same object
        // that was sent.
        EXPECT_EQ(stub_->status_message(m), 1);
        r.check(m);
    }
    EXPECT_TRUE(filter_.codes.empty()) << "the filter saw a port request";
    EXPECT_TRUE(controller_.messages.empty()) << "a port request left the stub";
}

TEST_F(StubTest, OtherMessagesGoThroughTheFilter) {
    std::vector<std::string> trail;
    // All three recorders write to one list, which shows the order across them and not just within
    // each.
    filter_.trail = handler_.trail = controller_.trail = &trail;
    // from the serial side: the filter, then the controller, whose answer counts
    EXPECT_EQ(handler_.send(msg_hang_up), controller_.answer);
    ASSERT_TRUE(stub_->select_filter(filter_id));
    // Changing the controller's answer shows that the handler gets that answer back, even with a
    // filter in between.
    controller_.answer = 0;
    EXPECT_EQ(handler_.send(msg_dial), 0);
    EXPECT_EQ(trail, (std::vector<std::string>{"controller 601", "filter 602", "controller 602"}));
    EXPECT_EQ(controller_.messages, (std::vector<std::pair<int, int>>{{3, 601}, {3, 602}}));
    // from the controller: the filter, then the handler, whose answer counts
    trail.clear();
    message up(msg_net_up);
    EXPECT_EQ(stub_->status_message_in(up), handler_.answer);
    EXPECT_EQ(trail, (std::vector<std::string>{"filter 204", "handler 204"}));
    // With no handler the filter still sees the message, and the stub itself answers 1.
    ASSERT_TRUE(stub_->select_handler(0));
    message down(msg_net_down);
    EXPECT_EQ(stub_->status_message_in(down), 1) << "without a handler";
    EXPECT_EQ(filter_.codes.back(), msg_net_down);
}

TEST_F(StubTest, BaudControl) {
    store_.set("async-port-S0", "b=19200");
    stub_->update();
    ASSERT_TRUE(stub_->select_filter(filter_id));
    handler_.send(msg_port_open);
    ASSERT_TRUE(stub_->is_open());
    struct row {
        int operation, arg2;
        int result;
        int arg2_after;   // -1: not checked
        int line_rate;    // the rate of the line afterwards
        int stored;       // the stored rate afterwards
    } const rows[] = {
        {0, 9600, 1, -1, 9600, 19200},    {1, 0, 1, 9600, 9600, 19200},
        {0, 1800, 0, -1, 9600, 19200},    {0, 0, 1, -1, 19200, 19200},
        {0, 38400, 1, -1, 38400, 19200},  {2, 0, 1, 1, 38400, 38400},
        {2, 5, 1, 0, 38400, 38400},       {0, 9600, 1, -1, 9600, 38400},
        {3, 0, 1, -1, 38400, 38400},      {9, 0, 0, -1, 38400, 38400},
        {-1, 0, 0, -1, 38400, 38400},
    };
    // The rows share one open port and run in order. Operation 0 changes the line only, and with
    // rate 0 it goes back to the stored one; 1800 is refused and changes nothing. Operation 1
    // reports the line's rate, 2 stores it, and 3 returns to the stored rate, here from 9600 to
    // 38400. Unknown operations answer 0.
    for (row const& r : rows) {
        SCOPED_TRACE(testing::Message() << r.operation << " " << r.arg2);
        message m(msg_baud_control);
        m.arg1 = r.operation;
        m.arg2 = r.arg2;
        EXPECT_EQ(stub_->status_message_in(m), r.result);
        if (r.arg2_after >= 0) {
            EXPECT_EQ(m.arg2, r.arg2_after);
        }
        // The rate is read from the device with stty, independently of what the stub believes it
        // has set.
        EXPECT_TRUE(has_setting(stty("/dev/ttyAM0"), "speed " + std::to_string(r.line_rate) + " baud"));
        EXPECT_EQ(stub_->settings().baud_rate, r.stored);
    }
    EXPECT_TRUE(filter_.codes.empty() && handler_.codes.empty()) << "carried out by the stub";
    // The rows changed the settings in memory; finalise() is what writes them to the store.
    stub_->finalise();
    EXPECT_NE(store_.get("async-port-S0").find(";b=38400;"), std::string::npos) << store_.get("async-port-S0");
    // the stored rate is what the next open uses
    handler_.send(msg_port_close);
    handler_.send(msg_port_open);
    EXPECT_TRUE(has_setting(stty("/dev/ttyAM0"), "speed 38400 baud"));
}

// ---------------------------------------------------------------- registry

TEST_F(StubTest, Selection) {
    recording_handler other;
    recording_filter other_filter;
    EXPECT_TRUE(stub_->select_handler(0));
    EXPECT_EQ(stub_->selected_handler_id(), 0);
    EXPECT_TRUE(stub_->select_handler(handler_id));
    // A failed selection leaves the previous one in force, as the next check shows.
    EXPECT_FALSE(stub_->select_handler(7)) << "unknown";
    EXPECT_EQ(stub_->selected_handler_id(), handler_id);
    EXPECT_TRUE(stub_->select_filter(filter_id));
    EXPECT_FALSE(stub_->select_filter(7));
    EXPECT_EQ(stub_->selected_filter_id(), filter_id);
    EXPECT_TRUE(stub_->select_filter(0));
    EXPECT_EQ(stub_->selected_filter_id(), 0);

    // Handler 3 is registered just below, and filter 3 must stay unknown all the same. A built-in
    // filter with that id exists, but a query doesn't find it until initialise_filter() has made
    // it.
    struct row {
        int id;
        bool handler_known, filter_known;
    } const rows[] = {{0, true, true}, {handler_id, true, true}, {4, false, false}, {3, true, false}};
    stub_->insert_custom_handler(3, other);
    for (row const& r : rows) {
        EXPECT_EQ(stub_->query_handler(r.id), r.handler_known) << r.id;
        EXPECT_EQ(stub_->query_filter(r.id), r.filter_known) << r.id;
    }
    EXPECT_EQ(stub_->get_handler(3), &other);
    EXPECT_EQ(stub_->get_filter(filter_id), &filter_);
    EXPECT_EQ(stub_->get_handler(4), nullptr);
    // an id with no built-in filter makes nothing; the DNP3 and Modbus
    // framers are built in
    EXPECT_FALSE(stub_->initialise_filter(9));
    for (int id : {2, 3})
        EXPECT_TRUE(stub_->initialise_filter(id) && stub_->get_filter(id)) << id;
    EXPECT_TRUE(stub_->initialise_filter(filter_id)) << "registered already";
    EXPECT_FALSE(stub_->initialise_handler(9));
    EXPECT_FALSE(stub_->query_handler(9));
    EXPECT_TRUE(stub_->initialise_handler(2)) << "the modem emulator";
    EXPECT_TRUE(stub_->query_handler(2));
    // Initialising an id that is taken succeeds without building anything: the custom handler
    // stays in place.
    EXPECT_TRUE(stub_->initialise_handler(handler_id)) << "registered already";
    EXPECT_EQ(stub_->get_handler(handler_id), &handler_);
}

TEST_F(StubTest, UpdateAndFinaliseReachEveryRegistration) {
    recording_handler second;
    recording_filter second_filter;
    stub_->insert_custom_handler(2, second);
    stub_->insert_custom_filter(2, second_filter);
    store_.set("async-port-S0", "b=2400");
    stub_->update();
    EXPECT_EQ(stub_->settings().baud_rate, 2400);
    // Changed directly in the settings after the update, so the 4800 in the store can only come
    // from finalise().
    stub_->settings().baud_rate = 4800;
    stub_->finalise();
    EXPECT_EQ(store_.get("async-port-S0").find("e=0;b=4800;"), 0u);
    // Only handler_ is selected here, so the counts show that registered but unselected handlers
    // and filters are reached too, each exactly once.
    for (int n : {handler_.updates, second.updates, filter_.updates, second_filter.updates,
                  handler_.finalises, second.finalises, filter_.finalises, second_filter.finalises})
        EXPECT_EQ(n, 1);
}

// ---------------------------------------------------------------- data

TEST_F(StubTest, DataPaths) {
    // Only the last part, which writes to the device, needs the open port.
    handler_.send(msg_port_open);
    handle h(pool_);
    // Refills the one handle for each step. Returning a reference wrapper passes that handle
    // itself on, so the test can see afterwards whether it was emptied.
    auto buffer = [&](char const* text) {
        h.copy(text, static_cast<int>(std::strlen(text)));
        return std::ref(h);
    };
    // towards the network: without a filter straight to the controller
    handler_.net_data_out(buffer("one"));
    ASSERT_TRUE(stub_->select_filter(filter_id));
    // Makes the filter forward what it gets from the handler, so "two" appears both in its own
    // record and at the controller.
    filter_.on_serial = [&](handle& b) { filter_.net_data_out(b); };
    handler_.net_data_out(buffer("two"));
    EXPECT_EQ(filter_.serial_in.back().bytes, "two");
    EXPECT_EQ(controller_.data, (std::vector<std::pair<int, std::string>>{{3, "one"}, {3, "two"}}));
    // from the network: through the filter to the handler
    std::vector<std::string> trail;
    filter_.trail = handler_.trail = &trail;
    stub_->write(buffer("three"));
    EXPECT_EQ(trail, (std::vector<std::string>{"filter data", "handler data"}));
    ASSERT_TRUE(stub_->select_filter(0));
    stub_->write(buffer("four"));
    EXPECT_EQ(handler_.net_in.back().bytes, "four");
    ASSERT_TRUE(stub_->select_handler(0));
    stub_->write(buffer("five"));   // dropped
    // Data without a receiver must still be taken out of the handle, and the handler's record
    // stays at "three" and "four".
    EXPECT_TRUE(h.empty());
    EXPECT_EQ(handler_.net_in.size(), 2u);
    // to the device
    ASSERT_TRUE(stub_->select_handler(handler_id));
    handler_.serial_data_out(buffer("six"));
    // The loop doesn't run in this test, so the call it would make for a writable device is made
    // by hand.
    stub_->writable();
    EXPECT_EQ(line_.receive(), "six");
}

}  // namespace
