// The AT modem emulator driven with bytes and ticks: the command
// interpreter (verbose and numeric), the parsing aids, custom commands,
// AT&W and its records, and the call states, timing, escape, control
// lines and unsolicited blocks.
#include <gtest/gtest.h>
#include <time.h>

#include "lum/serial/modem/commands.h"
#include "lum/serial/modem/emulator.h"
#include "modem_fixture.h"

namespace {

using namespace serialtest;
using namespace lum::serial;
using namespace lum::serial::modem;

// Word results have a line break before and after. With V0 the result is a bare digit and a return
// instead, such as 0 for OK and 4 for an error.
std::string const ok = "\r\nOK\r\n";
std::string const error = "\r\nERROR\r\n";
std::string const no_carrier = "\r\nNO CARRIER\r\n";
std::string const connect_text = "\r\nCONNECT\r\n";
std::string const ring = "\r\nRING\r\n";

// ---------------------------------------------------------------- interpreter

struct line_row {
    // Set from __LINE__, so that a failure names the row in the table below.
    int line;
    bool echo;                        // echo on while typing
    // Each string is handed over as one read; splitting a command over several strings tests that
    // the interpreter keeps its state between reads.
    std::vector<std::string> reads;   // the terminal's reads, in order
    std::string expected;             // all the terminal gets back
};

class Interpreter : public testing::TestWithParam<line_row> {};

// Plays the reads of one row to a fresh emulator and compares the whole output at the end, echo
// included. An empty record leaves echo on by default; m=4 turns it off and keeps word results.
TEST_P(Interpreter, AnswersTheTerminal) {
    line_row const& row = GetParam();
    modem_rig rig;
    rig.start(row.echo ? "" : "m=4");
    for (auto const& r : row.reads)
        rig.type(r);
    EXPECT_EQ(rig.take(), row.expected) << "row at line " << row.line;
}

// 512 bytes of line in two reads (a read is at most 512 bytes)
std::string const long_line = "AT" + std::string(300, 'X');
// The two reads hold 302 and 210 bytes before the return. The row then types a plain AT and
// expects one OK for the two lines together.
std::string const long_line_end = std::string(210, 'X') + "\r";

// Commands take effect as the line runs: in ATV0F the V0 is already in force when F is refused, so
// the error is the digit 4. Information text keeps its line breaks in numeric mode. H1 and Z bring
// S7 back to 60, while H0 leaves the 5. A/ repeats the last line without waiting for a return,
// even when its two characters come in separate reads. A backspace takes back the character before
// it, so ATF followed by one is a plain AT. Dialling gives no result until the call is decided.
INSTANTIATE_TEST_SUITE_P(
    Lines, Interpreter,
    testing::Values(
        line_row{__LINE__, false, {"AT\r"}, ok},
        line_row{__LINE__, false, {"at\r"}, ok},
        line_row{__LINE__, false, {"  AT  \r"}, ok},   // bytes before A are ignored
        line_row{__LINE__, false, {"ATX\r"}, ok},
        line_row{__LINE__, false, {"ATF\r"}, error},
        line_row{__LINE__, false, {"ATL1M0P T X4\r"}, ok},
        line_row{__LINE__, false, {"ATE2\r"}, error},
        line_row{__LINE__, true, {"ATE0Q1\r", "AT\r"}, "ATE0Q1\r"},
        line_row{__LINE__, false, {"ATQ0V0\r"}, "0\r"},
        line_row{__LINE__, false, {"ATV0F\r"}, "4\r"},
        line_row{__LINE__, false, {"ATV0\r", "ATS0?I\r", "ATO\r"}, "0\r\r\n002\r\n\r\nSerial Modem\r\n0\r3\r"},
        line_row{__LINE__, false, {"ATS0=3;S0?\r"}, "\r\n003\r\n" + ok},
        line_row{__LINE__, false, {"ATS0 = 4 ; S0 ?\r"}, "\r\n004\r\n" + ok},
        line_row{__LINE__, false, {"ATS7?S12?\r"}, "\r\n060\r\n\r\n050\r\n" + ok},
        line_row{__LINE__, false, {"ATS13=5\r"}, error},
        line_row{__LINE__, false, {"ATS0=\r"}, error},
        line_row{__LINE__, false, {"ATS1\r"}, ok},
        line_row{__LINE__, false, {"ATS0=99999;S0?\r"}, "\r\n99999\r\n" + ok},
        line_row{__LINE__, false, {"AT&C2\r"}, error},
        line_row{__LINE__, false, {"AT&D3\r"}, error},
        line_row{__LINE__, false, {"AT&S2\r"}, error},
        line_row{__LINE__, false, {"AT&\r"}, error},
        line_row{__LINE__, false, {"AT&K3\r"}, ok},
        line_row{__LINE__, false, {"AT&C0&D1&S1&F\r"}, ok},
        line_row{__LINE__, false, {"AT!\r"}, error},
        line_row{__LINE__, false, {"ATS7=5;H1;S7?\r"}, "\r\n060\r\n" + ok},
        line_row{__LINE__, false, {"ATS7=5;Z;S7?\r"}, "\r\n060\r\n" + ok},
        line_row{__LINE__, false, {"ATS7=5;H0;S7?\r"}, "\r\n005\r\n" + ok},
        line_row{__LINE__, false, {"ATE1\r", "ATZ\r"}, ok + "ATZ\r" + ok},
        line_row{__LINE__, false, {"ATO\r"}, no_carrier},
        line_row{__LINE__, false, {"ATA\r"}, no_carrier},
        line_row{__LINE__, false, {"ATI\r"}, "\r\nSerial Modem\r\n" + ok},
        line_row{__LINE__, false, {"ATI0\r"}, "\r\nSerial Modem\r\n" + ok},
        line_row{__LINE__, false, {"ATQ1I\r"}, "\r\nSerial Modem\r\n"},
        line_row{__LINE__, false, {"ATS0=1\r", "A/"}, ok + ok},
        line_row{__LINE__, false, {"ATS0?\r", "A", "/"}, "\r\n002\r\n" + ok + "\r\n002\r\n" + ok},
        line_row{__LINE__, false, {"AB", "AT\r"}, ok},
        line_row{__LINE__, false, {"AAT\r"}, ok},
        line_row{__LINE__, true, {"AT\rATE", "0\r", "AT\r"}, "AT\r" + ok + "ATE0\r" + ok + ok},
        line_row{__LINE__, false, {"A", "T", "S0", "?", "\r"}, "\r\n002\r\n" + ok},
        line_row{__LINE__, false, {"AT\b\r"}, ""},
        line_row{__LINE__, false, {"AT\b\b\r"}, ""},
        line_row{__LINE__, false, {"AT\bT\r"}, ok},
        line_row{__LINE__, false, {"ATF\b\r"}, ok},
        line_row{__LINE__, false, {long_line, long_line_end, "AT\r"}, ok},
        line_row{__LINE__, false, {"ATD123;E0\r"}, ""}));

TEST(InterpreterCalls, DialSendsTheDialStringAndIgnoresTheRestOfTheLine) {
    modem_rig rig;
    rig.start("m=4");
    rig.type("ATDT 123;E1\r");
    // Must hold before the search below, whose result is used without a check for the end.
    ASSERT_EQ(rig.count(msg_dial), 1);
    auto const& dial = *std::find_if(rig.sent.begin(), rig.sent.end(),
                                     [](sent_message const& m) { return m.code == msg_dial; });
    // The T after D is taken as part of the command and the semicolon ends the number; the space
    // between them is kept in the string sent.
    EXPECT_EQ(dial.text, " 123");
    EXPECT_EQ(rig.em.settings().line_state, line_dialling);
    EXPECT_FALSE(rig.em.settings().echo.get()) << "E1 after the dial ran";
    rig.take();
    rig.type("ATD5\r");   // online now: a key abandons the call, no second dial
    EXPECT_EQ(rig.count(msg_dial), 1);
}

TEST(InterpreterCalls, ParseLineAnswersWhetherTheLineRanToItsEnd) {
    modem_rig rig;
    rig.start("m=4");
    // The answer is 0 when the line ran to its end and 1 when it stopped, be it for a line without
    // AT at its start, a refused command or ATO with no call to go back to. Empty commands between
    // semicolons do no harm. One emulator serves the whole table, so settings made by one row last
    // into the next.
    struct {
        char const* line;
        int answer;
    } const rows[] = {{"AT", 0},  {"  at", 0}, {"ATE0;Q0", 0}, {"A", 1},   {"XAT", 1},
                      {"ATF", 1}, {"ATO", 1},  {"ATS0=", 1},   {"", 1},    {"AT;;", 0}};
    // The last argument keeps the emulator from sending result codes, which is how a line can be
    // run without the terminal seeing it.
    for (auto const& r : rows)
        EXPECT_EQ(rig.em.parse_line(r.line, static_cast<int>(std::strlen(r.line)), false), r.answer)
            << r.line;
    EXPECT_EQ(rig.take(), "") << "respond false: no result codes";
}

TEST(InterpreterCalls, TheInitialStringIsAppliedAsStored) {
    {
        // Declared before the emulator starts, because the message is printed while start()
        // applies the string.
        captured_output out;
        modem_rig rig;
        rig.start("", "ATS0=1E0");
        EXPECT_NE(out.text().find("S0: Applying initial AT string: ATS0=1E0"), std::string::npos);
        // The working S0 and echo are changed although the serial record was empty, so the string
        // is applied after the record has been read.
        EXPECT_EQ(rig.em.settings().s[s_auto_answer], 1);
        EXPECT_FALSE(rig.em.settings().echo.get());
        EXPECT_EQ(rig.take(), "") << "no result codes";
    }
    {
        // only upper-case letters are commands (kept as the function is)
        captured_output out;
        modem_rig rig;
        rig.start("", "ats0=1");
        EXPECT_NE(out.text().find("S0: Error applying initial AT string: ats0=1"), std::string::npos);
        // Still the default of 2: the line was given up at its first lower-case command letter.
        EXPECT_EQ(rig.em.settings().s[s_auto_answer], 2);
    }
}

// ---------------------------------------------------------------- parsing aids

TEST(ParsingAids, AtParseNumber) {
    // The position is moved on by the digits read, not set from the start of the text: 123 takes
    // it from 10 to 13, and leading zeros count, so 007 also gives 13. Without a digit at the
    // start, both value and position stay as they were; a minus sign is not a digit.
    struct {
        char const* text;
        bool found;
        int value;
        int position;   // from 10
    } const rows[] = {
        {"123", true, 123, 13}, {"0", true, 0, 11}, {"42x", true, 42, 12}, {"007", true, 7, 13},
        {"x1", false, -1, 10},  {"", false, -1, 10}, {"-3", false, -1, 10},
    };
    for (auto const& r : rows) {
        // Start values that the function would not produce from these rows by itself, so that an
        // untouched variable can be told from a written one.
        int value = -1, position = 10;
        EXPECT_EQ(AtParseNumber(r.text, value, position), r.found) << r.text;
        EXPECT_EQ(value, r.value) << r.text;
        EXPECT_EQ(position, r.position) << r.text;
    }
}

TEST(ParsingAids, AtParseCommand) {
    // The position ends behind whatever marks the form: 5 after = or ?, 6 after =?, with a name of
    // 4. A text shorter than the name is form_short and stops at the text's end. Any other
    // character after the name leaves the form plain but is still counted, so +CSQ1 gives 5 where
    // +CSQ gives 4.
    struct {
        unsigned name_length;
        char const* text;
        int form;
        int position;
    } const rows[] = {
        {4, "+CS", form_short, 3},    {4, "+CSQ", form_plain, 4},  {4, "+CSQ1", form_plain, 5},
        {4, "+CSQ=5", form_set, 5},   {4, "+CSQ=", form_set, 5},   {4, "+CSQ?", form_read, 5},
        {4, "+CSQ=?", form_test, 6},  {0, "", form_plain, 0},
    };
    for (auto const& r : rows) {
        int position = 0;
        EXPECT_EQ(AtParseCommand(r.name_length, r.text, static_cast<unsigned>(std::strlen(r.text)), position),
                  r.form)
            << r.text;
        EXPECT_EQ(position, r.position) << r.text;
    }
}

// ---------------------------------------------------------------- custom commands

// A handler that records its calls and answers from a script.
class scripted_command {
public:
    // The answers are given in turn, and the last one is repeated for any further calls; an empty
    // list answers 0.
    explicit scripted_command(std::vector<int> answers, std::string output = "")
        : answers_(std::move(answers)), output_(std::move(output)) {}
    int handle(command_context& c) {
        // The text is copied with its length, as the handler is given the rest of the command line
        // and not just its own name. A cancel is noted as a word of its own, so a test can check
        // where it falls among the calls.
        calls.push_back(c.cancel ? "<cancel>" : std::string(c.text, static_cast<std::size_t>(c.length)));
        port = c.port_name;
        c.output = output_;
        int const a = answers_.empty() ? 0 : answers_.front();
        // Keeps the last answer in place, which lets a single command_pending leave a command
        // pending for as long as the test needs.
        if (answers_.size() > 1)
            answers_.erase(answers_.begin());
        return a;
    }
    command_handler* handler() { return &link_; }
    std::vector<std::string> calls;
    std::string port;

private:
    std::vector<int> answers_;
    std::string output_;
    // Lets the emulator, which knows only command_handler, call handle() on this object.
    lum::callbacks::member_translator<command_handler, scripted_command,
                                      int (scripted_command::*)(command_context&)>
        link_{*this, &scripted_command::handle};
};

TEST(CustomCommands, TheLongestNameTakesTheTokenFirst) {
    modem_rig rig;
    // A positive answer is the number of characters the handler used, and the line goes on right
    // behind them.
    scripted_command ab({3}), abcd({5}), x({2}), abc({4});
    // Registered in mixed order, with the shortest name first, so that neither the order of
    // registration nor the first match can give the expected result.
    rig.em.register_custom_command("+AB", ab.handler());
    rig.em.register_custom_command("+ABCD", abcd.handler());
    rig.em.register_custom_command("+X", x.handler());
    rig.em.register_custom_command("+ABC", abc.handler());
    rig.start("m=4");
    // +ABCD uses 5 characters and leaves E+ABC+X. The E runs as a built-in command, then +ABC uses
    // 4 and leaves +X. Each handler sees the line from its own token on, and +AB is passed over
    // both times although it matches.
    rig.type("AT+ABCDE+ABC+X\r");
    // +ABCD used 5 characters, E is echo off, then +ABC used 4
    EXPECT_EQ(abcd.calls, (std::vector<std::string>{"+ABCDE+ABC+X"}));
    EXPECT_EQ(abc.calls, (std::vector<std::string>{"+ABC+X"}));
    EXPECT_EQ(x.calls, (std::vector<std::string>{"+X"}));
    EXPECT_TRUE(ab.calls.empty());
    EXPECT_EQ(rig.take(), ok);
}

TEST(CustomCommands, AnswersDecideTheResult) {
    // The handler's output reaches the terminal whatever it answers, ahead of the result code. A
    // negative answer ends the line with an error, and 2 is the length of +Q, so the line is
    // complete.
    struct {
        int answer;
        std::string expected;
    } const rows[] = {
        {-1, "out" + error},
        {0, "out" + error},   // left to the built-ins: "+" is no command
        {2, "out" + ok},
    };
    for (auto const& r : rows) {
        // Eight characters long, one more than the handler's port name can hold.
        modem_rig rig("PORTNAME");
        scripted_command c({r.answer}, "out");
        rig.em.register_custom_command("+Q", c.handler());
        rig.start("m=4");
        rig.type("AT+Q\r");
        EXPECT_EQ(rig.take(), r.expected) << r.answer;
        EXPECT_EQ(c.port, "PORTNAM") << "cut to 7 characters";
    }
}

TEST(CustomCommands, APendingCommandTakesTheBytesOneByOne) {
    // Ends the pending command once with success and once with failure. Here 0 means done and
    // gives OK, whereas the same answer to a command on the line would hand the token to the
    // built-ins.
    for (int last : {0, -1}) {
        modem_rig rig;
        scripted_command c({command_pending, command_pending, command_pending, last}, "");
        rig.em.register_custom_command("+P", c.handler());
        rig.start();   // echo on
        // The handler's first answer is pending, so the line stops there: no result code is sent,
        // and the E0 behind it is thrown away rather than kept for later.
        rig.type("AT+P;E0\r");
        EXPECT_TRUE(rig.em.custom_pending());
        EXPECT_EQ(rig.take(), "AT+P;E0\r") << "no result while pending";
        // Two bytes in one read still reach the handler as two calls, since any of them may be the
        // one that completes the command.
        rig.type("ab");
        rig.type("c");
        EXPECT_EQ(c.calls, (std::vector<std::string>{"+P", "a", "b", "c"}));
        EXPECT_FALSE(rig.em.custom_pending());
        // The bytes are echoed as usual while the command is pending, and the result code follows
        // the last of them.
        EXPECT_EQ(rig.take(), "abc" + (last == 0 ? ok : error));
        EXPECT_TRUE(rig.em.settings().echo.get()) << "E0 after the pending command never ran";
    }
}

TEST(CustomCommands, APendingCommandIsCancelledWhereACallOrALineBegins) {
    // Brings the emulator to a pending +P, either by typing it or, if an initial string is given,
    // through that string alone. The handler must be registered before start(), which runs the
    // string.
    auto pending_rig = [](modem_rig& rig, scripted_command& c, std::string const& init = "") {
        rig.em.register_custom_command("+P", c.handler());
        rig.start("m=4", init);
        if (init.empty())
            rig.type("AT+P\r");
    };
    std::vector<std::string> const cancelled{"+P", "<cancel>"};
    {   // before the next token
        modem_rig rig;
        scripted_command c({command_pending});
        pending_rig(rig, c);
        // A new line cannot run while a command still waits for bytes, so the waiting one is told
        // first.
        rig.em.parse_line("ATE1", 4, false);
        EXPECT_EQ(c.calls, cancelled);
    }
    {   // when a call is answered
        modem_rig rig;
        scripted_command c({command_pending});
        pending_rig(rig, c);
        rig.tell(msg_incoming_call);
        rig.em.settings().s[s_auto_answer] = 1;
        // The text never appears, so this simply runs 40 ticks. With S0 at 1 the call is answered
        // one ring period, 30 ticks, after the first RING, which falls well inside them.
        rig.ticks_until("never", 40);
        EXPECT_EQ(rig.em.settings().line_state, line_answering);
        EXPECT_EQ(c.calls, cancelled);
    }
    {   // at stop
        modem_rig rig;
        scripted_command c({command_pending});
        pending_rig(rig, c);
        rig.em.stop();
        EXPECT_EQ(c.calls, cancelled);
    }
    {   // after the initial string
        modem_rig rig;
        scripted_command c({command_pending});
        pending_rig(rig, c, "AT+P");
        EXPECT_EQ(c.calls, cancelled);
        // At this point nobody is at the terminal to supply the bytes, so start() must not leave
        // the command waiting.
        EXPECT_FALSE(rig.em.custom_pending());
    }
}

// ---------------------------------------------------------------- records and AT&W

TEST(Records, TheSettingsRecordIsReadAndWritten) {
    // In m the bit 1 is echo, 2 is quiet and 4 is word results: 5 is echo with words, 2 is quiet
    // alone. A field that is not given takes its default, a value that is no number reads as 0,
    // and an unknown field such as z is not written back. The written record always has the same
    // fields in the same order.
    struct {
        char const* record;
        bool echo, quiet, verbose;
        int rings, carrier_mode, dtr, carrier_value;
        char const* written;
    } const rows[] = {
        {"", true, false, true, 2, 1, 2, 1, "m=5;r=2;c=1;d=2;v=1"},
        {"m=2;r=0;c=0;d=1;v=0", false, true, false, 0, 0, 1, 0, "m=2;r=0;c=0;d=1;v=0"},
        {"m=7;z=9;r=5", true, true, true, 5, 1, 2, 1, "m=7;r=5;c=1;d=2;v=1"},
        {"r=x;d=0", true, false, true, 0, 1, 0, 1, "m=5;r=0;c=1;d=0;v=1"},
    };
    for (auto const& r : rows) {
        modem_rig rig;
        rig.store.set("ss-modem-em-serial-S0", r.record);
        rig.em.update();
        data& d = rig.em.settings();
        EXPECT_EQ(d.echo.get(), r.echo) << r.record;
        EXPECT_EQ(d.quiet.get(), r.quiet) << r.record;
        EXPECT_EQ(d.verbose.get(), r.verbose) << r.record;
        // r is the stored number of rings, and the working register S0 is loaded from it.
        EXPECT_EQ(d.s[s_auto_answer], r.rings) << "init() ran after update(): " << r.record;
        EXPECT_EQ(d.carrier_mode, r.carrier_mode != 0) << r.record;
        EXPECT_EQ(d.carrier_value, r.carrier_value != 0) << r.record;
        EXPECT_EQ(d.dtr_mode, r.dtr) << r.record;
        rig.em.finalise();
        EXPECT_EQ(rig.store.get("ss-modem-em-serial-S0"), r.written);
    }
}

TEST(Records, TheInitialStringIsItsOwnRecordWhole) {
    modem_rig rig;
    // The string holds semicolons and equals signs, which separate fields in the settings record;
    // stored there it would fall apart.
    rig.store.set("ss-modem-em-serial-init-S0", "ATS0=1;E0 &C0");
    rig.em.update();
    EXPECT_EQ(rig.em.settings().init_string, "ATS0=1;E0 &C0");
    rig.em.settings().init_string = "ATQ1";
    rig.em.finalise();
    EXPECT_EQ(rig.store.get("ss-modem-em-serial-init-S0"), "ATQ1");
}

// Counts how often the emulator asks for its records to be saved; link is what gets registered,
// and it calls bump().
struct counter {
    void bump() { ++n; }
    int n = 0;
    lum::callbacks::member_translator_0<counter, void (counter::*)()> link{*this, &counter::bump};
};

TEST(Records, ATWSavesOnlyWhatChanged) {
    modem_rig rig;
    counter writes;
    rig.em.register_write_callback(&writes.link);
    // The record is given in full, in the form in which it is written, so that the first save can
    // only come from a change of settings.
    rig.start("m=5;r=2;c=1;d=2;v=1");
    rig.type("ATE0\r");
    rig.type("AT&W\r");
    // E0 clears the lowest bit of m, which turns 5 into 4, and the record text differs from the
    // stored one.
    EXPECT_EQ(writes.n, 1);
    EXPECT_EQ(rig.store.get("ss-modem-em-serial-S0"), "m=4;r=2;c=1;d=2;v=1");
    rig.type("AT&W\r");
    EXPECT_EQ(writes.n, 1) << "nothing changed";
    // These commands change working values only. The record is built from the stored ones, so its
    // text is the same as before and nothing is written.
    rig.type("ATS0=7&C0&D0&W\r");
    EXPECT_EQ(writes.n, 1) << "S0 and the working &C and &D are not stored";
    rig.em.settings().stored_rings = 4;   // as the web page does
    rig.type("AT&W\r");
    EXPECT_EQ(writes.n, 2) << "the record text differs";
    EXPECT_EQ(rig.store.get("ss-modem-em-serial-S0"), "m=4;r=4;c=1;d=2;v=1");
    rig.type("ATE1Q1V0\r");
    // Echo goes back to off because AT&W above stored it so, not because of a built-in default.
    rig.type("ATZ\r");
    EXPECT_FALSE(rig.em.settings().echo.get()) << "ATZ restores the stored values";
    EXPECT_FALSE(rig.em.settings().quiet.get());
}

TEST(Records, ExtraAtwVariablesAreSavedAndRestored) {
    modem_rig rig;
    counter writes;
    rig.em.register_write_callback(&writes.link);
    PersistentVariable<bool> extra(false);
    rig.start();
    {
        captured_output out;
        // The second call must only print a message. Adding the variable again would give 5
        // entries, not the 4 checked below: three that are there from the start, and this one.
        rig.em.register_atw_variable(extra);
        rig.em.register_atw_variable(extra);
        EXPECT_NE(out.text().find("Duplicate AT variable found"), std::string::npos);
    }
    EXPECT_EQ(rig.em.settings().atw.size(), 4u);
    rig.type("AT&W\r");   // the record was empty: written once
    // The first save happens in any case, as the record was empty, so the count is taken
    // afterwards to see the effect of the variable by itself.
    int const before = writes.n;
    extra.set(true);
    rig.type("AT&W\r");
    EXPECT_EQ(writes.n, before + 1);
    EXPECT_TRUE(extra.stored());
    // Changes the working value only; AT&F then puts back the stored true.
    extra.set(false);
    rig.type("AT&F\r");
    EXPECT_TRUE(extra.get());
    rig.em.unregister_atw_variable(extra);
    EXPECT_EQ(rig.em.settings().atw.size(), 3u);
}

// ---------------------------------------------------------------- calls

TEST(Calls, AnIncomingCallRingsEveryThreeSecondsAndIsDroppedAfterEleven) {
    modem_rig rig;
    // r=0 switches automatic answering off, so the call can only ring until it is dropped.
    rig.start("m=4;r=0");
    // The answer tells the network side whether the call is taken: 1 for the first, 0 while one is
    // already ringing.
    EXPECT_EQ(rig.tell(msg_incoming_call), 1);
    EXPECT_EQ(rig.tell(msg_incoming_call), 0) << "busy";
    std::vector<int> rings;
    // The rings fall on ticks 1, 31 and so on up to 301. The limit of 400 leaves room for the
    // hang-up after the last period and ends the loop if it does not come.
    for (int t = 1; t <= 400 && rig.count(msg_hang_up) == 0; ++t) {
        rig.tick();
        if (rig.take() == ring)
            rings.push_back(t);
    }
    ASSERT_EQ(rings.size(), 11u);
    EXPECT_EQ(rings[0], 1) << "the first RING at the next tick";
    for (std::size_t i = 1; i < rings.size(); ++i)
        EXPECT_EQ(rings[i] - rings[i - 1], 30) << "3 s of 100-ms ticks";
    EXPECT_EQ(rig.count(msg_hang_up), 1);
    EXPECT_EQ(rig.em.settings().line_state, line_idle);
}

TEST(Calls, AutoAnswerAfterS0RingsThenConnect) {
    modem_rig rig;
    rig.start("m=4;r=2");
    rig.tell(msg_incoming_call);
    rig.net("early");
    rig.net(" data");
    // Finds the tick of the answer, or -1 if there is none in 200. The rings come at ticks 1 and
    // 31, and the second has its full 30 ticks before the call is answered at 61.
    int const answered = [&] {
        for (int t = 1; t <= 200; ++t) {
            rig.tick();
            if (rig.count(msg_answer))
                return t;
        }
        return -1;
    }();
    EXPECT_EQ(answered, 61) << "after the second RING's period";
    EXPECT_EQ(rig.take(), ring + ring);
    EXPECT_EQ(rig.em.settings().line_state, line_answering);
    // Answering alone prints nothing. CONNECT waits until the network side reports the call as up,
    // and the held data must come after it or the terminal would take them for command output.
    rig.tell(msg_net_up);
    EXPECT_EQ(rig.take(), connect_text + "early data") << "what came while ringing follows CONNECT";
    EXPECT_EQ(rig.em.settings().modem_state, mode_online);
}

TEST(Calls, ATAAnswersWhileRinging) {
    modem_rig rig;
    rig.start("m=4;r=0");
    rig.tell(msg_incoming_call);
    rig.tick();
    // Accepted in spite of r=0, which concerns automatic answering only.
    rig.type("ATA\r");
    EXPECT_EQ(rig.count(msg_answer), 1);
    rig.type("ATA\r");
    EXPECT_EQ(rig.count(msg_hang_up), 1) << "a key while answering hangs up";
}

TEST(Calls, DataWhileRingingIsBoundedAtTenBuffers) {
    modem_rig rig;
    rig.start("m=4;r=0");
    rig.tell(msg_incoming_call);
    std::string sent;
    // Offers 12000 bytes, far more than is held. Each chunk has a letter of its own, so lost or
    // swapped pieces show up in the final comparison.
    for (int i = 0; i < 40; ++i) {
        std::string const chunk(300, static_cast<char>('a' + i % 26));
        rig.net(chunk);
        sent += chunk;
    }
    EXPECT_LE(rig.em.pending(), emulator::pending_limit);
    rig.type("ATA\r");
    rig.take();
    rig.tell(msg_net_up);
    std::string got = rig.take();
    ASSERT_EQ(got.substr(0, connect_text.size()), connect_text);
    got.erase(0, connect_text.size());
    EXPECT_LT(got.size(), sent.size());
    // 4608 bytes. Ten buffers with one chunk of 300 in each would hold only 3000, so this also
    // proves that chunks are joined to fill the buffers.
    EXPECT_GE(got.size(), 9u * 512u) << "the first ten buffers, packed";
    EXPECT_EQ(got, sent.substr(0, got.size())) << "in order, the rest dropped";
}

TEST(Calls, ATypedKeyAbandonsTheCallButTheLineFeedDoesNot) {
    modem_rig rig;
    rig.start("m=4");
    // Terminals often end a line with return and line feed. The line feed arrives when dialling
    // has already begun, and would end the call if it counted as a key.
    rig.type("ATD1\r\n");
    rig.type("\n");
    EXPECT_EQ(rig.count(msg_hang_up), 0);
    rig.type("x");
    rig.type("y");
    // The first key asks for the hang-up. Until the network side confirms it the call is still
    // being ended, and a second key must not ask again.
    EXPECT_EQ(rig.count(msg_hang_up), 1) << "once";
    rig.tell(msg_call_failed, 0);
    EXPECT_EQ(rig.take(), no_carrier);
    EXPECT_EQ(rig.em.settings().modem_state, mode_command);
}

TEST(Calls, TheNetworkSidesAnswersEndTheCall) {
    // Only msg_call_failed with the reason 7 gives BUSY; other reasons give NO CARRIER, and
    // msg_net_down does so even with the same 7.
    struct {
        int code;
        int arg1;
        std::string expected;
    } const rows[] = {
        {msg_call_failed, 0, no_carrier},
        {msg_call_failed, 7, "\r\nBUSY\r\n"},
        {msg_call_failed, 9, no_carrier},
        {msg_net_down, 7, no_carrier},
    };
    for (auto const& r : rows) {
        modem_rig rig;
        rig.start("m=4");
        rig.type("ATD1\r");
        rig.tell(r.code, r.arg1);
        EXPECT_EQ(rig.take(), r.expected) << r.code << "/" << r.arg1;
        EXPECT_EQ(rig.em.settings().line_state, line_idle);
    }
}

TEST(Calls, WithoutAnAnswerTheDialGivesUpAfterS7) {
    modem_rig rig;
    rig.start("m=4");
    // S7 is set and used on the same line, so dialling must read the register at that moment.
    rig.type("ATS7=3D1\r");
    int const ticks = rig.ticks_until(no_carrier);
    // Three seconds are 30 ticks of 100 ms. The upper bound leaves room because the emulator
    // counts a second only when more than a full one has passed on its clock.
    EXPECT_GE(ticks, 30);
    EXPECT_LE(ticks, 45);
    EXPECT_EQ(rig.count(msg_hang_up), 1);
}

TEST(Calls, DataOnlineGoesBothWays) {
    modem_rig rig;
    rig.start("m=4");
    rig.connect_call();
    rig.take();
    rig.type("to the far end");
    rig.net("to the terminal");
    EXPECT_EQ(rig.network, (std::vector<std::string>{"to the far end"}));
    EXPECT_EQ(rig.take(), "to the terminal");
    // Online, only the guarded escape sequence leads back to commands, so text that looks like one
    // is passed on and the call stays up.
    rig.type("ATH\r");   // online: call data, not a command
    EXPECT_EQ(rig.count(msg_hang_up), 0);
    rig.tell(msg_net_down);
    EXPECT_EQ(rig.take(), no_carrier);
    rig.net("late");
    EXPECT_EQ(rig.take(), "") << "dropped in command mode";
}

// One escape attempt as a list of steps, where the ticks of silence come before the bytes of the
// same step. A last step with no bytes is the silence after the sequence.
struct escape_row {
    int line;
    std::vector<std::pair<int, std::string>> steps;   // ticks of silence, then bytes
    bool command_mode;
};

class Escape : public testing::TestWithParam<escape_row> {};

TEST_P(Escape, GuardPlusGuard) {
    escape_row const& row = GetParam();
    modem_rig rig;
    rig.start("m=4");
    rig.connect_call();
    rig.take();
    for (auto const& s : row.steps) {
        rig.tick(s.first);
        if (!s.second.empty())
            rig.type(s.second);
    }
    // Success needs silence, exactly the plus signs, and silence again. The emulator then takes
    // commands and says OK, but keeps the call; on failure it stays online and the terminal sees
    // nothing.
    EXPECT_EQ(rig.em.settings().modem_state == mode_command, row.command_mode) << "row at line " << row.line;
    EXPECT_EQ(rig.take(), row.command_mode ? ok : "") << "row at line " << row.line;
    EXPECT_EQ(rig.em.settings().line_state, line_connected) << "the call stays up";
    // Proves that the call is still usable, as ATO brings the terminal back to it.
    if (row.command_mode) {
        rig.type("ATO\r");
        EXPECT_EQ(rig.take(), connect_text);
        EXPECT_EQ(rig.em.settings().modem_state, mode_online);
    }
}

// A silence of 12 ticks is long enough as a guard, while 2, 5 and 8 are not. The plus signs may
// come in one read or several and there may be more than three, but two are too few. Any other
// byte spoils the sequence, whether it stands between the signs, just before them in the same
// read, or within the silence after them.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Escape,
    testing::Values(escape_row{__LINE__, {{12, "+++"}, {12, ""}}, true},
                    escape_row{__LINE__, {{12, "+"}, {0, "+"}, {0, "+"}, {12, ""}}, true},
                    escape_row{__LINE__, {{12, "++++"}, {12, ""}}, true},
                    escape_row{__LINE__, {{12, "++"}, {12, ""}}, false},
                    escape_row{__LINE__, {{12, "+A+"}, {12, ""}}, false},
                    escape_row{__LINE__, {{2, "+++"}, {12, ""}}, false},    // no guard before
                    escape_row{__LINE__, {{12, "+++"}, {5, "x"}, {12, ""}}, false},
                    escape_row{__LINE__, {{12, "+++"}, {8, ""}}, false},    // guard not over yet
                    escape_row{__LINE__, {{12, "a+++"}, {12, ""}}, false}));

