// The termios port on a pseudo-terminal of its own, linked as
// /dev/ttyAM0: its record, what it sets on the line (read back with
// stty, and through the line model for what a pseudo-terminal forces),
// its parameters, modem lines, data and counters.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "lum/async/core.h"
#include "lum/platform/hardware.h"
#include "lum/serial/async/port.h"
#include "lum/serial/async/trace.h"
#include "lum/serial/message.h"
#include "qvhw/serial.h"
#include "serial_fixture.h"

namespace {

using namespace serialtest;
using namespace lum::serial;
using lum::serial::async::port;
using request = tty_sim::request;

// The record name a port called S0 reads and writes: make() stores under it, and the tests look
// there after finalise().
std::string const key = "async-port-S0";
// What finalise() writes for an empty record. The order of the fields counts, since records are
// compared as whole strings.
std::string const defaults = "e=0;b=19200;d=8;s=1;p=0;f=0;t=0;m=1;x=0;y=0;z=0";

// A port whose hooks note what arrives instead of passing it on. Most tests run without a loop and
// call readable() and writable() themselves, so each step happens on the test's own thread.
class test_port : public port {
public:
    using port::port;

    // One entry per read_data() call, so a test can check the size of each buffer as well as the
    // joined bytes.
    std::vector<seen_buffer> reads;
    int errors = 0;

    // Nothing to do when the port is driven by hand; cycling_port further down puts a stop and a
    // start here.
    void timeout() override {}
    // The descriptor the port wants watched, or -1 when get_event_set() reports none, as the loop
    // in read_waiting() relies on. The wanted events are thrown away.
    int fd() {
        int fd = -1, events = 0;
        return get_event_set(fd, events) ? fd : -1;
    }
    // Reads until the device stays silent for `ms`, or fails.
    void read_waiting(int ms = 200) {
        // Compared with the count at entry rather than with 0, so an error from an earlier step
        // does not end the reading before it starts.
        int const before = errors;
        // The descriptor is asked for anew each round, because readable() may end with the port
        // closed.
        while (errors == before && fd() >= 0) {
            pollfd p{fd(), POLLIN, 0};
            // Zero (silence) and a negative result (poll failed) both end the reading. poll
            // reports a hang-up even though only POLLIN is asked for, so a pulled line still gets
            // to readable().
            if (::poll(&p, 1, ms) <= 0)
                return;
            readable();
        }
    }
    std::string data() const {
        std::string all;
        for (auto const& r : reads)
            all += r.bytes;
        return all;
    }

protected:
    // Copies the bytes into a string by their count, so zero bytes survive and the entry does not
    // depend on the buffer after the call.
    void read_data(handle& h) override {
        reads.push_back({h.get_data_fill(), std::string(reinterpret_cast<char*>(h[0]), h.get_data_fill()), 0});
    }
    void on_error() override { ++errors; }
};

class PortTest : public testing::Test {
protected:
    // The line model and the trace level are shared by the whole process. Both are put back before
    // and after each test, so a test may leave failures armed, inputs set or the trace off.
    void SetUp() override {
        tty_sim::reset();
        async::set_trace_level(async::trace_level_low);
    }
    void TearDown() override {
        tty_sim::reset();
        async::set_trace_level(async::trace_level_low);
    }
    // The record must be stored before update(), which reads it. A second call in the same test
    // overwrites whatever an earlier port's finalise() left under the key.
    std::unique_ptr<test_port> make(std::string const& record, std::string const& device = "/dev/ttyAM0") {
        auto p = std::make_unique<test_port>(store_.agent(), pool_, "S0", device, 40);
        store_.set(key, record);
        p->update();
        return p;
    }

