// The digital I/O service, pass by pass on the simulated driver
// (immediate sampling, the 1-s and 10-s waits recorded instead of slept),
// with doubles for the limiter, the agent, the DNP3 endpoint and e-mail.
#include <gtest/gtest.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lum/configs/agent.h"
#include "lum/platform/gpio_model.h"
#include "lum/platform/hardware_sim.h"
#include "lum/snmp/mib/trap.h"
#include "qv/zel/gpio/service.h"
#include "qv/zel/rate_limit.h"
#include "qv/zel/snmp/oid_builder.h"
#include "qv/zel/snmp/traps.h"

namespace {

namespace driver = lum::platform::gpio_model;
namespace board = lum::platform::hardware::sim;
using qv::zel::gpio::point;

// A new settings directory for each call, so one test's records are not read by the next:
// /etc/config/gpio-test-1/zel, then gpio-test-2 and so on.
std::string fresh_base() {
    static int n = 0;
    return "/etc/config/gpio-test-" + std::to_string(++n) + "/zel";
}

// Records every notification as a line, in order.
struct recorder : qv::zel::gpio::outlets {
    // The time is always 1000, so events never grow old and the limiter's window doesn't move on
    // during a test. However long a test takes, the limit is reached after the same number of
    // events.
    bool can_event() override { return limiter.can_event_at(1000); }
    // The notification the daemon's outlets would send, as the SNMP
    // side builds it.
    void snmp_trap(point& p, int index) override {
        // Nothing is noted when the trap can't be built, as happens while the identifiers are
        // unset. With mib_ids in place, a line such as "trap 10 1=2 3=1 4=1" reads: input trap,
        // point number 2, closed, one toggle.
        lum::snmp::mib::trap t;
        if (!qv::zel::snmp::make_gpio_trap(t, p, index))
            return;
        std::ostringstream line;
        // The last arc tells the two traps apart: 10 for inputs and 11 for outputs, as mib_ids
        // sets them.
        line << "trap " << t.get_oid()[t.get_oid_length() - 1];
        // snmpTrapOID.0 first, then number, state, toggles
        for (auto* v = t.variables() ? t.variables()->next_variable : nullptr; v;
             v = v->next_variable)
            line << " " << v->name[v->name_length - 1] << "=" << *v->val.integer;
        notes.push_back(line.str());
    }
    // The index counts from 0 while the trap's number counts from 1, so input 1 gives "dnp3 in1"
    // next to "trap 10 1=2".
    void dnp3_event(point& p, int index) override {
        notes.push_back(std::string("dnp3 ") + (p.type == qv::zel::gpio::input ? "in" : "out") +
                        std::to_string(index));
    }
    std::string host_name() override { return "unit"; }
    // The service adds its text after this header, so a mail's body in the notes starts with
    // HEADER.
    void email_header(std::string& body) override { body = "HEADER\n"; }
    void send_email(std::string& subject, std::string& body) override {
        notes.push_back("mail " + subject + " | " + body);
    }
    qv::zel::rate_limit limiter;
    std::vector<std::string> notes;
};

// The MIB's identifiers as the application MIB will set them.
struct mib_ids {
    // The identifiers are globals of the process. Setting them here and clearing them in the
    // destructor limits them to a scope, so tests about a missing MIB don't depend on which tests
    // ran before. The input trap becomes .1.3.6.1.4.1.9.20.0.10.
    mib_ids() {
        unsigned long const in_table[] = {5, 1}, out_table[] = {5, 2};
        unsigned long const in_trap[] = {20, 0, 10}, out_trap[] = {20, 0, 11};
        qv::zel::snmp::gpio_inputs_table_oid.set_dotted(".1.3.6.1.4.1.9", in_table, 2);
        qv::zel::snmp::gpio_outputs_table_oid.set_dotted(".1.3.6.1.4.1.9", out_table, 2);
        qv::zel::snmp::trap_gpio_input_oid.set_dotted(".1.3.6.1.4.1.9", in_trap, 3);
        qv::zel::snmp::trap_gpio_output_oid.set_dotted(".1.3.6.1.4.1.9", out_trap, 3);
    }
    ~mib_ids() {
        qv::zel::snmp::gpio_inputs_table_oid.clear();
        qv::zel::snmp::gpio_outputs_table_oid.clear();
        qv::zel::snmp::trap_gpio_input_oid.clear();
        qv::zel::snmp::trap_gpio_output_oid.clear();
    }
};

// A service on a freshly reset simulator, configured but not started: tests call poll_once()
// themselves, so no thread runs and the order of notes, masks and waits is fixed.
struct unit {
    explicit unit(std::vector<char const*> records = {})
        : agent(fresh_base(), 3, 5000, true, false, true), io(agent, out) {
        // The simulated board and driver are shared by the whole process, so they are reset before
        // init(), or an earlier test's inputs and recorded writes would still be there.
        board::reset();
        driver::reset();
        driver::set_pacing(driver::pacing::immediate);
        io.init(2, 2);
        // Records are matched to these keys by position. A null entry or a shorter list leaves the
        // key unset, and the point takes its defaults. More than six records would run past the
        // array.
        char const* keys[] = {"gpio-input-0", "gpio-input-1", "gpio-output-0", "gpio-output-1",
                              "gpio-general", "gpio-general-email"};
        for (std::size_t i = 0; i < records.size(); ++i)
            if (records[i])
                agent.get(keys[i])->set(records[i]);
        io.update(false);
        io.update(true);
        // Keeps the length of each wait in place of sleeping, so the 10-s retries cost no time and
        // can be compared.
        io.set_wait([this](unsigned long us) { waits.push_back(us); });
    }
    // Injected failures live in the shared simulator, so they are lifted here in case a test ended
    // before lifting its own.
    ~unit() {
        board::fail_open(driver::device, 0);
        board::fail_request(driver::device, driver::set_outputs, 0);
        board::fail_request(driver::device, driver::read_inputs, 0);
    }
    // Dereferences without a check, so n must be 0 or 1, the points that init(2, 2) makes.
    point& in(int n) { return *io.get_point(qv::zel::gpio::input, n); }
    point& out_point(int n) { return *io.get_point(qv::zel::gpio::output, n); }
    // The masks in the order written, bit n for output n: 2 means that output 1 is closed and
    // output 0 open.
    std::vector<std::uint32_t> masks() {
        std::vector<std::uint32_t> m;
        for (auto const& w : driver::output_writes())
            m.push_back(w.mask);
        return m;
    }

