// The SNMP agent's configuration table: operations -> line records in the
// store -> the bytes of snmpd.conf.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/snmp/config.h"
#include "lum/tcpip/address.h"
#include "runtime/configs_held_save.h"
#include "support/checks.h"
#include "support/device.h"
#include "support/threads.h"

namespace {

namespace fs = std::filesystem;

constexpr char const* folder = "/tmp/snmp-config-test";
constexpr char const* store_base = "/tmp/snmp-config-test/zel";
constexpr char const* conf_dir = "/tmp/snmp-config-test/etc";
constexpr char const* conf_file = "/tmp/snmp-config-test/etc/snmpd.conf";
constexpr char const* oid_line = "sysobjectid .1.3.6.1.4.1.53864.1.5\n";
constexpr int daemon_entries = 15;

std::string text_of(char c, std::size_t n) { return std::string(n, c); }

class ConfigTable : public testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(folder);
        fs::create_directories(conf_dir);
        make(daemon_entries);
    }
    void TearDown() override {
        table.reset();
        store.reset();
        fs::remove_all(folder);
    }

    void make(int entries, bool communities = true) {
        make_on(std::make_unique<lum::configs::agent>(store_base, 3, 5000, true, false, false),
                entries, communities);
    }
    void make_on(std::unique_ptr<lum::configs::agent> on, int entries = daemon_entries,
                 bool communities = true) {
        table.reset();
        store = std::move(on);
        table = std::make_unique<lum::snmp::config>(*store, conf_dir, ".1.3.6.1.4.1.53864.1.5",
                                                    false, entries, communities);
        table->set_default_communities("harbow", "mendolk");
    }

    lum::configs::element& record(char const* key) { return *store->get(key); }
    // The line records in use, as the store holds them.
    std::vector<std::string> records() {
        std::vector<std::string> used;
        for (unsigned i = 0; i < table->cfg_elements_used(); ++i)
            used.push_back(record(("snmpd-conf-" + std::to_string(i)).c_str()).peek());
        return used;
    }
    std::string file() { return lum::test::read_file(conf_file); }
    // What build(true) printed.
    std::string printed() {
        lum::test::captured_output out;
        EXPECT_TRUE(table->build(true));
        return out.text();
    }

    std::unique_ptr<lum::configs::agent> store;
    std::unique_ptr<lum::snmp::config> table;
};

using lines = std::vector<std::string>;

TEST_F(ConfigTable, EmptyTableGetsTheDefaultCommunities) {
    EXPECT_EQ(table->cfg_elements_used(), 0u);
    ASSERT_TRUE(table->build(false));
    EXPECT_EQ(records(), (lines{"rocommunity harbow\n", "rwcommunity mendolk\n"}));
    EXPECT_STREQ(record("snmpd-conf-entries").peek(), "2");
    EXPECT_EQ(table->find("rocommunity"), 1);
    EXPECT_EQ(table->find("rwcommunity"), 2);
    EXPECT_EQ(file(), std::string("rocommunity harbow\nrwcommunity mendolk\n") + oid_line);
    // they are the table's now: a second build adds nothing
    ASSERT_TRUE(table->build(false));
    EXPECT_EQ(table->true_entries(), 2);

    // Without the flag, or with empty communities, none is added.
    make(daemon_entries, false);
    ASSERT_TRUE(table->build(false));
    EXPECT_EQ(file(), oid_line);
    make(daemon_entries);
    table->set_default_communities("", "");
    ASSERT_TRUE(table->build(false));
    EXPECT_EQ(file(), oid_line);
}

TEST_F(ConfigTable, DefaultsOnlyWhereTheKeywordIsMissing) {
    ASSERT_TRUE(table->add("rocommunity public"));
    ASSERT_TRUE(table->build(false));
    EXPECT_EQ(records(), (lines{"rocommunity public\n", "rwcommunity mendolk\n"}));

    // Deleted again (or set to nothing): the next build brings it back.
    table->del(1);
    ASSERT_TRUE(table->build(false));
    EXPECT_EQ(records(), (lines{"rwcommunity mendolk\n", "rocommunity harbow\n"}));
    ASSERT_TRUE(table->modify("rwcommunity", ""));
    ASSERT_TRUE(table->build(false));
    EXPECT_EQ(records(), (lines{"rocommunity harbow\n", "rwcommunity mendolk\n"}));

    // A longer keyword is another directive: it neither hides the default
    // nor goes when the community changes.
    make(daemon_entries);
    ASSERT_TRUE(table->add("rocommunity6 public6"));
    ASSERT_TRUE(table->build(false));
    EXPECT_EQ(records(), (lines{"rocommunity6 public6\n", "rocommunity harbow\n",
                                "rwcommunity mendolk\n"}));
    ASSERT_TRUE(table->modify("rocommunity", "mine"));
    EXPECT_EQ(records(), (lines{"rocommunity6 public6\n", "rwcommunity mendolk\n",
                                "rocommunity mine\n"}));
    // find keeps its prefix contract
    EXPECT_EQ(table->find("rocommunity"), 1);
    EXPECT_EQ(table->find_keyword("rocommunity"), 3);
}