TEST(Calls, AStepOfTheWallClockChangesNothing) {
    timespec mono{};
    // Reading the monotonic clock between two calls brackets it: a function based on the time of
    // day would return values far outside this range.
    std::uint64_t const before = time_in_msecs();
    ::clock_gettime(CLOCK_MONOTONIC, &mono);
    std::uint64_t const after = time_in_msecs();
    // Whole milliseconds, rounded down, to match the unit of time_in_msecs().
    std::uint64_t const mono_ms = static_cast<std::uint64_t>(mono.tv_sec) * 1000 + mono.tv_nsec / 1000000;
    EXPECT_LE(before, mono_ms);
    EXPECT_GE(after, mono_ms) << "the one-second check reads CLOCK_MONOTONIC";

    // the check counts a second only when its own clock says so
    modem_rig rig;
    rig.start("m=4");
    rig.type("ATS7=2D1\r");
    // The line feeds make the emulator look at its clock without abandoning the call. A full
    // second has passed only at 1.8 s and 3.6 s, so five looks count two seconds, and with S7=2
    // the dial is still alive.
    for (int i = 0; i < 5; ++i) {
        rig.clock.now += 900;
        rig.type("\n");
    }
    EXPECT_EQ(rig.em.settings().line_state, line_dialling) << "4.5 s of 0.9-s gaps: two seconds counted";
    // Steps just over a second, so every look from here on counts one and the limit is passed.
    rig.clock.now += 1001;
    rig.type("\n");
    rig.clock.now += 1001;
    rig.type("\n");
    rig.clock.now += 1001;
    rig.type("\n");
    EXPECT_EQ(rig.take(), no_carrier);
}

