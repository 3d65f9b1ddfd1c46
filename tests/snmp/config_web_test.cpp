// "snmpGetConfig" and "snmpSetConfig" as the web pages call them: (write
// right, argument words) -> the answer and the table's entries after.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lum/command/shell.h"
#include "lum/configs/agent.h"
#include "lum/snmp/config.h"
#include "lum/snmp/text.h"
#include "qv/zel/SNMP.h"

namespace {

using entries = std::vector<std::string>;
using words = std::vector<char const*>;
using qv::zel::SNMP::system_text;

// The capacity the table is built with. Long entries take more than one record, so this is a limit
// on records and not on entries.
constexpr int records = 15;
// Passed as the write right. A reader is refused the sets tried here with "access denied", and on
// reading is refused the two communities.
constexpr bool writer = true;
constexpr bool reader = false;

// The counter gives each call a path of its own, the first being /tmp/snmp-web-1/zel, so two
// tables of one run never share a base path.
std::string fresh_base() {
    static int n = 0;
    return "/tmp/snmp-web-" + std::to_string(++n) + "/zel";
}

// At namespace scope because the handler is a plain function that can capture nothing. The count
// outlives a test, so whoever uses it sets it to 0 first.
int reconfigs = 0;
void count_reconfig() { ++reconfigs; }

// A configuration table with everything it stands on. Members are constructed in the order they
// are declared and each takes the one before it (out, sh, store, snmp), so moving one would hand
// an unconstructed object to the next.
struct table {
    explicit table(entries const& before = {})
        : store(sh, "/config", fresh_base(), 3, 5000, true, false, true),
          snmp(store, "/tmp", ".1.3.6.1.4.1.53864.1.5", false, records, true) {
        for (auto const& e : before)
            snmp.add(std::string_view(e).substr(0, e.size() - 1));
    }
    // The words are taken by value so that data() yields a pointer to non-const elements. The
    // count covers just these words, with no program name in front. The characters are borrowed,
    // so strings behind c_str() must outlive the call.
    std::string get(words w, bool may_write = writer) {
        return snmp.web_get(may_write, static_cast<int>(w.size()), w.data());
    }
    // An empty optional means no answer at all, which differs from an empty answer: "use-loopback
    // 1" gives the first, "trap2sink-edit 0" without an address the second.
    std::optional<std::string> set(words w, bool may_write = writer) {
        return snmp.web_set(may_write, static_cast<int>(w.size()), w.data());
    }

