// The DSL line's data: its stored settings, the module's version reply,
// the lines of its statistics reply, and the syslog datagrams it relays.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "lum/configs/agent.h"
#include "qv/zel/dsl/data.h"
#include "qv/zel/dsl/line_status.h"

using qv::zel::dsl::data;
using qv::zel::dsl::parse_stats_line;
using qv::zel::dsl::relay_text;
using qv::zel::dsl::stats_change;

namespace {

// The counter gives each call its own path, the first being /etc/config/dsl-line-test-1/zel, so no
// two stores in one run share a base and a record saved by one test cannot turn up as the starting
// state of another.
std::string fresh_base() {
    static int n = 0;
    return "/etc/config/dsl-line-test-" + std::to_string(++n) + "/zel";
}

// Members are built in the order of their declaration, and line is constructed from agent, so
// agent has to stay above line. Swapping the two would hand data a reference to an agent that does
// not exist yet.
struct store {
    store() : agent(fresh_base(), 3, 5000, true, false, true), line(agent) {}
    // Looks at the text the agent holds under a key. The tests use it after finalise to check the
    // saved form apart from the fields in memory.
    std::string stored(char const* key) { return agent.get(key)->peek(); }
    lum::configs::agent agent;
    data line;
};

// A statistics reply of our own layout, as the module's "adsl info --show"
// numbers its lines (empty lines not counted).
std::vector<std::string> const statistics = {
    "adsl: ADSL driver and PHY status",      // 0
    "Status: Showtime Retrain Reason: 0",    // 1
    "Retrain Reason:\t0",                    // 2
    "Link Power State: L0",                  // 3
    "Mode:\t\t\tADSL2+",                     // 4
    "Channel:\t\tInterleave",                // 5
    "Trellis:\t\tU:ON /D:ON",                // 6
    "Line Status:\t\tNo Defect",             // 7
    "Training Status:\tShowtime",            // 8
    "\t\tDown\t\tUp",                        // 9
    "SNR (dB):\t 12.5\t\t 9.1",              // 10
    "Attn(dB):\t 20.0\t\t 10.5",
    "Pwr(dBm):\t 19.3\t\t 12.1",
    "Max(Kbps):\t 10000\t\t 1300",
    "Rate (Kbps):\t 8000\t\t 1000",          // 14
    "G.dmt framing",                         // 15
    "K:\t\t 121(240)\t 21",                  // 16
    "R:\t\t 16\t\t 16",
    "S:\t\t 2\t\t 8",
    "D:\t\t 16\t\t 4",                       // 19
    "ADSL2 framing",                         // 20
    "MSGc:\t\t 59\t\t 11",                   // 21
    "B:\t\t 235\t\t 26",
    "M:\t\t 1\t\t 4",
    "T:\t\t 3\t\t 1",
    "R:\t\t 10\t\t 16",
    "S:\t\t 0.2353\t\t 3.2000",
    "L:\t\t 8640\t\t 1200",
    "D:\t\t 64\t\t 8",                       // 28
    "Counters",                              // 29
    "SF:\t\t 1200\t\t 1100",                 // 30
    "SFErr:\t\t 0\t\t 1",
    "RS:\t\t 90000\t\t 9000",
    "RSCorr:\t\t 12\t\t 3",
    "RSUnCorr:\t 0\t\t 0",
    "HEC:\t\t 0\t\t 0",
    "OCD:\t\t 0\t\t 0",
    "LCD:\t\t 0\t\t 0",
    "Total Cells:\t 400000\t\t 40000",
    "Data Cells:\t 3000\t\t 2000",
    "Drop Cells:\t 7",                       // 40: one column
    "Bit Errors:\t 0\t\t 0",
    "ES:\t\t 0\t\t 0",
    "SES:\t\t 0\t\t 0",
    "UAS:\t\t 21\t\t 21",
    "AS:\t\t 600",
    "INP:\t\t 0.50\t\t 0.50",
    "PER:\t\t 16.06\t\t 17.31",
    "delay:\t\t 8.00\t\t 4.00",
    "OR:\t\t 31.87\t\t 29.48",
    "Bitswap:\t 10\t\t 2",                   // 50
    "Extra:\t\t 99\t\t 99",                  // 51: not used
};

// The position in the vector is passed on as the line number, so lines must begin at number 0 and
// have no gaps. Entry i of the result belongs to lines[i]. A line put in or taken out of
// statistics renumbers all those after it, and the parser would then read them as other fields.
std::vector<stats_change> parse_all(data& line, std::vector<std::string> const& lines) {
    std::vector<stats_change> out;
    for (std::size_t i = 0; i < lines.size(); ++i)
        out.push_back(parse_stats_line(line, static_cast<int>(i), lines[i]));
    return out;
}

}  // namespace