// ---------------------------------------------------------------- control lines

TEST(ControlLines, ADtrDropWhileConnectedDoesWhatAndDSays) {
    // &D0 ignores the drop. &D1 acts like the escape sequence: commands and OK, with the call
    // kept. &D2 hangs up and reports NO CARRIER.
    struct {
        char const* command;
        int line_state;
        int modem_state;
        std::string expected;
        int hang_ups;
    } const rows[] = {
        {"AT&D0\r", line_connected, mode_online, "", 0},
        {"AT&D1\r", line_connected, mode_command, ok, 0},
        {"AT&D2\r", line_idle, mode_command, no_carrier, 1},
    };
    for (auto const& r : rows) {
        modem_rig rig;
        rig.start("m=4");
        // Sent before the call is set up, because once online the same bytes would go to the far
        // end.
        rig.type(r.command);
        rig.tick();
        rig.connect_call();
        rig.take();
        rig.signals = 0;   // the terminal drops DTR: the port reads no DSR
        rig.tick();
        EXPECT_EQ(rig.em.settings().line_state, r.line_state) << r.command;
        EXPECT_EQ(rig.em.settings().modem_state, r.modem_state) << r.command;
        EXPECT_EQ(rig.take(), r.expected) << r.command;
        EXPECT_EQ(rig.count(msg_hang_up), r.hang_ups) << r.command;
    }
}