    // The ports are locals of the test bodies, so they are gone before these members, whose agent
    // and pool they use, are destroyed.
    pty_line line_;
    record_store store_;
    lum::buffers::pool pool_{"port", test_buckets};
};

// The line model's outputs as "rts dtr" levels.
std::pair<bool, bool> outputs(std::string const& path = "/dev/ttyAM0") {
    auto o = tty_sim::get_outputs(path);
    return {o.rts, o.dtr};
}

// ---------------------------------------------------------------- record

TEST_F(PortTest, RecordReadAndWrittenBack) {
    // Reading is lenient: e=5 becomes 1, unknown fields are skipped, and a piece without "=" ends
    // the reading, so "b=9600;zz;d=7" keeps the rate but falls back to d=8. Numbers out of range
    // stay as stored (d=9, p=5, t=-3), except that one too big for an int becomes 2147483647.
    // Limits are applied at the open, not here.
    struct row {
        char const* stored;
        char const* written;
    } const rows[] = {
        {"", defaults.c_str()},
        {"e=1;b=9600;d=7;s=2;p=1;f=3;t=5;m=2;x=1;y=0;z=3",
         "e=1;b=9600;d=7;s=2;p=1;f=3;t=5;m=2;x=1;y=0;z=3"},
        {"e=5;b=2400", "e=1;b=2400;d=8;s=1;p=0;f=0;t=0;m=1;x=0;y=0;z=0"},
        {"q=9;b=4800;w=x", "e=0;b=4800;d=8;s=1;p=0;f=0;t=0;m=1;x=0;y=0;z=0"},
        {"b=9600;zz;d=7", "e=0;b=9600;d=8;s=1;p=0;f=0;t=0;m=1;x=0;y=0;z=0"},
        {"d=9;p=5;f=3;z=7", "e=0;b=19200;d=9;s=1;p=5;f=3;t=0;m=1;x=0;y=0;z=7"},
        {"b=1800", "e=0;b=1800;d=8;s=1;p=0;f=0;t=0;m=1;x=0;y=0;z=0"},
        {"t=-3;m=99999999999", "e=0;b=19200;d=8;s=1;p=0;f=0;t=-3;m=2147483647;x=0;y=0;z=0"},
    };
    for (row const& r : rows) {
        auto p = make(r.stored);
        p->finalise();
        EXPECT_EQ(store_.get(key), r.written) << r.stored;
    }
    auto p = make("b=9600");
    // The settings hold the termios constant for the rate, while the record holds the plain
    // number.
    EXPECT_EQ(p->settings().speed_code, static_cast<int>(B9600));
    EXPECT_EQ(p->settings().device, "/dev/ttyAM0");
    EXPECT_EQ(p->get_name(), "S0");
}

TEST_F(PortTest, OpenStoresTheTimingsItUsedBack) {
    // The open brings t and m into 0..255, what one termios control character can hold: 300
    // becomes 255 and -4 becomes 0. If both are 0, m becomes 1; with t=9, m=0 may stay. finalise()
    // then writes the corrected values, not the stored ones.
    struct row {
        char const* stored;
        char const* timings;   // in the record written after the open
    } const rows[] = {
        {"t=0;m=0", "t=0;m=1"},
        {"t=300;m=300", "t=255;m=255"},
        {"t=-4;m=7", "t=0;m=7"},
        {"t=9;m=0", "t=9;m=0"},
    };
    for (row const& r : rows) {
        auto p = make(r.stored);
        ASSERT_TRUE(p->start()) << r.stored;
        p->finalise();
        EXPECT_NE(store_.get(key).find(r.timings), std::string::npos)
            << r.stored << " -> " << store_.get(key);
        // the line itself never waits: reads follow the loop
        EXPECT_TRUE(has_setting(stty("/dev/ttyAM0"), "min = 0"));
    }
}

// ---------------------------------------------------------------- open

TEST_F(PortTest, OpenSetsTheLine) {
    // Holds whatever the record says: no line editing, echo, signals or output changes. With hupcl
    // on, the last close would lower the modem lines and undo the idle levels that stop() leaves.
    std::vector<std::string> const always = {"-icanon", "-echo", "-isig", "-iexten", "-opost",
                                             "onocr",   "clocal", "cread", "ignbrk", "-hupcl",
                                             "min = 0", "time = 0"};
    // Values the port does not take still open the line: d=9 gives 5 data bits and p=5 gives even
    // parity. A parameter of 9 data bits ends differently, at 8 (see Parameters).
    struct row {
        char const* stored;
        std::vector<std::string> settings;   // as stty shows them
        int data_bits;                       // as the port set them (line model)
        bool parenb, parodd;
    } const rows[] = {
        {"", {"speed 19200 baud", "-cstopb", "-crtscts", "-ixon", "-ixoff"}, 8, false, false},
        {"b=9600", {"speed 9600 baud"}, 8, false, false},
        {"b=115200;s=2", {"speed 115200 baud", "cstopb"}, 8, false, false},
        {"f=1", {"crtscts", "-ixon", "-ixoff"}, 8, false, false},
        {"f=2", {"-crtscts", "ixon", "ixoff"}, 8, false, false},
        {"f=3", {"crtscts", "ixon", "ixoff"}, 8, false, false},
        // the pseudo-terminal forces 8 bits without parity; the port set these
        {"d=7;p=1", {"cs8", "-parenb", "parodd"}, 7, true, true},
        {"d=6;p=2", {"cs8", "-parenb", "-parodd"}, 6, true, false},
        {"d=9;p=5", {"cs8", "-parenb"}, 5, true, false},
        // a rate the port does not take opens at the default
        {"b=1800", {"speed 19200 baud"}, 8, false, false},
        {"b=0", {"speed 19200 baud"}, 8, false, false},
    };
    for (row const& r : rows) {
        SCOPED_TRACE(r.stored);
        auto p = make(r.stored);
        ASSERT_TRUE(p->start());
        EXPECT_TRUE(p->settings().running);
        std::string const shown = stty("/dev/ttyAM0");
        for (auto const& words : {r.settings, always})
            for (std::string const& s : words)
                EXPECT_TRUE(has_setting(shown, s)) << s << " missing in" << shown;
        termios set;
        // stty sees what the pseudo-terminal made of the request; the model keeps what the port
        // asked for, so size and parity are checked here.
        ASSERT_TRUE(tty_sim::attributes("/dev/ttyAM0", set));
        // Indexed by data bits less 5: 7 bits take sizes[2], CS7. CSIZE is a mask of several bits
        // and CS5 is 0 on Linux, so the field is compared as a whole, not tested for being set.
        tcflag_t const sizes[] = {CS5, CS6, CS7, CS8};
        EXPECT_EQ(set.c_cflag & CSIZE, sizes[r.data_bits - 5]);
        EXPECT_EQ((set.c_cflag & PARENB) != 0, r.parenb);
        EXPECT_EQ((set.c_cflag & PARODD) != 0, r.parodd);
        EXPECT_EQ(p->get_parameter(async::parameter_data_bits), r.data_bits);
        // Parity reads back as 0 for none, 1 for odd and 2 for even. PARODD counts only together
        // with PARENB.
        EXPECT_EQ(p->get_parameter(async::parameter_parity), !r.parenb ? 0 : r.parodd ? 1 : 2);
        p->stop();
        EXPECT_FALSE(p->settings().running);
    }
}

TEST_F(PortTest, OpenRaisesTheLinesAndSetsTheClosingWait) {
    struct lines_seen {
        unsigned long raise = 0, drop = 0;
        void outputs(char const* name, unsigned long& r, unsigned long& d) {
            EXPECT_STREQ(name, "S0");
            raise = r;
            drop = d;
        }
    } seen;
    // callback and seen are declared before the port and so outlive it, which the pointer handed
    // over below needs.
    auto callback = lum::callbacks::make((port::line_callback*)nullptr, seen, &lines_seen::outputs);
    auto p = make("");
    p->register_control_line_callbacks(nullptr, &callback);
    // The value before the open, so that the 20 seen afterwards is known to come from start().
    // Linux counts this wait in hundredths of a second: 3000 is 30 s, 20 is 0.2 s.
    EXPECT_EQ(tty_sim::closing_wait("/dev/ttyAM0"), 3000);
    ASSERT_TRUE(p->start());
    // a line without carrier must not hold up the loop: never a blocking open
    EXPECT_EQ(tty_sim::open_flags("/dev/ttyAM0"), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // Checked as plain numbers, 37 being 32 + 4 + 1. A renumbered sig_ constant would show here,
    // while tests that use the names on both sides would still pass.
    EXPECT_EQ(seen.raise, 37u);   // RTS, DTR and DCD-out
    EXPECT_EQ(seen.drop, 128u);   // RI-out
    EXPECT_EQ(outputs(), std::make_pair(true, true));
    EXPECT_EQ(tty_sim::closing_wait("/dev/ttyAM0"), 20);
    std::string const board = lum::test::read_file(lum::test::sim_log_dir() + "/board.log");
    EXPECT_NE(board.find("tty ttyAM0 serial settings: rts=1 dtr=1 closing_wait=20"), std::string::npos)
        << board;
    // what other processes of the device read
    EXPECT_NE(lum::test::read_file("/run/sim/tty/ttyAM0.out").find("rts=1 dtr=1 closing_wait=20"),
              std::string::npos);
}

TEST_F(PortTest, FailingRequestsAtOpen) {
    // Ends in a blank, and the open messages below begin with one, so two blanks are expected
    // between the name and the text.
    std::string const header = "lum::serial::async::port: S0: ";
    // The two serial-settings requests serve only the closing wait: when they fail, the port
    // prints a line and opens all the same. A failure of the open itself or of the attributes
    // makes start() return false and calls on_error() once.
    struct row {
        request failing;
        std::string line;   // printed
        bool opens;
    } const rows[] = {
        {request::get_serial, "serserver: cannot TIOCGSERIAL on fd ", true},
        {request::set_serial, "serserver: cannot TIOCSSERIAL on fd ", true},
        {request::open, header + " serial open failed.", false},
        {request::get_attributes, header + " get attributes failed.", false},
        {request::set_attributes, header + " set attributes failed.", false},
    };
    for (row const& r : rows) {
        SCOPED_TRACE(r.line);
        // Brings the closing wait back to 3000. The previous row ended with a successful start,
        // which sets 20, and the check for an unchanged wait below must not see that.
        tty_sim::reset();
        auto p = make("");
        // Armed after make() and right before start(), as it hits the next such request. It is
        // used up by that one, so the second start() of the row succeeds.
        tty_sim::fail_next("/dev/ttyAM0", r.failing, EIO);
        captured_output out;
        EXPECT_EQ(p->start(), r.opens);
        EXPECT_EQ(p->settings().running, r.opens);
        EXPECT_EQ(p->errors, r.opens ? 0 : 1);
        // The two messages of a port that opens end with the descriptor number, known only after
        // start(). It is added here rather than in the table.
        std::string const expected = r.opens ? r.line + std::to_string(p->fd()) + "\n" : r.line + "\n";
        EXPECT_EQ(out.text(), expected);
        if (r.opens) {
            EXPECT_EQ(tty_sim::closing_wait("/dev/ttyAM0"), 3000);
        }
        // closed again after a failure: a new open works
        p->stop();
        EXPECT_TRUE(p->start());
    }
    // at trace level 0 an open failure is quiet
    async::set_trace_level(async::trace_level_off);
    // The silence holds for open failures only; ParameterFailuresArePrinted shows that parameter
    // failures are printed at this level too.
    auto p = make("");
    tty_sim::fail_next("/dev/ttyAM0", request::open, ENOENT);
    captured_output out;
    EXPECT_FALSE(p->start());
    EXPECT_EQ(out.text(), "");
}

// ---------------------------------------------------------------- parameters

TEST_F(PortTest, Parameters) {
    // A refused value is replaced, not rejected: rates of 1800, 0 or -5 read back as 19200, and id
    // 1 set to 9 reads back as 8. Id 6 reads 0 whatever is set. The closed rows show the same
    // replacements without a start.
    struct row {
        int id, value;
        bool open;
        int read_back;
    } const rows[] = {
        {0, 9600, true, 9600},  {0, 460800, true, 460800}, {0, 1800, true, 19200},
        {0, 0, true, 19200},    {0, -5, true, 19200},      {1, 7, true, 7},
        {1, 5, true, 5},        {1, 9, true, 8},           {2, 2, true, 2},
        {2, 5, true, 2},        {2, 1, true, 1},           {2, 0, true, 0},
        {3, 2, true, 2},        {3, 3, true, 1},           {4, 1, true, 1},
        {4, 2, true, 2},        {4, 3, true, 2},           {4, 9, true, 0},
        {6, 1, true, 0},
        {0, 9600, false, 9600}, {0, 1800, false, 19200},   {1, 6, false, 6},
        {1, 9, false, 8},       {2, 5, false, 2},          {3, 2, false, 2},
        {4, 3, false, 2},       {6, 1, false, 0},
    };
    for (row const& r : rows) {
        SCOPED_TRACE(testing::Message() << r.id << " := " << r.value << (r.open ? " open" : " closed"));
        auto p = make("");
        // Taken before the change. For a closed port this is the value that must return at the
        // next start.
        int const stored = p->get_parameter(r.id);
        if (r.open) {
            ASSERT_TRUE(p->start());
        }
        captured_output out;
        p->set_parameter(r.id, r.value);
        EXPECT_EQ(p->get_parameter(r.id), r.read_back);
        // Replacing a value prints nothing; only failing requests do.
        EXPECT_EQ(out.text(), "");
        if (r.open && r.id == 0) {
            EXPECT_TRUE(has_setting(stty("/dev/ttyAM0"), "speed " + std::to_string(r.read_back) + " baud"));
        }
        if (!r.open) {
            // the next start applies the stored settings
            ASSERT_TRUE(p->start());
            // A value set while closed lasts only until start(), which applies the record's
            // settings again: with an empty record, 9600 set on the closed port goes back to
            // 19200.
            EXPECT_EQ(p->get_parameter(r.id), stored);
        }
    }
}

TEST_F(PortTest, ParameterFailuresArePrinted) {
    std::string const header = "lum::serial::async::port: S0: ";
    auto p = make("b=9600");
    ASSERT_TRUE(p->start());
    async::set_trace_level(async::trace_level_off);   // printed whatever the level
    // Setting a parameter reads the attributes, changes them and writes them back, so it can fail
    // at either request, each with its own text. Reading a parameter needs just the first.
    struct row {
        request failing;
        bool set;
        std::string line;
    } const rows[] = {
        {request::get_attributes, true, header + " set attributes (param get) failed.\n"},
        {request::set_attributes, true, header + " set attributes (params) failed.\n"},
        {request::get_attributes, false, header + " get attributes (param get) failed.\n"},
    };
    for (row const& r : rows) {
        tty_sim::fail_next("/dev/ttyAM0", r.failing, EIO);
        captured_output out;
        if (r.set) {
            EXPECT_FALSE(p->set_parameter(async::parameter_baud_rate, 38400));
        } else {
            // A failed read gives 0, which for the baud rate is no value the port would set.
            EXPECT_EQ(p->get_parameter(async::parameter_baud_rate), 0);
        }
        EXPECT_EQ(out.text(), r.line);
        // The armed failure is used up by now, so this read succeeds and shows that the failed set
        // left the line at 9600.
        EXPECT_EQ(p->get_parameter(async::parameter_baud_rate), 9600) << "the line changed";
    }
}

// ---------------------------------------------------------------- modem lines

TEST_F(PortTest, ModemInputsMakeTheSignalWord) {
    // The inputs stand in the order CTS, DSR, DCD, RI. RTS and DTR are in each word because
    // start() raised them.
    struct row {
        tty_sim::inputs in;
        unsigned long word;
    } const rows[] = {
        {{false, false, false, false}, sig_rts | sig_dtr},
        {{true, false, false, false}, sig_rts | sig_dtr | sig_cts},
        {{false, true, false, false}, sig_rts | sig_dtr | sig_dsr},
        {{false, false, true, false}, sig_rts | sig_dtr | sig_dcd_in},
        {{false, false, false, true}, sig_rts | sig_dtr | sig_ri_in},
        {{true, true, true, true}, sig_rts | sig_dtr | sig_cts | sig_dsr | sig_dcd_in | sig_ri_in},
    };
    auto p = make("");
    EXPECT_EQ(p->get_modem_signals(), 0u) << "closed";
    ASSERT_TRUE(p->start());
    for (row const& r : rows) {
        tty_sim::set_inputs("/dev/ttyAM0", r.in);
        EXPECT_EQ(p->get_modem_signals(), r.word);
        // The sample stores the same word in the settings, where it can be read without another
        // request to the driver.
        p->update_counters_and_state();
        EXPECT_EQ(p->settings().signals, r.word);
    }
    p->stop();
    // The last row left all four inputs high, so the 0 comes from the port being closed, not from
    // quiet lines.
    EXPECT_EQ(p->get_modem_signals(), 0u) << "closed";
}

TEST_F(PortTest, InputCallbackSetsAndClears) {
    struct board_lines {
        void inputs(char const*, unsigned long& set, unsigned long& clear) {
            // The driver's word here is RTS, DTR, CTS and DSR. Clearing CTS and RTS leaves DTR and
            // DSR, and setting adds DCD and RI. The two masks share no bit, so the result does not
            // depend on which is applied first.
            set = sig_dcd_in | sig_ri_in;
            clear = sig_cts | sig_rts;
        }
    } board;
    auto callback = lum::callbacks::make((port::line_callback*)nullptr, board, &board_lines::inputs);
    auto p = make("");
    p->register_control_line_callbacks(&callback, nullptr);
    ASSERT_TRUE(p->start());
    tty_sim::set_inputs("/dev/ttyAM0", {true, true, false, false});
    EXPECT_EQ(p->get_modem_signals(), sig_dtr | sig_dsr | sig_dcd_in | sig_ri_in);
    // with the driver failing, the set mask alone
    tty_sim::fail_next("/dev/ttyAM0", request::get_modem_lines, EIO);
    EXPECT_EQ(p->get_modem_signals(), sig_dcd_in | sig_ri_in);
}

TEST_F(PortTest, RaisingAndDroppingOutputs) {
    struct lines_seen {
        std::vector<std::pair<unsigned long, unsigned long>> calls;
        void outputs(char const*, unsigned long& r, unsigned long& d) { calls.push_back({r, d}); }
    } seen;
    auto callback = lum::callbacks::make((port::line_callback*)nullptr, seen, &lines_seen::outputs);
    auto p = make("");
    p->register_control_line_callbacks(nullptr, &callback);
    ASSERT_TRUE(p->start());
    // The rows build on each other, each starting from the levels the one before left; the first
    // starts with both lines high from start(). Reordering them changes the expected levels. Input
    // bits in either mask, as in the last two rows, move no output.
    struct row {
        unsigned long raise, drop;
        bool rts, dtr;   // afterwards
    } const rows[] = {
        {0, sig_rts, false, true},
        {0, sig_rts | sig_dtr, false, false},
        {sig_dtr, 0, false, true},
        {sig_rts, sig_dtr, true, false},
        {sig_rts | sig_dtr | sig_cts | sig_dsr, 0, true, true},
        {0, sig_dcd_in | sig_ri_in, true, true},
    };
    for (row const& r : rows) {
        // start() has already called the callback, so the list is emptied for an exact comparison.
        seen.calls.clear();
        p->set_modem_signals(r.raise, r.drop);
        EXPECT_EQ(outputs(), std::make_pair(r.rts, r.dtr)) << r.raise << "/" << r.drop;
        // One call per change, with the masks just as the caller gave them, input bits included.
        EXPECT_EQ(seen.calls, (std::vector<std::pair<unsigned long, unsigned long>>{{r.raise, r.drop}}));
    }
    // DCD-out and RI-out reach only the callback
    std::size_t const changes = tty_sim::output_history("/dev/ttyAM0").size();
    seen.calls.clear();
    p->set_modem_signals(sig_dcd_out, sig_ri_out);
    EXPECT_EQ(seen.calls, (std::vector<std::pair<unsigned long, unsigned long>>{{sig_dcd_out, sig_ri_out}}));
    EXPECT_EQ(tty_sim::output_history("/dev/ttyAM0").size(), changes);
    // a refused raise leaves the drop undone
    tty_sim::fail_next("/dev/ttyAM0", request::raise_modem_lines, EIO);
    // RTS is high already, so DTR staying high is what proves that the raise goes first and its
    // failure ends the call.
    p->set_modem_signals(sig_rts, sig_dtr);
    EXPECT_EQ(outputs(), std::make_pair(true, true));
    p->stop();
    seen.calls.clear();
    p->set_modem_signals(0, sig_rts);   // closed: nothing at all
    EXPECT_TRUE(seen.calls.empty());
}

TEST_F(PortTest, IdleLevels) {
    // x gives the resting level of RTS and y that of DTR; any value other than 0 tried here (1, 2,
    // 7) means high.
    struct row {
        char const* stored;
        bool rts, dtr;
    } const rows[] = {
        {"x=0;y=0", false, false}, {"x=1;y=0", true, false},
        {"x=0;y=1", false, true},  {"x=7;y=2", true, true},
    };
    for (row const& r : rows) {
        SCOPED_TRACE(r.stored);
        auto p = make(r.stored);
        ASSERT_TRUE(p->start());
        // the lines at the other levels before the stop
        unsigned long const idle_high = (r.rts ? 0ul + sig_rts : 0ul) | (r.dtr ? 0ul + sig_dtr : 0ul);
        p->set_modem_signals(sig_rts | sig_dtr, 0);
        // Both lines up, then the ones that rest high dropped, gives the opposite of the resting
        // levels. For x=1;y=0 that is RTS low and DTR high, so stop() has to move both lines to
        // pass.
        p->set_modem_signals(0, idle_high);
        ASSERT_EQ(outputs(), std::make_pair(!r.rts, !r.dtr));
        p->stop();
        EXPECT_EQ(outputs(), std::make_pair(r.rts, r.dtr)) << "at stop";
        // the set-up starts from the other levels, as another process left them
        tty_sim::reset();
        ::mkdir("/run/sim", 0755);
        ::mkdir(tty_sim::state_directory, 0755);
        std::ofstream(std::string(tty_sim::state_directory) + "/ttyAM0.out")
            << "rts=" << !r.rts << " dtr=" << !r.dtr << "\n";
        // Confirms that the model takes its levels from the file. The file is then written again
        // after a fresh reset, so the set-up does not depend on this look having come first.
        EXPECT_EQ(outputs(), std::make_pair(!r.rts, !r.dtr));
        tty_sim::reset();
        std::ofstream(std::string(tty_sim::state_directory) + "/ttyAM0.out")
            << "rts=" << !r.rts << " dtr=" << !r.dtr << "\n";
        p->initial_state_setup();
        EXPECT_EQ(outputs(), std::make_pair(r.rts, r.dtr)) << "set up";
        termios t;
        ASSERT_TRUE(tty_sim::attributes("/dev/ttyAM0", t));
        // The set-up works on a closed port and must clear HUPCL as well, or the levels it set
        // would fall at the last close.
        EXPECT_FALSE(t.c_cflag & HUPCL);
    }
    // open, the set-up leaves the line alone
    auto p = make("x=0;y=0");
    ASSERT_TRUE(p->start());
    p->initial_state_setup();
    // With x=0;y=0 the set-up would have dropped both lines, so both still high means it did
    // nothing.
    EXPECT_EQ(outputs(), std::make_pair(true, true));
}

TEST_F(PortTest, BackOffLines) {
    // z=1 drops RTS, z=2 drops DTR and z=3 both. Other values are not read as bits: 7 contains 1
    // and 2, yet leaves both lines up, as 0 does.
    struct row {
        int z;
        bool rts, dtr;   // during back-off
    } const rows[] = {{1, false, true}, {2, true, false}, {3, false, false}, {7, true, true}, {0, true, true}};
    for (row const& r : rows) {
        auto p = make("z=" + std::to_string(r.z));
        ASSERT_TRUE(p->start());
        p->backoff(true);
        EXPECT_EQ(outputs(), std::make_pair(r.rts, r.dtr)) << r.z;
        p->backoff(false);
        EXPECT_EQ(outputs(), std::make_pair(true, true)) << r.z;
    }
}

// Compares three views of one line: the flags in the driver's status file, the port's signal word
// and the UART8250 object reading the same device. They must agree on all six lines.
TEST_F(PortTest, DriverStatusFileShowsTheSameLines) {
    namespace hwserial = qvhw::Serial;
    pty_line console("/dev/ttyS0");
    auto p = make("", "/dev/ttyS0");
    ASSERT_TRUE(p->start());
    struct row {
        tty_sim::inputs in;
        unsigned long drop;
        char const* flags;
    } const rows[] = {
        {{false, false, false, false}, 0, "RTS|DTR"},
        {{true, true, false, false}, sig_rts, "CTS|DTR|DSR"},
        {{false, false, true, true}, sig_dtr, "RTS|CD|RI"},
        {{true, true, true, true}, 0, "RTS|CTS|DTR|DSR|CD|RI"},
    };
    std::pair<hwserial::SerialPortLine, unsigned long> const lines[] = {
        {hwserial::RTS, sig_rts}, {hwserial::CTS, sig_cts},    {hwserial::DTR, sig_dtr},
        {hwserial::DSR, sig_dsr}, {hwserial::CD, sig_dcd_in}, {hwserial::RI, sig_ri_in}};
    for (row const& r : rows) {
        // Both outputs go up first, so a row's drop does not depend on the row before.
        p->set_modem_signals(sig_rts | sig_dtr, 0);
        p->set_modem_signals(0, r.drop);
        tty_sim::set_inputs("/dev/ttyS0", r.in);
        int fd = lum::platform::hardware::open("/proc/tty/driver/serial", O_RDONLY);
        ASSERT_GE(fd, 0);
        char text[1024] = {};
        // Reading one byte less than the zeroed array holds keeps the text terminated.
        lum::platform::hardware::read(fd, text, sizeof text - 1);
        lum::platform::hardware::close(fd);
        std::string const status = text;
        std::string const line0 = status.substr(status.find("\n0: "), status.find("\n1: ") - status.find("\n0: "));
        EXPECT_NE(line0.find(std::string(" ") + r.flags), std::string::npos) << status;
        EXPECT_NE(status.find("\n1: uart:16550A port:000002F8 irq:3 tx:0 rx:0 RTS|DTR"), std::string::npos)
            << "a line without a model keeps the file's flags: " << status;
        unsigned long const word = p->get_modem_signals();
        hwserial::UART8250 hardware("S1", "/dev/ttyS0", 0);
        for (auto const& [line, bit] : lines)
            EXPECT_EQ(hardware.ControlLineState(line), (word & bit) != 0) << hwserial::SerialPortLineStr(line);
    }
}

TEST_F(PortTest, CountersFromTheDriver) {
    auto p = make("");
    // The values stand for frame, overrun, parity and break, in that order; four different numbers
    // would reveal a mix-up.
    tty_sim::set_counters("/dev/ttyAM0", {3, 4, 5, 6});
    p->update_counters_and_state();
    EXPECT_EQ(p->settings().frame_errors, 0u) << "closed: not sampled";
    ASSERT_TRUE(p->start());
    p->update_counters_and_state();
    EXPECT_EQ(p->settings().frame_errors, 3u);
    EXPECT_EQ(p->settings().overruns, 4u);
    EXPECT_EQ(p->settings().parity_errors, 5u);
    EXPECT_EQ(p->settings().breaks, 6u);
    tty_sim::set_counters("/dev/ttyAM0", {7, 7, 7, 7});
    p->stop();   // sampled at stop
    // No update was asked for after the change to 7, so stop() must have taken this last sample
    // itself.
    EXPECT_EQ(p->settings().breaks, 7u);
}

// The web pages sample from their own thread, under the loop's guard,
// while the loop closes and opens the port.
TEST_F(PortTest, SamplingFromAnotherThread) {
    // Closes and reopens the port at each timeout on the loop's thread. The count is atomic
    // because the test's thread reads it meanwhile.
    class cycling_port : public test_port {
    public:
        using test_port::test_port;
        std::atomic<int> cycles{0};
        void timeout() override {
            stop();
            start();
            ++cycles;
        }
    };
    lum::async::core loop(100);
    auto p = std::make_unique<cycling_port>(store_.agent(), pool_, "S0", "/dev/ttyAM0", 40);
    tty_sim::set_counters("/dev/ttyAM0", {1, 2, 3, 4});
    tty_sim::set_inputs("/dev/ttyAM0", {true, false, false, false});
    ASSERT_TRUE(p->start());
    loop.insert_client(*p);
    p->set_timeout(1);
    loop.start();
    for (int i = 0; i < 200; ++i) {
        p->update_counters_and_state();
        EXPECT_EQ(p->settings().frame_errors, 1u);
        // the loop samples at its own stops too, with the lines at rest
        unsigned long const signals = p->settings().signals;
        // Open, the word is RTS, DTR and CTS; sampled at a stop, after both outputs went to rest,
        // it is CTS alone. A word with just one output, or 0 from a closed port, would mean a
        // sample taken halfway or while closed.
        EXPECT_TRUE(signals == (sig_rts | sig_dtr | sig_cts) || signals == sig_cts) << signals;
    }
    // Makes sure that the port really was cycling; otherwise the samples would have proved
    // nothing.
    EXPECT_TRUE(eventually([&] { return p->cycles > 10; }));
    // The port is destroyed before the loop, being declared later, so the loop has to let go of it
    // first.
    loop.remove_client(*p);
    loop.stop();
}

// ---------------------------------------------------------------- data

TEST_F(PortTest, FarEndBytesArriveInBuffersOfAtMost512) {
    auto p = make("");
    ASSERT_TRUE(p->start());
    std::string sent;
    // The pattern repeats every 251 bytes, which does not divide 512, so a lost or doubled buffer
    // shifts it. It also contains carriage returns, flow control and interrupt characters, which
    // the line must pass unchanged.
    for (int i = 0; i < 2000; ++i)
        sent += static_cast<char>(i % 251);
    line_.send(sent);
    p->read_waiting();
    EXPECT_EQ(p->data(), sent);
    for (auto const& r : p->reads)
        EXPECT_LE(r.fill, 512);
    EXPECT_EQ(p->settings().bytes_received, sent.size());
    EXPECT_EQ(p->errors, 0);
}

TEST_F(PortTest, AStalledFarEndKeepsTheTailAndDropsThe42ndBuffer) {
    auto p = make("");
    ASSERT_TRUE(p->start());
    // Raised for the message about the dropped buffer, which is expected below.
    async::set_trace_level(async::trace_level_med);
    std::string expected;
    int next = 0;
    auto full_buffer = [&] {
        handle h(pool_);
        std::string bytes;
        // Eight runs of 64 equal letters, starting one letter later in each buffer: a to h, then b
        // to i. Neighbouring buffers differ, so swapped ones show.
        for (int i = 0; i < 512; ++i)
            bytes += static_cast<char>('a' + (next + i / 64) % 26);
        ++next;
        h.copy(bytes.data(), 512);
        return std::make_pair(std::move(h), bytes);
    };
    // until the pseudo-terminal takes no more: its writes stop short
    for (int i = 0; i < 400 && p->queued() == 0; ++i) {
        auto [h, bytes] = full_buffer();
        expected += bytes;
        p->write_data(h);
        p->writable();
    }
    // One buffer waits: the one whose writing stopped short, with its unsent tail.
    ASSERT_EQ(p->queued(), 1u) << "the line never filled up";
    // 41 may wait; the 42nd is dropped
    while (p->queued() < 41) {
        auto [h, bytes] = full_buffer();
        expected += bytes;
        p->write_data(h);
    }
    {
        // These bytes are not added to expected, as this buffer must never reach the far end.
        auto [h, bytes] = full_buffer();
        captured_output out;
        p->write_data(h);
        EXPECT_EQ(out.text(), "lum::serial::async::port: S0: dropped packet (len: 512, txq: 41)\n");
        EXPECT_EQ(p->queued(), 41u);
    }
    // the far end reads again: everything but the dropped buffer, in order
    std::string got;
    // An empty queue is not enough to stop, since sent bytes may still wait in the
    // pseudo-terminal. The bound on the rounds ends the test if bytes were lost.
    for (int i = 0; i < 2000 && (p->queued() > 0 || got.size() < expected.size()); ++i) {
        p->writable();
        got += line_.receive(20);
    }
    // The sizes come first for a readable failure; the contents are compared as a truth value,
    // which keeps the long strings out of the message.
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "bytes lost or reordered";
    EXPECT_EQ(p->settings().bytes_sent, expected.size());
}

TEST_F(PortTest, ByteCountersRestartAtEachOpen) {
    auto p = make("");
    ASSERT_TRUE(p->start());
    line_.send("12345");
    p->read_waiting();
    handle h(pool_);
    h.copy("abc", 3);
    // write_data() queues the buffer; the sending and counting are seen after writable(), which
    // the loop would otherwise call.
    p->write_data(h);
    p->writable();
    EXPECT_EQ(line_.receive(), "abc");
    EXPECT_EQ(p->settings().bytes_received, 5u);
    EXPECT_EQ(p->settings().bytes_sent, 3u);
    p->stop();
    EXPECT_EQ(p->settings().bytes_received, 5u) << "kept while closed";
    ASSERT_TRUE(p->start());
    EXPECT_EQ(p->settings().bytes_received, 0u);
    EXPECT_EQ(p->settings().bytes_sent, 0u);
    // closed, a buffer is dropped without a word
    p->stop();
    handle late(pool_);
    late.copy("x", 1);
    captured_output out;
    p->write_data(late);
    // The port takes the buffer out of the handle even when it drops it, so the caller is left
    // with an empty one either way.
    EXPECT_TRUE(late.empty());
    EXPECT_EQ(out.text(), "");
}

TEST_F(PortTest, AHungUpLineFails) {
    auto p = make("");
    ASSERT_TRUE(p->start());
    line_.pull();
    // Returns as soon as on_error() has been called; exactly one call is expected for one hang-up.
    p->read_waiting();
    EXPECT_EQ(p->errors, 1);
}

}  // namespace