    lum::configs::agent agent;
    // Declared before io, which is built from it and calls it, so it also outlives io.
    recorder out;
    qv::zel::gpio::service io;
    std::vector<unsigned long> waits;
};

enum class fault { none, open, set, read };

struct pass {
    // Bit n is input n, and a set bit is a closed input.
    std::uint32_t inputs;
    int want0 = -1;   // an output's wanted state set before the pass; -1 as it is
    int want1 = -1;
    // A pass with a fault polls twice: once with the failure in place and once after it is lifted.
    fault f = fault::none;
};

struct row {
    // Filled from __LINE__, so a failing check names the row it belongs to.
    int line;
    char const* what;
    std::vector<char const*> records;   // inputs 0 and 1, outputs 0 and 1, general, e-mail
    std::vector<pass> passes;
    char const* states;                 // inputs 0, 1, outputs 0, 1
    // Closings alone are counted: a point that closes and opens again has 1.
    std::vector<std::uint32_t> toggles; // the same order
    // A pass that finds the point closed adds 2, so the first row's input, closed for two passes
    // and then open, has 4.
    std::vector<std::uint32_t> closed;  // tenths of a second
    std::vector<std::string> notes;
    // A mask is written when the device is opened and when an output changes, not on each pass.
    // The row with output 0 closed and reopened has 0, 1, 0 for four passes.
    std::vector<std::uint32_t> masks;   // output masks written
    // The 1-s wait comes once for each successful opening and the 10-s wait after a failure, so a
    // device lost once in mid-run gives 1 s, 10 s, 1 s.
    std::vector<unsigned long> waits;   // microseconds
};

constexpr unsigned long s1 = 1000000, s10 = 10000000;

// Everything enabled, every trigger on both transitions.
constexpr char const* all_in0 = "l=Door;e=1;d=0;t=3;s=0;x=3;y=3";
// As the rows below show, t picks the transitions for traps, x those for DNP3 events and y those
// for e-mails: 1 is on closing, 2 on opening, 3 on both and 0 on neither.
constexpr char const* all_in1 = "l=Pump;e=1;d=0;t=3;s=0;x=3;y=3";
constexpr char const* all_out0 = "l=Siren;e=1;d=0;t=3;s=0;x=3;y=3";
// The default is closed here, so the first mask written with this record is 2.
constexpr char const* all_out1 = "l=Lamp;e=1;d=1;t=3;s=0;x=3;y=3";

TEST(Gpio, PassByPass) {
    row const rows[] = {
        {__LINE__, "defaults: disabled points raise nothing, but count",
         {},
         {{0b01}, {0b01}, {0b00}},
         "0000", {1, 0, 0, 0}, {4, 0, 0, 0}, {}, {0}, {s1}},
        {__LINE__, "first pass: every enabled point counts as changed",
         {all_in0, all_in1, all_out0, all_out1, nullptr, "n=0;"},
         {{0b10}},
         "0101", {0, 1, 0, 1}, {0, 2, 0, 2},
         {"trap 10 1=1 3=0 4=0", "dnp3 in0", "trap 10 1=2 3=1 4=1", "dnp3 in1",
          "trap 11 1=1 3=0 4=0", "dnp3 out0", "trap 11 1=2 3=1 4=1", "dnp3 out1",
          "mail unit - GPIO - Door: Open, Pump: Closed, Siren: Open, Lamp: Closed | HEADER\n\n"
          "Door: Open\nPump: Closed\nSiren: Open\nLamp: Closed\n"},
         {2}, {s1}},
        {__LINE__, "close only: a trigger of 1 fires on close, not on open",
         {"l=A;e=1;t=1;x=1;y=0", "l=B;e=1;t=2;x=2;y=0"},
         {{0b00}, {0b01}, {0b00}, {0b10}},
         "0100", {1, 1, 0, 0}, {2, 2, 0, 0},
         // pass 1: B open fires (2); pass 2: A closes (1); pass 3: A opens
         // (nothing); pass 4: B closes (nothing)
         {"trap 10 1=2 3=0 4=0", "dnp3 in1", "trap 10 1=1 3=1 4=1", "dnp3 in0"},
         {0}, {s1}},
        {__LINE__, "an output changed by another thread is written and notifies",
         {nullptr, nullptr, "l=Siren;e=1;t=0;x=3;y=3"},
         {{0}, {0, 1}, {0}, {0, 0}},
         "0000", {0, 0, 1, 0}, {0, 0, 4, 0},
         {"dnp3 out0", "mail unit - GPIO - Siren: Open | HEADER\n\nSiren: Open\n",
          "dnp3 out0", "mail unit - GPIO - Siren: Closed | HEADER\n\nSiren: Closed\n",
          "dnp3 out0", "mail unit - GPIO - Siren: Open | HEADER\n\nSiren: Open\n"},
         {0, 1, 0}, {s1}},
        {__LINE__, "outputs take their defaults at start (output 1's default is closed)",
         {nullptr, nullptr, nullptr, "l=Lamp;e=0;d=1"},
         {{0}},
         "0001", {0, 0, 0, 1}, {0, 0, 0, 2}, {}, {2}, {s1}},
        {__LINE__, "the e-mail text is included when asked; ';' in the SMS text is kept",
         {"l=Door;e=1;y=1", nullptr, nullptr, nullptr, "l=2;m=1;n=0;p=a;b=c", "n=1;"},
         {{0}, {1}},
         "1000", {1, 0, 0, 0}, {2, 0, 0, 0},
         {"mail unit - GPIO - Door: Closed | HEADER\n\nUser message:\nhello\n\nDoor: Closed\n"},
         {0}, {s1}},
        {__LINE__, "an open failure: retried after 10 s, then the outputs first",
         {nullptr, nullptr, nullptr, "d=1"},
         {{0, -1, -1, fault::open}, {1}},
         "1001", {1, 0, 0, 1}, {2, 0, 0, 4}, {}, {2}, {s10, s1}},
        {__LINE__, "a set failure: closed, 10 s, reopened, outputs written again, "
                   "nothing for unchanged points",
         {all_in0, all_in1, all_out0, nullptr},
         {{0b01}, {0b01, 1, -1, fault::set}, {0b01}},
         "1010", {1, 0, 1, 0}, {8, 0, 6, 0},
         {"trap 10 1=1 3=1 4=1", "dnp3 in0", "trap 10 1=2 3=0 4=0", "dnp3 in1",
          "trap 11 1=1 3=0 4=0", "dnp3 out0",
          "mail unit - GPIO - Door: Closed, Pump: Open, Siren: Open | HEADER\n\n"
          "Door: Closed\nPump: Open\nSiren: Open\n",
          // the failed pass counted output 0 as changed and notified (its
          // e-mail is lost with the pass); the reopen writes the mask
          // first and finds nothing changed
          "trap 11 1=1 3=1 4=1", "dnp3 out0"},
         {0, 1}, {s1, s10, s1}},
        {__LINE__, "a read failure: closed, 10 s, reopened, the inputs read again",
         {all_in0},
         {{0b00}, {0b01, -1, -1, fault::read}, {0b01}},
         "1000", {1, 0, 0, 0}, {4, 0, 0, 0},
         {"trap 10 1=1 3=0 4=0", "dnp3 in0", "mail unit - GPIO - Door: Open | HEADER\n\nDoor: Open\n",
          "trap 10 1=1 3=1 4=1", "dnp3 in0",
          "mail unit - GPIO - Door: Closed | HEADER\n\nDoor: Closed\n"},
         {0, 0}, {s1, s10, s1}},
    };
    // Lives across all the rows, so each of them can send traps.
    mib_ids ids;
    for (auto const& r : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << r.line << ": " << r.what);
        std::vector<char const*> records = r.records;
        // A new unit for each row, with its own directory, notes and reset simulator, so the rows
        // can be reordered or run alone.
        unit u(records);
        // Set for every row, but it shows up in a mail only where the general record asks for it
        // with m=1.
        u.io.set_email_string("hello");
        // The rows poll without start(), so the outputs are put at their defaults here.
        for (int n = 0; n < 2; ++n)
            u.out_point(n).state = u.out_point(n).default_state.load();
        for (auto const& p : r.passes) {
            driver::set_inputs(p.inputs);
            // Writes the wanted state straight into the point, as another thread would; the next
            // poll finds the difference and writes the mask.
            if (p.want0 >= 0)
                u.out_point(0).state = p.want0 != 0;
            if (p.want1 >= 0)
                u.out_point(1).state = p.want1 != 0;
            switch (p.f) {
            case fault::open:
                // The device isn't open yet on a row's first pass, so the failure strikes there;
                // on a later pass the open device would not be opened again.
                board::fail_open(driver::device, EIO);
                u.io.poll_once();
                EXPECT_FALSE(u.io.device_open());
                board::fail_open(driver::device, 0);
                break;
            case fault::set:
                // Strikes only when a mask has to be written, so the pass must also change an
                // output, as the row does with output 0 going to 1.
                board::fail_request(driver::device, driver::set_outputs, EIO);
                u.io.poll_once();
                EXPECT_FALSE(u.io.device_open());
                board::fail_request(driver::device, driver::set_outputs, 0);
                break;
            case fault::read:
                board::fail_request(driver::device, driver::read_inputs, EIO);
                // This poll ends before any input is counted, so the time closed grows with the
                // later, successful polls alone.
                u.io.poll_once();
                EXPECT_FALSE(u.io.device_open());
                board::fail_request(driver::device, driver::read_inputs, 0);
                break;
            case fault::none: break;
            }
            // After a fault this is the poll that reopens the device; otherwise it is the pass
            // itself.
            u.io.poll_once();
            EXPECT_TRUE(u.io.device_open());
        }
        // Collected in the order the rows are written in: inputs 0 and 1, then outputs 0 and 1.
        std::string states;
        std::vector<std::uint32_t> toggles, closed;
        for (point* p : {&u.in(0), &u.in(1), &u.out_point(0), &u.out_point(1)}) {
            states += p->state ? '1' : '0';
            toggles.push_back(p->toggles);
            closed.push_back(p->closed_time);
        }
        EXPECT_EQ(states, r.states);
        EXPECT_EQ(toggles, r.toggles);
        EXPECT_EQ(closed, r.closed);
        EXPECT_EQ(u.out.notes, r.notes);
        EXPECT_EQ(u.masks(), r.masks);
        EXPECT_EQ(u.waits, r.waits);
        // One open descriptor, even after a failure and a reopening: the service closed the old
        // one first.
        EXPECT_EQ(driver::open_now(), 1);
    }
}