TEST(ControlLines, DcdRiAndDtrOut) {
    // The port gets two masks, the lines to switch on and those to switch off. The helper checks
    // that the line is named in one of them, then tells whether it is the first.
    auto raised = [](modem_rig& rig, unsigned long bit) {
        auto m = rig.last_masks();
        EXPECT_NE((m.first | m.second) & bit, 0u) << "the bit is always in one of the masks";
        return (static_cast<unsigned long>(m.first) & bit) != 0;
    };
    {   // &C0: DCD on while idle; &C1 only while connected
        modem_rig rig;
        // The record gives no c, so the default &C1 applies and DCD is down while there is no
        // call.
        rig.start("m=4");
        rig.tick();
        EXPECT_FALSE(raised(rig, sig_dcd_out));
        rig.type("AT&C0\r");
        rig.tick();
        EXPECT_TRUE(raised(rig, sig_dcd_out));
        rig.type("AT&C1\r");
        rig.tick();
        EXPECT_FALSE(raised(rig, sig_dcd_out));
        rig.connect_call();
        EXPECT_TRUE(raised(rig, sig_dcd_out));
    }
    {   // RI in the first second of each ring period
        modem_rig rig;
        rig.start("m=4;r=0");
        rig.tell(msg_incoming_call);
        std::vector<int> ri;
        // 61 ticks cover two ring periods and the first tick of a third.
        for (int t = 1; t <= 61; ++t) {
            rig.tick();
            ri.push_back(raised(rig, sig_ri_out));
        }
        for (int t = 1; t <= 61; ++t) {
            // Maps ticks 1, 31 and 61 to 0. RI is still down in the tick that prints RING and up
            // in the ten that follow, so it is seen on ticks 2 to 11 and 32 to 41.
            int const in_period = (t - 1) % 30;   // tick 1 rings
            EXPECT_EQ(ri[static_cast<std::size_t>(t - 1)], in_period >= 1 && in_period <= 10) << "tick " << t;
        }
    }
    {   // &S1 drops DTR while idle; &S0 keeps it up
        modem_rig rig;
        rig.start("m=4");
        rig.tick();
        EXPECT_TRUE(raised(rig, sig_dtr));
        rig.type("AT&S1\r");
        rig.tick();
        EXPECT_FALSE(raised(rig, sig_dtr));
        // With &S1 still set, dialling is enough to raise DTR again; the call need not be
        // connected.
        rig.type("ATD1\r");
        rig.tick();
        EXPECT_TRUE(raised(rig, sig_dtr));
    }
}