// A location and a community, use-loopback on and the loopback address
// 10.10.10.1: four lines.
TEST_F(ConfigTable, LoopbackAddressLine) {
    make(daemon_entries, false);
    ASSERT_TRUE(table->add("syslocation Hall 3"));
    ASSERT_TRUE(table->add("rocommunity public"));
    ASSERT_TRUE(record("snmpd-conf-use-loopback").set("1"));
    EXPECT_TRUE(table->set_loopback_ip(lum::tcpip::address("10.10.10.1")));
    ASSERT_TRUE(table->build(false));
    EXPECT_EQ(file(), std::string("syslocation Hall 3\nrocommunity public\n"
                                  "agentaddress 10.10.10.1\n") +
                          oid_line);

    // Printing shows the same lines after the count (and a blank line
    // after the address).
    EXPECT_EQ(printed(), std::string("Number of entries: 3 (max: 16)\nsyslocation Hall 3\n"
                                     "rocommunity public\nagentaddress 10.10.10.1\n\n") +
                             oid_line);

    // The same address again: nothing to do.  A new one while use-loopback
    // is off is kept, and used once it is on.
    EXPECT_FALSE(table->set_loopback_ip(lum::tcpip::address("10.10.10.1")));
    ASSERT_TRUE(record("snmpd-conf-use-loopback").set("0"));
    EXPECT_FALSE(table->set_loopback_ip(lum::tcpip::address("10.10.10.2")));
    ASSERT_TRUE(table->build(false));
    EXPECT_EQ(file().find("agentaddress"), std::string::npos);
    ASSERT_TRUE(record("snmpd-conf-use-loopback").set("2"));
    ASSERT_TRUE(table->build(false));
    EXPECT_NE(file().find("agentaddress 10.10.10.2\n"), std::string::npos);

    // No line for an invalid address or 0.0.0.0.
    for (char const* address : {"", "0.0.0.0"}) {
        SCOPED_TRACE(address);
        table->set_loopback_ip(lum::tcpip::address(address));
        ASSERT_TRUE(table->build(false));
        EXPECT_EQ(file().find("agentaddress"), std::string::npos);
    }
}

// The table reads and writes its records under the store's lock: while a
// save (or an import) of the store runs, its operations wait, and none
// reads a record half replaced or writes into the generation being saved.
TEST_F(ConfigTable, OperationsWaitForASaveOfTheStore) {
    auto held = std::make_unique<configs_held_save::store>(store_base);
    auto& st = *held;
    make_on(std::move(held));
    ASSERT_TRUE(table->add("syslocation Hall 3"));
    struct row {
        int line;
        std::function<bool(lum::snmp::config&)> operation;
    };
    std::vector<row> const rows{
        {__LINE__, [](lum::snmp::config& t) { return t.build(false); }},
        {__LINE__, [](lum::snmp::config& t) { return t.add("syscontact noc"); }},
        {__LINE__, [](lum::snmp::config& t) { return t.modify("syscontact", "desk"); }},
        {__LINE__, [](lum::snmp::config& t) { return t.entry_texts().size() == 4; }},
        {__LINE__, [](lum::snmp::config& t) { return t.find_keyword("syscontact") == 4; }},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        st.hold_a_save();
        auto done = lum::test::start_blocked([&] { return r.operation(*table); });
        EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        EXPECT_TRUE(st.release());
        EXPECT_TRUE(done.get());
    }
    EXPECT_EQ(file(), std::string("syslocation Hall 3\nrocommunity harbow\nrwcommunity mendolk\n") +
                          oid_line);
    table.reset();
}

// The records are the store's: saved and read back by another table.
TEST_F(ConfigTable, RecordsLiveInTheStore) {
    ASSERT_TRUE(table->add("syslocation Hall 3"));
    ASSERT_TRUE(table->add(text_of('c', 300)));
    ASSERT_TRUE(record("snmpd-conf-use-loopback").set("1"));
    std::ostringstream out;
    ASSERT_TRUE(store->write(out, false, false)) << out.str();
    lines const before = records();
    make(daemon_entries);
    EXPECT_EQ(table->cfg_elements_used(), 0u);
    ASSERT_TRUE(store->read(out, false)) << out.str();
    EXPECT_EQ(records(), before);
    EXPECT_STREQ(record("snmpd-conf-use-loopback").peek(), "1");
}