TEST(Gpio, ElevenTrapsWithinTheWindowSendTen) {
    mib_ids ids;
    unit u({"l=A;e=1;t=3"});
    for (int pass = 0; pass < 11; ++pass) {
        // The input alternates from open, and the first pass counts as a change even so, which
        // makes eleven changes in eleven polls.
        driver::set_inputs(pass % 2);
        u.io.poll_once();
    }
    // The record asks for traps alone, so the notes are the traps. All eleven fall at the same
    // moment for the limiter, and it lets ten through.
    EXPECT_EQ(u.out.notes.size(), 10u);
}

TEST(Gpio, NoTrapBeforeTheApplicationMib) {
    unit u({"l=A;e=1;t=3;x=3"});
    u.io.poll_once();
    // The first pass counts the point as changed. The trap can't be built without identifiers, but
    // the DNP3 event must still go out.
    EXPECT_EQ(u.out.notes, std::vector<std::string>{"dnp3 in0"});
}

// A change seen before the agent made its identifiers must not leave the
// service unable to send once they exist.
TEST(Gpio, TrapsFollowOnceTheMibArrivesLate) {
    unit u({"l=A;e=1;t=3;x=3"});
    driver::set_inputs(1);
    u.io.poll_once();
    // Created between the two polls, so the closing is seen without identifiers and the opening
    // with them.
    mib_ids ids;
    driver::set_inputs(0);
    u.io.poll_once();
    // The trap shows state 0 but one toggle, because the closing was counted though its trap could
    // not be sent, and an opening adds none.
    EXPECT_EQ(u.out.notes,
              (std::vector<std::string>{"dnp3 in0", "trap 10 1=1 3=0 4=1", "dnp3 in0"}));
}