TEST(ControlLines, TheMasksAreSentOnlyWhenTheyChange) {
    modem_rig rig;
    rig.start("m=4");
    // Five ticks with nothing changed send one message, so the port is not troubled ten times a
    // second.
    rig.tick(5);
    EXPECT_EQ(rig.count(msg_port_set_signals), 1) << "the first update always";
    // The idle state with default settings: DTR on, DCD and RI off.
    EXPECT_EQ(rig.last_masks(), std::make_pair(static_cast<int>(sig_dtr),
                                               static_cast<int>(sig_dcd_out | sig_ri_out)));
    rig.type("AT&C0\r");
    rig.tick(5);
    EXPECT_EQ(rig.count(msg_port_set_signals), 2);
    // After a restart the port may no longer have the lines as they were last set, so the masks
    // are sent again even if they are the same.
    rig.em.stop();
    rig.em.start();
    rig.tick();
    EXPECT_EQ(rig.count(msg_port_set_signals), 3) << "start forgets the masks sent";
}

// ---------------------------------------------------------------- unsolicited

TEST(Unsolicited, BlocksReachTheTerminalWhileIdle) {
    modem_rig rig;
    std::list<std::string> lines{"line1", "line2"};
    // Dropped even though it is forced: force makes a block wait for the end of a call, not for
    // the emulator to start.
    rig.em.inject_unsolicited(lines, true);
    rig.tick();
    EXPECT_EQ(rig.take(), "") << "not running";
    rig.start("m=4");
    rig.em.inject_unsolicited(lines, false);
    rig.tick();
    // One line break opens the block, and each line then ends with one of its own.
    EXPECT_EQ(rig.take(), "\r\nline1\r\nline2\r\n");

    rig.connect_call();
    rig.take();
    rig.em.inject_unsolicited(lines, false);   // dropped
    std::list<std::string> forced{"forced"};
    // Sent in the middle of a call, the block would mix with the caller's data, so it is held
    // until the emulator is idle again.
    rig.em.inject_unsolicited(forced, true);   // waits
    rig.tick(3);
    EXPECT_EQ(rig.take(), "");
    rig.tell(msg_net_down);
    // Takes away the NO CARRIER, so that the last check sees the block alone.
    rig.take();
    rig.tick();
    EXPECT_EQ(rig.take(), "\r\nforced\r\n");
}