// Texts take as many records as their length needs (195 characters
// each, the line break in the last).
TEST_F(ConfigTable, LongTextsSpanRecords) {
    struct row {
        int line;
        std::size_t length;
        lines expected;
    } const rows[] = {
        {__LINE__, 194, {text_of('a', 194) + "\n"}},
        {__LINE__, 195, {text_of('a', 195), "\n"}},
        {__LINE__, 400, {text_of('a', 195), text_of('a', 195), text_of('a', 10) + "\n"}},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE("row at line " + std::to_string(r.line));
        make(daemon_entries, false);
        ASSERT_TRUE(table->add("first"));
        ASSERT_TRUE(table->add(text_of('a', r.length)));
        ASSERT_TRUE(table->add("last"));
        lines expected = {"first\n"};
        expected.insert(expected.end(), r.expected.begin(), r.expected.end());
        expected.push_back("last\n");
        EXPECT_EQ(records(), expected);
        EXPECT_EQ(table->true_entries(), 3);
        EXPECT_EQ(table->get_cfg_element(3), static_cast<int>(1 + r.expected.size()));
        ASSERT_TRUE(table->build(false));
        EXPECT_EQ(file(), "first\n" + text_of('a', r.length) + "\nlast\n" + oid_line);
        // deleting it frees every record it took
        table->del(2);
        EXPECT_EQ(records(), (lines{"first\n", "last\n"}));
        for (std::size_t i = 2; i < 2 + r.expected.size(); ++i)
            EXPECT_STREQ(record(("snmpd-conf-" + std::to_string(i)).c_str()).peek(), "");
    }
}

TEST_F(ConfigTable, InsertAndDeleteByNumber) {
    ASSERT_TRUE(table->add("one"));
    ASSERT_TRUE(table->add("two"));
    EXPECT_FALSE(table->insert(3, "three"));   // past the last entry
    EXPECT_FALSE(table->insert(0, "zero"));
    EXPECT_EQ(records(), (lines{"one\n", "two\n"}));
    ASSERT_TRUE(table->insert(1, "first"));
    EXPECT_EQ(records(), (lines{"first\n", "one\n", "two\n"}));
    ASSERT_TRUE(table->insert(3, text_of('b', 200)));
    EXPECT_EQ(records(), (lines{"first\n", "one\n", text_of('b', 195), "bbbbb\n", "two\n"}));
    EXPECT_EQ(table->get_cfg_element(1), 0);
    EXPECT_EQ(table->get_cfg_element(4), 4);
    EXPECT_EQ(table->get_cfg_element(5), -1);
    table->del(-1);
    table->del(5);
    EXPECT_EQ(table->true_entries(), 4);
    table->del(3);
    table->del(1);
    EXPECT_EQ(records(), (lines{"one\n", "two\n"}));

    // An empty table: entry 1 still begins at record 0, but nothing can be
    // inserted before it.
    make(daemon_entries);
    EXPECT_EQ(table->get_cfg_element(1), 0);
    EXPECT_FALSE(table->insert(1, "x"));
    EXPECT_EQ(table->cfg_elements_used(), 0u);
}

TEST_F(ConfigTable, FindMatchesThePrefix) {
    ASSERT_TRUE(table->add("syslocation Hall"));
    ASSERT_TRUE(table->add("trap2sinkX 10.0.0.1"));
    ASSERT_TRUE(table->add("trap2sink 10.0.0.2"));
    EXPECT_EQ(table->find("trap2sink"), 2);   // the first that begins with it
    EXPECT_EQ(table->find_keyword("trap2sink"), 3);
    EXPECT_EQ(table->find("rocommunity"), -1);
    EXPECT_EQ(table->find_keyword("syslocation"), 1);
}

TEST_F(ConfigTable, ModifyReplacesAtTheEnd) {
    ASSERT_TRUE(table->add("syslocation Hall"));
    ASSERT_TRUE(table->add("syscontact me"));
    ASSERT_TRUE(table->modify("syslocation", "Roof"));
    EXPECT_EQ(records(), (lines{"syscontact me\n", "syslocation Roof\n"}));
    ASSERT_TRUE(table->modify("syslocation", ""));
    EXPECT_EQ(records(), (lines{"syscontact me\n"}));
    ASSERT_TRUE(table->modify("sysname", "unit-7"));
    EXPECT_EQ(records(), (lines{"syscontact me\n", "sysname unit-7\n"}));
}