TEST(Gpio, ANotificationThatThrowsLetsPollingGoOn) {
    struct throwing : recorder {
        void dnp3_event(point&, int) override { throw std::runtime_error("gone"); }
    };
    lum::configs::agent agent(fresh_base(), 3, 5000, true, false, true);
    // Built by hand because unit holds a plain recorder; as there, the simulator is reset before
    // init().
    throwing out;
    qv::zel::gpio::service io(agent, out);
    board::reset();
    driver::reset();
    driver::set_pacing(driver::pacing::immediate);
    io.init(2, 2);
    agent.get("gpio-input-0")->set("l=A;e=1;x=3;y=3");
    io.update(true);
    io.set_wait([](unsigned long) {});
    driver::set_inputs(1);
    io.poll_once();
    io.poll_once();
    EXPECT_TRUE(io.device_open());
    // The first poll mails even though the DNP3 event threw before it, and the second finds no
    // change and sends nothing.
    ASSERT_EQ(out.notes.size(), 1u);   // the e-mail still went
    // Two polls with the input closed, 2 each: the exception didn't cost the first its count.
    EXPECT_EQ(io.get_point(0, 0)->closed_time, 4u);
}

// Reads a stored record into a point and writes it back, so the second column shows both how
// values are parsed and what defaults fill the gaps. For instance t=010 is decimal and comes back
// as 10, while e=0x1 stops at the x and counts as 0.
TEST(Gpio, RecordsRoundTrip) {
    struct row {
        int line;
        char const* stored;
        char const* written;   // after update and finalise
    } const rows[] = {
        {__LINE__, "", "l=Input-1;e=0;d=0;t=0;s=0;x=0;y=0"},
        {__LINE__, "l=Door;e=1;d=1;t=1;s=2;x=3;y=2", "l=Door;e=1;d=1;t=1;s=2;x=3;y=2"},
        // any non-zero decimal is true; base 10; unknown letters skipped
        {__LINE__, "e=7;d=-1;t=010;q=9", "l=Input-1;e=1;d=1;t=10;s=0;x=0;y=0"},
        {__LINE__, "e=0x1;d=00", "l=Input-1;e=0;d=0;t=0;s=0;x=0;y=0"},
        // a label with ';' (from an older writer) cuts the record there
        {__LINE__, "l=a;b;e=1", "l=a;e=0;d=0;t=0;s=0;x=0;y=0"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << r.line);
        unit u({r.stored});
        // Writes the points back to the agent in full, with the fields in a fixed order, so even
        // an empty record comes back complete.
        u.io.finalise();
        EXPECT_STREQ(u.agent.get("gpio-input-0")->peek(), r.written);
    }
    // Here p takes the rest of the record, semicolons included, so it has to stand last; the
    // unknown o=5 is dropped on writing.
    unit u({nullptr, nullptr, nullptr, nullptr, "l=1;m=0;n=1;o=5;p=text; with;semicolons",
            "n=1;"});
    u.io.set_email_string("body text");
    u.io.finalise();
    EXPECT_STREQ(u.agent.get("gpio-general")->peek(), "l=1;m=0;n=1;p=text; with;semicolons");
    // The body text set above doesn't go into this record, which keeps its n=1;.
    EXPECT_STREQ(u.agent.get("gpio-general-email")->peek(), "n=1;");
    // Nothing was stored for this output, so its defaults are written, with the label numbered
    // from 1.
    EXPECT_STREQ(u.agent.get("gpio-output-1")->peek(), "l=Output-2;e=0;d=0;t=0;s=0;x=0;y=0");
}