TEST(Unsolicited, TheSeventeenthBlockIsDropped) {
    modem_rig rig;
    rig.start("m=4");
    rig.connect_call();
    // The call keeps the blocks from being sent, so they pile up. Numbering starts at 0: b15 is
    // the sixteenth and last one kept, and when the store is full the newest block is dropped, not
    // the oldest.
    for (int i = 0; i < 17; ++i) {
        std::list<std::string> one{"b" + std::to_string(i)};
        rig.em.inject_unsolicited(one, true);
    }
    rig.tell(msg_net_down);
    rig.take();
    rig.tick();
    std::string const got = rig.take();
    EXPECT_NE(got.find("\r\nb15\r\n"), std::string::npos);
    EXPECT_EQ(got.find("b16"), std::string::npos);
}

TEST(NetworkMessages, BackoffPassesOnlyWhileConnected) {
    modem_rig rig;
    rig.start("m=4");
    // With no call there is no data flow to hold back, so the port must not be told.
    rig.tell(msg_backoff, 1);
    EXPECT_EQ(rig.count(msg_port_backoff), 0);
    rig.connect_call();
    rig.tell(msg_backoff, 1);
    EXPECT_EQ(rig.count(msg_port_backoff), 1);
    rig.type("x");
    // Back-off is still on when the call ends. Nobody would send the message that ends it, and the
    // terminal would be left held off, so the emulator switches it off itself.
    rig.tell(msg_net_down);
    EXPECT_EQ(rig.count(msg_port_backoff), 2) << "leaving connected turns back-off off";
    // Searches from the end, as the message wanted is the second of the two.
    auto last = std::find_if(rig.sent.rbegin(), rig.sent.rend(),
                             [](sent_message const& m) { return m.code == msg_port_backoff; });
    EXPECT_EQ(last->arg1, 0);
}

}  // namespace