// A full table: the entry being replaced stays unless its successor fits.
TEST_F(ConfigTable, ModifyIsAllOrNothing) {
    make(4, false);
    ASSERT_TRUE(table->add("rocommunity mine"));
    ASSERT_TRUE(table->add("a"));
    ASSERT_TRUE(table->add("b"));
    ASSERT_TRUE(table->add("c"));
    EXPECT_FALSE(table->add("d"));
    // two records for the new text, one freed: does not fit
    EXPECT_FALSE(table->modify("rocommunity", text_of('x', 200)));
    EXPECT_EQ(records(), (lines{"rocommunity mine\n", "a\n", "b\n", "c\n"}));
    // one for one fits
    EXPECT_TRUE(table->modify("rocommunity", "yours"));
    EXPECT_EQ(records(), (lines{"a\n", "b\n", "c\n", "rocommunity yours\n"}));
    // a new keyword on a full table
    EXPECT_FALSE(table->modify("syslocation", "x"));
    EXPECT_EQ(table->true_entries(), 4);
}

// A line break or NUL inside a text would end the entry inside a record.
TEST_F(ConfigTable, TextsWithLineBreaksAreRefused) {
    ASSERT_TRUE(table->add("syslocation Hall"));
    EXPECT_FALSE(table->add("rocommunity a\nrwcommunity b"));
    EXPECT_FALSE(table->add("trailing\n"));
    EXPECT_FALSE(table->insert(1, "x\ny"));
    EXPECT_FALSE(table->modify("syslocation", "Roof\nrwcommunity b"));
    EXPECT_FALSE(table->modify("syslocation", std::string("Roof\0x", 6)));
    EXPECT_EQ(records(), (lines{"syslocation Hall\n"}));
}

// A store written with a larger table: the count is cut back at the next
// build, and only the records that exist are written.
TEST_F(ConfigTable, CountAboveTheMaximum) {
    make(4, false);
    for (char const* t : {"a", "b", "c", "d"})
        ASSERT_TRUE(table->add(t));
    ASSERT_TRUE(record("snmpd-conf-entries").set("9"));
    EXPECT_EQ(table->cfg_elements_used(), 9u);
    EXPECT_EQ(table->true_entries(), 4);
    EXPECT_FALSE(table->add("e"));
    ASSERT_TRUE(table->build(false));
    EXPECT_STREQ(record("snmpd-conf-entries").peek(), "4");
    EXPECT_EQ(file(), std::string("a\nb\nc\nd\n") + oid_line);

    // No table has more than 40 records.
    make(100, false);
    EXPECT_EQ(table->max_entries(), lum::snmp::config::most_entries);
}

// snmpd.conf holds the communities: only root reads it.  It is replaced
// whole, and a write that fails leaves the previous file.
TEST_F(ConfigTable, FileIsReplacedWholeAndPrivate) {
    ASSERT_TRUE(table->build(false));
    struct stat st;
    ASSERT_EQ(::stat(conf_file, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::string const before = file();

    // A folder with no room for the new file: the write fails halfway.
    ASSERT_EQ(::mount("none", conf_dir, "tmpfs", 0, "size=8k"), 0) << std::strerror(errno);
    {
        std::ofstream old(conf_file);
        old << before;
    }
    {
        std::ofstream filler(std::string(conf_dir) + "/filler");
        filler << text_of('f', 8192);
    }
    ASSERT_TRUE(table->add(text_of('l', 190)));
    for (int i = 0; i < 12; ++i)
        table->add(text_of('m', 190));
    lum::test::captured_output out;
    EXPECT_FALSE(table->build(false));
    EXPECT_EQ(out.text(), "lum::snmp::config: IO error.\n");
    EXPECT_EQ(file(), before);
    // nothing left behind but the two files
    int files = 0;
    for (auto const& e : fs::directory_iterator(conf_dir))
        files += e.path().filename() != "filler";
    EXPECT_EQ(files, 1);
    ::umount2(conf_dir, 0);
}

TEST_F(ConfigTable, UnwritableFolder) {
    ASSERT_EQ(::mount("none", conf_dir, "tmpfs", MS_RDONLY, nullptr), 0) << std::strerror(errno);
    lum::test::captured_output out;
    EXPECT_FALSE(table->build(false));
    EXPECT_EQ(out.text(),
              std::string("lum::snmp::config: Unable to create/open file: ") + conf_file + "\n");
    // the defaults joined the table all the same
    EXPECT_EQ(table->true_entries(), 2);
    ::umount2(conf_dir, 0);
}

}  // namespace