    std::ostringstream out;
    lum::command::shell sh{0, "/", out};
    lum::configs::agent store;
    lum::snmp::config snmp;
};

// Trap indexes count trap2sink entries alone, so index 1 is the fourth entry. The first trap has
// all its words and the second just an address. That address is also the beginning of the other,
// so a match on a prefix would pick the wrong trap.
entries const two_traps = {"syslocation Hall\n", "trap2sink 10.0.0.10 public 162\n",
                           "rocommunity harbow\n", "trap2sink 10.0.0.1\n"};

TEST(SnmpWeb, Gets) {
    struct row {
        int line;
        words w;
        bool may_write;
        std::string answer;
    } const rows[] = {
        {__LINE__, {}, writer, "2"},
        {__LINE__, {"trap2sinkCount"}, writer, "2"},
        {__LINE__, {"trap2sink", "0"}, writer, "10.0.0.10"},
        {__LINE__, {"trap2sink-comm", "0"}, writer, "public"},
        {__LINE__, {"trap2sink-port", "0"}, writer, "162\n"},
        {__LINE__, {"trap2sink", "1"}, writer, "10.0.0.1\n"},
        {__LINE__, {"trap2sink-port", "1"}, writer, ""},
        {__LINE__, {"trap2sink", "0x1"}, writer, "10.0.0.1\n"},
        {__LINE__, {"trap2sink", "01"}, writer, "10.0.0.1\n"},
        {__LINE__, {"trap2sink", "010"}, writer, ""},   // octal 8
        {__LINE__, {"trap2sink", "2"}, writer, ""},
        {__LINE__, {"trap2sink"}, writer, ""},
        {__LINE__, {"rocommunity"}, writer, "harbow\n"},
        {__LINE__, {"rwcommunity"}, writer, ""},
        {__LINE__, {"rocommunity"}, reader, "access denied"},
        {__LINE__, {"rwcommunity"}, reader, "access denied"},
        {__LINE__, {"trap2sinkCount"}, reader, "2"},
        {__LINE__, {"use-loopback"}, reader, "0"},
        {__LINE__, {"sysUpTime"}, writer, "3"},
    };
    // One table serves all the rows, since the gets are expected to leave it as it is.
    table t(two_traps);
    for (auto const& r : rows)
        EXPECT_EQ(t.get(r.w, r.may_write), r.answer) << "row at line " << r.line;
}

// Answer and table are checked separately because one does not imply the other: "trap2sink-clear"
// removes the traps yet answers "1", or "5" with an extra word. A replaced value moves to the end
// of the table, while an edit stays in its place. An empty new value removes the entry.
TEST(SnmpWeb, SetsAndTheTableAfter) {
    std::string const long_address(230, '9');
    struct row {
        int line;
        entries before;
        words w;
        bool may_write;
        std::optional<std::string> answer;
        entries after;
    } const rows[] = {
        {__LINE__, two_traps, {"trap2sink-clear"}, reader, "access denied", two_traps},
        {__LINE__, two_traps, {"commit"}, reader, "access denied", two_traps},
        {__LINE__, {}, {}, writer, "1", {}},
        {__LINE__, two_traps, {"trap2sink-clear"}, writer, "1",
         {"syslocation Hall\n", "rocommunity harbow\n"}},
        {__LINE__, two_traps, {"trap2sink-clear", "x"}, writer, "5",
         {"syslocation Hall\n", "rocommunity harbow\n"}},
        {__LINE__, {}, {"sysContact"}, writer, "1", {}},
        {__LINE__, {}, {"nothing"}, writer, "1", {}},
        {__LINE__, {}, {"use-loopback", "1"}, writer, std::nullopt, {}},
        {__LINE__, two_traps, {"rocommunity", "new", "one"}, writer, "0",
         {"syslocation Hall\n", "trap2sink 10.0.0.10 public 162\n", "trap2sink 10.0.0.1\n",
          "rocommunity new one\n"}},
        {__LINE__, two_traps, {"rocommunity", ""}, writer, "0",
         {"syslocation Hall\n", "trap2sink 10.0.0.10 public 162\n", "trap2sink 10.0.0.1\n"}},
        // a line break or other control character changes nothing
        {__LINE__, {}, {"rwcommunity", "x\r\nrocommunity y"}, writer, "1", {}},
        {__LINE__, {}, {"sysContact", "a", "b\tc"}, writer, "1", {}},
        // trap2sink old new: the whole address is matched
        {__LINE__, two_traps, {"trap2sink", "10.0.0.1", " 10.0.0.2 c"}, writer, "0",
         {"syslocation Hall\n", "trap2sink 10.0.0.10 public 162\n", "rocommunity harbow\n",
          "trap2sink 10.0.0.2 c\n"}},
        {__LINE__, two_traps, {"trap2sink", " 10.0.0.10", ""}, writer, "0",
         {"syslocation Hall\n", "rocommunity harbow\n", "trap2sink 10.0.0.1\n"}},
        {__LINE__, two_traps, {"trap2sink", "10.0.0.3", ""}, writer, "0", two_traps},
        {__LINE__, {}, {"trap2sink", "", "10.0.0.5"}, writer, "0", {"trap2sink 10.0.0.5\n"}},
        {__LINE__, {}, {"trap2sink", "", ""}, writer, "0", {}},
        {__LINE__, {}, {"trap2sink", "10.0.0.5"}, writer, "1", {}},
        // add
        {__LINE__, {}, {"trap2sink-add", "  10.0.0.7", "public", "1162"}, writer, "0",
         {"trap2sink 10.0.0.7 public 1162\n"}},
        {__LINE__, {}, {"trap2sink-add", "  "}, writer, "0", {}},
        // edit keeps the place, any length
        {__LINE__, two_traps, {"trap2sink-edit", "0", "10.0.0.11", "private"}, writer, "0",
         {"syslocation Hall\n", "trap2sink 10.0.0.11 private\n", "rocommunity harbow\n",
          "trap2sink 10.0.0.1\n"}},
        {__LINE__, two_traps, {"trap2sink-edit", "0x1", "10.0.0.3"}, writer, "0",
         {"syslocation Hall\n", "trap2sink 10.0.0.10 public 162\n", "rocommunity harbow\n",
          "trap2sink 10.0.0.3\n"}},
        {__LINE__, two_traps, {"trap2sink-edit", "0", long_address.c_str()}, writer, "0",
         {"syslocation Hall\n", "trap2sink " + long_address + "\n", "rocommunity harbow\n",
          "trap2sink 10.0.0.1\n"}},
        {__LINE__, two_traps, {"trap2sink-edit", "1", ""}, writer, "0",
         {"syslocation Hall\n", "trap2sink 10.0.0.10 public 162\n", "rocommunity harbow\n"}},
        {__LINE__, two_traps, {"trap2sink-edit", "5", "10.0.0.3"}, writer, "-10", two_traps},
        {__LINE__, two_traps, {"trap2sink-edit", "0"}, writer, "", two_traps},
        // delete
        {__LINE__, two_traps, {"trap2sink-del", "1"}, writer, "0",
         {"syslocation Hall\n", "trap2sink 10.0.0.10 public 162\n", "rocommunity harbow\n"}},
        {__LINE__, two_traps, {"trap2sink-del", "7"}, writer, "0", two_traps},
        {__LINE__, {}, {"frobnicate", "1"}, writer, "5", {}},
    };
    for (auto const& r : rows) {
        // A new table for each row, since a set changes the entries the next row would start from.
        table t(r.before);
        EXPECT_EQ(t.set(r.w, r.may_write), r.answer) << "row at line " << r.line;
        EXPECT_EQ(t.snmp.entry_texts(), r.after) << "row at line " << r.line;
    }
}

TEST(SnmpWeb, AFullTableAnswersTwoAndKeepsItsEntries) {
    std::string const long_value(200, 'x');
    // Short entries take one record each, so 14 equal traps and the location fill all 15. Equal
    // entries are kept, not merged.
    entries full(records - 1, "trap2sink 10.0.0.1\n");
    full.push_back("syslocation Old\n");
    struct row {
        int line;
        words w;
    } const rows[] = {
        {__LINE__, {"trap2sink", "", "10.0.0.9"}},
        {__LINE__, {"trap2sink-add", "10.0.0.9"}},
        {__LINE__, {"rwcommunity", "x"}},
        {__LINE__, {"sysLocation", long_value.c_str()}},
    };
    for (auto const& r : rows) {
        table t(full);
        // Without this the "2" below might come from something other than a full table, so the
        // test stops here if the count is off.
        ASSERT_EQ(t.snmp.cfg_elements_used(), static_cast<unsigned>(records));
        EXPECT_EQ(t.set(r.w), "2") << "row at line " << r.line;
        EXPECT_EQ(t.snmp.entry_texts(), full) << "row at line " << r.line;
    }
    // an edit that needs one record more than the entry had
    table t(full);
    // The entry being edited has one record and the new text needs two, with none free. The old
    // entry must still be there after the refusal.
    std::string const long_address(200, '7');
    EXPECT_EQ(t.set({"trap2sink-edit", "0", long_address.c_str()}), "2");
    EXPECT_EQ(t.snmp.entry_texts(), full);
}

TEST(SnmpWeb, SystemTextsAndLoopback) {
    table t;
    // The system text is static, shared by the whole process and not part of the table, so it is
    // saved here and put back below. The checks between are EXPECTs, which let the test run on to
    // the restore even when one fails.
    std::string const before = qv::zel::SNMP::get_system_text(system_text::location);
    // The words after the name are joined with one space, giving "Hall 3" both in the agent's text
    // and in the entry, whose keyword is in lower case.
    EXPECT_EQ(t.set({"sysLocation", "Hall", "3"}), "0");
    EXPECT_EQ(qv::zel::SNMP::get_system_text(system_text::location), "Hall 3");
    EXPECT_EQ(t.get({"sysLocation"}, reader), "Hall 3");
    EXPECT_EQ(t.snmp.entry_texts(), entries{"syslocation Hall 3\n"});
    qv::zel::SNMP::set_system_text(system_text::location, before);

    EXPECT_EQ(t.set({"use-loopback", "1"}), std::nullopt);
    EXPECT_EQ(t.get({"use-loopback"}), "1");
}

TEST(SnmpWeb, CommitReconfigAndChanged) {
    table t;
    // a store never written counts as changed
    EXPECT_EQ(t.get({"changed"}), "1");
    EXPECT_EQ(t.set({"commit"}), "0");
    EXPECT_EQ(t.get({"changed"}), "0");
    // Just the change matters here: it makes the store differ from what the commit above wrote.
    t.set({"sysContact", "me"});
    EXPECT_EQ(t.get({"changed"}), "1");
    // the table's agent writes when no save routine is registered
    EXPECT_EQ(t.set({"commit"}), "0");
    EXPECT_EQ(t.get({"changed"}), "0");

    int saves = 0;
    // Succeeds on the first call and fails on the second, so the two commits answer "0" and then
    // "4". A count of 2 shows that each commit called it once.
    t.snmp.set_save_routine([&] { return ++saves == 1; });
    EXPECT_EQ(t.set({"commit"}), "0");
    EXPECT_EQ(t.set({"commit"}), "4");
    EXPECT_EQ(saves, 2);

    reconfigs = 0;
    // With no handler registered the command still answers "0", so the answer alone does not tell
    // whether a handler ran; the counter does.
    EXPECT_EQ(t.set({"reconfig"}), "0");
    EXPECT_EQ(reconfigs, 0);
    t.snmp.register_reconfig_handler(count_reconfig);
    EXPECT_EQ(t.set({"reconfig"}), "0");
    EXPECT_EQ(reconfigs, 1);
}

TEST(SnmpWeb, TextHelpers) {
    struct row {
        std::string text;
        char const* separators;
        std::vector<std::string> words;
    } const rows[] = {
        {"", " \t", {}},
        {" \t ", " \t", {}},
        {"trap2sink 10.0.0.1\tpublic  162\n", " \t", {"trap2sink", "10.0.0.1", "public", "162\n"}},
        {"a,b,,c", ",", {"a", "b", "c"}},
    };
    for (auto const& r : rows) {
        // The word already in the vector shows that tokenise appends. Had it cleared the vector,
        // the erase below would remove a real word and the comparison would fail.
        std::vector<std::string> w{"kept"};
        lum::snmp::tokenise(r.text, w, r.separators);
        w.erase(w.begin());
        EXPECT_EQ(w, r.words) << r.text;
    }
    EXPECT_STREQ(lum::snmp::chew_whitespace(" \t x y"), "x y");
    // A line break counts as leading space here, and the space at the end stays.
    std::string s = "\n  z ";
    lum::snmp::strip_leading_wspace(s);
    EXPECT_EQ(s, "z ");
}

}  // namespace