TEST(Gpio, LabelsRefuseWhatTheRecordCannotHold) {
    unit u;
    struct row {
        char const* label;
        // Semicolons and control characters are refused, since a semicolon would end the label
        // early in the record. The empty label is allowed, and so are UTF-8 letters, whose bytes
        // lie above 127.
        bool taken;
    } const rows[] = {{"Front door", true}, {"a;e=1", false}, {"line\nbreak", false},
                      {"tab\there", false}, {"", true}, {"Ütür", true}};
    for (auto const& r : rows) {
        SCOPED_TRACE(r.label);
        // Read anew for each row, because an accepted label stays: after "Front door", the refused
        // "a;e=1" must leave "Front door" in place.
        std::string const before = u.io.label_of(u.in(0));
        EXPECT_EQ(u.io.set_label(u.in(0), r.label), r.taken);
        EXPECT_EQ(u.io.label_of(u.in(0)), r.taken ? r.label : before);
    }
}

TEST(Gpio, PointsAndCounts) {
    unit u;
    EXPECT_TRUE(u.io.has_gpio());
    EXPECT_EQ(u.io.get_count(qv::zel::gpio::input), 2);
    EXPECT_EQ(u.io.get_count(qv::zel::gpio::output), 2);
    // One past the last index and, below, a negative one: both give null rather than a
    // neighbouring point.
    EXPECT_EQ(u.io.get_point(0, 2), nullptr);
    EXPECT_EQ(u.io.get_point(1, -1), nullptr);
    EXPECT_EQ(u.in(1).label, "Input-2");
    EXPECT_EQ(u.out_point(0).label, "Output-1");
    lum::configs::agent agent(fresh_base(), 3, 5000, true, false, true);
    recorder out;
    qv::zel::gpio::service none(agent, out);
    none.init(0, 0);
    EXPECT_FALSE(none.has_gpio());
    none.start();   // no thread without points
}