// Each row goes from a stored record to the fields and back to a record. The second row shows the
// corrections: m=0 becomes 63, and p=40 and w=1500 both become 1492. The third shows values that
// stand: 41 is accepted where 40 was not, and so is 1400. In the last row the unknown key z is
// dropped at the save and the absent keys get their defaults.
TEST(DslLineData, TheStoredSettingsAreReadWithTheirCorrections) {
    struct row {
        int line;
        char const* record;
        unsigned mask;
        int ppp_mtu, wan_mtu;
        bool bitswap, sra, debug, enabled;
        char const* saved;
    } const rows[] = {
        {__LINE__, "", 63, 1492, 1492, true, true, false, true,
         "m=63;b=1;s=1;p=1492;w=1492;d=0;x=1"},
        {__LINE__, "m=0;p=40;w=1500", 63, 1492, 1492, true, true, false, true,
         "m=63;b=1;s=1;p=1492;w=1492;d=0;x=1"},
        {__LINE__, "m=5;b=0;s=0;p=41;w=1400;d=1;x=0", 5, 41, 1400, false, false, true, false,
         "m=5;b=0;s=0;p=41;w=1400;d=1;x=0"},
        {__LINE__, "p=1492;w=-3;z=9", 63, 1492, 1492, true, true, false, true,
         "m=63;b=1;s=1;p=1492;w=1492;d=0;x=1"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        store s;
        // The record has to be in place before update, which fills the fields from it.
        s.line.record.set(r.record);
        s.line.update();
        EXPECT_EQ(s.line.modulation_mask, r.mask);
        EXPECT_EQ(s.line.ppp_mtu, r.ppp_mtu);
        EXPECT_EQ(s.line.wan_mtu, r.wan_mtu);
        EXPECT_EQ(s.line.bitswap, r.bitswap);
        EXPECT_EQ(s.line.sra, r.sra);
        EXPECT_EQ(s.line.ppp_debug, r.debug);
        EXPECT_EQ(s.line.enabled, r.enabled);
        // The fields are compared before this call because finalise makes corrections of its own.
        // Checking them afterwards would hide an update that had let a bad value through.
        s.line.finalise();
        EXPECT_EQ(s.stored("dsl-line-setup"), r.saved);
    }
}

// These values never pass through update, so only finalise can correct them. An MTU too high
// (1500) and one too low (40) are both saved as 1492, and the empty mask as 63.
TEST(DslLineData, ValuesSetInMemoryAreCorrectedAtTheSave) {
    store s;
    s.line.modulation_mask = 0;
    s.line.ppp_mtu = 1500;
    s.line.wan_mtu = 40;
    s.line.finalise();
    EXPECT_EQ(s.stored("dsl-line-setup"), "m=63;b=1;s=1;p=1492;w=1492;d=0;x=1");
}

// Each generator has a record of its own, with one number for each output. The values here show
// the coding: a=1 reads as on_set for the SNMP trap, while d=3 for email and b=3 for the DNP3
// event read as on_both.
TEST(DslLineData, TheGeneratorsAreReadAndWrittenWithTheLine) {
    store s;
    s.agent.get("event-gen-dsl-event-0")->set("a=1;b=0;c=0;d=3");
    s.agent.get("event-gen-dsl-event-1")->set("a=2;b=3;c=0;d=0");
    s.line.update();
    using qv::zel::events::outputs;
    EXPECT_EQ(s.line.generators[0]->get_event_output(outputs::snmp_trap), qv::zel::events::on_set);
    EXPECT_EQ(s.line.generators[0]->get_event_output(outputs::email), qv::zel::events::on_both);
    EXPECT_EQ(s.line.generators[1]->get_event_output(outputs::dnp3_event),
              qv::zel::events::on_both);
    // Changes a single output, so the saved record must differ from the one read in d alone, which
    // goes from 0 to 2 for on_clear. The finalise of the line is what writes it.
    s.line.generators[1]->set_event_output(outputs::email, qv::zel::events::on_clear);
    s.line.finalise();
    EXPECT_EQ(s.stored("event-gen-dsl-event-1"), "a=2;b=3;c=0;d=2");
}

// The number after a capital B is split into hundreds and remainder: 315 gives 3 and 15, 1234
// gives 12 and 34. The remainder is printed without padding, so 305 gives 3 and 5 and reads "3.5".
// Replies whose number is zero, negative or absent come back unchanged, as do those with another
// first letter.
TEST(DslLineData, TheVersionReplyReadsAsANumberOnlyWhenItIsOne) {
    struct row {
        char const* reply;
        char const* version;
    } const rows[] = {
        {"B315", "3.15"}, {"B1234", "12.34"}, {"B305", "3.5"},   // "%d.%d"
        {"2.1", "2.1"},   {"B0", "B0"},       {"B00", "B00"},   {"B", "B"},
        {"Bxy", "Bxy"},   {"B-12", "B-12"},   {"", ""},         {"b315", "b315"},
    };
    for (auto const& r : rows)
        EXPECT_EQ(qv::zel::dsl::version_text(r.reply), r.version) << r.reply;
}

TEST(DslLineData, AStatisticsReplyFillsEveryField) {
    store s;
    auto const changes = parse_all(s.line, statistics);
    data const& l = s.line;
    // The text is cut just before "Retrain", so the blank in front of that word stays at the end
    // of the status.
    EXPECT_EQ(l.status, "Showtime ") << "cut at \"Retrain\"";
    EXPECT_EQ(l.power_state, "L0");
    EXPECT_EQ(l.mode, "ADSL2+");
    EXPECT_EQ(l.channel, "Interleave");
    EXPECT_EQ(l.trellis, "U:ON /D:ON");
    EXPECT_EQ(l.line_status, "No Defect");
    EXPECT_EQ(l.basic[0], (data::row{"12.5", "9.1"}));
    EXPECT_EQ(l.basic[3], (data::row{"10000", "1300"}));
    EXPECT_EQ(l.basic[4], (data::row{"8000", "1000"}));
    EXPECT_EQ(l.sync_down, 8000);
    EXPECT_EQ(l.sync_up, 1000);
    EXPECT_EQ(l.gdmt[0], (data::row{"121(240)", "21"}));
    EXPECT_EQ(l.gdmt[3], (data::row{"16", "4"}));
    EXPECT_EQ(l.adsl2[0], (data::row{"59", "11"}));
    EXPECT_EQ(l.adsl2[5], (data::row{"0.2353", "3.2000"}));
    EXPECT_EQ(l.adsl2[7], (data::row{"64", "8"}));
    EXPECT_EQ(l.extended[0], (data::row{"1200", "1100"}));
    EXPECT_EQ(l.extended[1], (data::row{"0", "1"}));
    EXPECT_EQ(l.extended[8], (data::row{"400000", "40000"}));
    // A line with a single column fills the first cell and leaves the second empty.
    EXPECT_EQ(l.extended[10], (data::row{"7", ""}));
    EXPECT_EQ(l.extended[20], (data::row{"10", "2"}));
    // the web's tables by name
    EXPECT_EQ(l.cell("basic", 4, 1), "1000");
    EXPECT_EQ(l.cell("g-dmt", 1, 0), "16");
    EXPECT_EQ(l.cell("adsl-2", 6, 0), "8640");
    EXPECT_EQ(l.cell("counters", 15, 0), "600");
    // Lookups outside a table give an empty text: a row past the last one (basic ends at 4), a
    // negative row, a third column and an unknown table name.
    for (auto const& [table, row, column] :
         std::vector<std::tuple<char const*, int, int>>{
             {"basic", 5, 0}, {"g-dmt", -1, 0}, {"adsl-2", 0, 2}, {"x", 21, 0}})
        EXPECT_EQ(l.cell(table, row, column), "") << table << " " << row << " " << column;

    // Line 1 brings the line up (its caller raises it); line 14 carries
    // the rates; nothing else reports a change.
    for (std::size_t i = 0; i < changes.size(); ++i) {
        EXPECT_EQ(changes[i].line,
                  i == 1 ? stats_change::came_up : stats_change::unchanged) << i;
        EXPECT_EQ(changes[i].sync_rates, i == 14) << i;
    }
    EXPECT_FALSE(l.line_up) << "left to the manager";
}

// The result depends on line_up as well as on the text: Showtime is a change only while the flag
// is down, and its absence only while the flag is up.
TEST(DslLineData, ShowtimeOnALineAlreadyUpChangesNothingAndItsLossTakesItDown) {
    store s;
    s.line.line_up = true;
    EXPECT_EQ(parse_stats_line(s.line, 1, "Status: Showtime").line, stats_change::unchanged);
    EXPECT_EQ(parse_stats_line(s.line, 1, "Status: Training").line, stats_change::went_down);
    // Set by hand so that the next call starts from a line that is down, whatever the call before
    // it left.
    s.line.line_up = false;
    EXPECT_EQ(parse_stats_line(s.line, 1, "Status: Training").line, stats_change::unchanged);
    EXPECT_EQ(s.line.status, "Training");
}

TEST(DslLineData, ShortAndOddLinesGiveEmptyTexts) {
    struct row {
        int number;
        char const* text;
    } const rows[] = {
        {1, ""}, {1, "Status:"}, {1, "Status: "}, {3, "Link Power"}, {3, "Link Power State: "},
        {4, "Mode"}, {4, "Mode:"}, {4, "Mode: \t "}, {7, ":"}, {10, "SNR"}, {10, "SNR:"},
        {14, "Rate:"}, {14, "Rate: x y"}, {30, "SF: \t"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(std::to_string(r.number) + " '" + r.text + "'");
        store s;
        // Fills every field first, so an empty text afterwards proves that the short line
        // overwrote the old value and was not just skipped.
        parse_all(s.line, statistics);
        stats_change const c = parse_stats_line(s.line, r.number, r.text);
        data const& l = s.line;
        switch (r.number) {
        case 1:
            EXPECT_EQ(l.status, "");
            EXPECT_EQ(c.line, stats_change::unchanged) << "down before, down now";
            break;
        case 3: EXPECT_EQ(l.power_state, ""); break;
        case 4: EXPECT_EQ(l.mode, ""); break;
        case 7: EXPECT_EQ(l.line_status, ""); break;
        // Only the first column is emptied. The second keeps the 9.1 of the full reply before it.
        case 10: EXPECT_EQ(l.basic[0], (data::row{"", "9.1"})); break;
        // A rate that is no number counts as 0 and does not leave the earlier 8000 standing. The
        // line still reports new rates.
        case 14:
            EXPECT_EQ(l.sync_down, 0);
            EXPECT_TRUE(c.sync_rates);
            break;
        case 30: EXPECT_EQ(l.extended[0], (data::row{"", "1100"})); break;
        }
    }
}

TEST(DslLineData, ALineGoingDownEmptiesTheStatus) {
    store s;
    parse_all(s.line, statistics);
    // Parsing the statistics does not raise this flag, so the test has to, or the check after the
    // reset would prove nothing.
    s.line.line_up = true;
    s.line.reset_stats();
    EXPECT_FALSE(s.line.line_up);
    // The status is the one text that gets a word of its own. The other texts checked here become
    // empty.
    EXPECT_EQ(s.line.status, "Idle");
    EXPECT_EQ(s.line.sync_down, 0);
    EXPECT_EQ(s.line.sync_up, 0);
    EXPECT_EQ(s.line.mode, "");
    EXPECT_EQ(s.line.power_state, "");
    EXPECT_EQ(s.line.cell("basic", 4, 0), "");
    EXPECT_EQ(s.line.cell("counters", 20, 1), "");
}

// The flags are independent of each other. A pppd "Connection" message asks for fast polling
// whether debug is on or not, while debug decides if a pppd message is logged. The same word from
// dhcpc does nothing. For the log, the 15 characters after '>' are replaced by the given time, so
// 14 characters are too few and the datagram is not logged.
TEST(DslLineData, RelayedDatagramsByTheirText) {
    constexpr char const* now = "Dec 27 01:02:03";
    struct row {
        int line;
        char const* datagram;
        bool debug;
        bool wake, fast, log;
        char const* text;
    } const rows[] = {
        {__LINE__, "<30>Jan  1 00:00:10 kernel: ADSL link up, interleaved", false, true, false,
         false, ""},
        {__LINE__, "<30>Jan  1 00:00:10 pppd[123]: Connection terminated.", false, false, true,
         false, ""},
        {__LINE__, "<30>Jan  1 00:00:10 pppd[123]: Connection terminated.", true, false, true,
         true, "<30>Dec 27 01:02:03 pppd[123]: Connection terminated."},
        {__LINE__, "<30>Jan  1 00:00:10 pppd[123]: LCP up", true, false, false, true,
         "<30>Dec 27 01:02:03 pppd[123]: LCP up"},
        {__LINE__, "<30>Jan  1 00:00:10 pppd[123]: LCP up", false, false, false, false, ""},
        // no room for a time stamp after the '>', or no '>' at all
        {__LINE__, "<30>Jan  1 00:00:1", true, false, false, false, ""},
        {__LINE__, "<30>pppd[1]: x", true, false, false, false, ""},
        {__LINE__, "pppd[1]: Connection started, no priority", true, false, true, false, ""},
        {__LINE__, "<30>Jan  1 00:00:10 dhcpc: Connection up", true, false, false, false, ""},
        {__LINE__, "", true, false, false, false, ""},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        auto const got = relay_text(r.datagram, r.debug, now);
        EXPECT_EQ(got.wake, r.wake);
        EXPECT_EQ(got.fast_poll, r.fast);
        EXPECT_EQ(got.log, r.log);
        // The text has a meaning only for a datagram that is to be logged, so it is not compared
        // for the others.
        if (r.log) {
            EXPECT_EQ(got.text, r.text);
        }
    }
}

TEST(DslLineData, TheLocalTimeHasTheSyslogsForm) {
    std::string const t = qv::zel::dsl::syslog_time_now();
    // An assertion and not an expectation, because the checks below index into the text. In "Dec
    // 27 01:02:03" the first blank is at 3 and the colons are at 9 and 12.
    ASSERT_EQ(t.size(), 15u) << t;
    EXPECT_EQ(t[3], ' ');
    EXPECT_EQ(t[9], ':');
    EXPECT_EQ(t[12], ':');
}