// The thread: paced by the stepped driver, outputs at their defaults.
TEST(Gpio, TheThreadPollsPassByPass) {
    lum::configs::agent agent(fresh_base(), 3, 5000, true, false, true);
    recorder out;
    board::reset();
    driver::reset();
    // In stepped pacing the service's thread stops at its read until pass() lets it through, so
    // the test can change things between two passes without a race.
    driver::set_pacing(driver::pacing::stepped);
    // Held by pointer so that the test can end the thread before it restores the driver.
    auto io = std::make_unique<qv::zel::gpio::service>(agent, out);
    io->init(2, 2);
    agent.get("gpio-output-1")->set("d=1");
    io->update(true);
    io->set_wait([](unsigned long) {});
    io->start();
    // Once the thread has reached its read, the outputs have already been written, so the mask
    // below can be checked without another wait.
    ASSERT_TRUE(driver::wait_for_reader());
    // Bit 1 is output 1, whose record sets its default to closed; start() applied it without help
    // from the test.
    EXPECT_EQ(driver::outputs(), 0b10u);
    driver::set_inputs(0b11);
    ASSERT_TRUE(driver::pass());
    EXPECT_TRUE(io->get_point(0, 0)->state);
    EXPECT_TRUE(io->get_point(0, 1)->state);
    // Changed from the test's thread while the service waits. The next pass notices it and writes
    // both bits, 0b11.
    io->get_point(1, 0)->state = true;
    ASSERT_TRUE(driver::pass());
    EXPECT_EQ(driver::outputs(), 0b11u);
    // The simulator also keeps its writes in a file; the last line must show the latest mask, 3,
    // as eight hex digits.
    std::ifstream outputs(driver::outputs_file);
    std::string last, line;
    while (std::getline(outputs, line))
        last = line;
    EXPECT_NE(last.find("00000003"), std::string::npos) << last;
    io.reset();   // the thread ends with the service
    // Pacing is shared by the process, so it is put back, and only after the thread that depended
    // on stepping has ended.
    driver::set_pacing(driver::pacing::immediate);
}

}  // namespace
