// The agent thread, started once in this program (the library has one
// agent per process) as the daemon starts it, with test objects published
// through the registration layer by its hook, and checked with Debian's
// snmpget, snmpwalk, snmpbulkwalk, snmpset, snmptrapd and snmpd.
//
// The agent starts with the first test that needs it; every test leaves
// the agent's configuration as it found it, so they pass alone and in any
// order.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lum/configs/agent.h"
#include "lum/os/error_lines.h"
#include "lum/snmp/config.h"
#include "lum/snmp/mib/notifications.h"
#include "lum/snmp/mib/scalar.h"
#include "lum/snmp/mib/sets.h"
#include "lum/snmp/mib/table.h"
#include "lum/snmp/mib/trap.h"
#include "qv/zel/SNMP.h"
#include "snmp/peers.h"
#include "support/checks.h"
#include "support/device.h"

namespace {

namespace mib = lum::snmp::mib;
namespace peers = lum::test::snmp;
using lum::test::eventually;
using qv::zel::SNMP::system_text;

constexpr char const* description = "Test Unit (Release 1.5.5.1 Jan 13 2014)";
constexpr char const* product = "Test Unit";
constexpr char const* agent_stderr = "/tmp/agent.stderr";

// ------------------------------------------------------------ test objects

using oid_list = std::vector<unsigned long>;
// Puts the tail behind the common test prefix: under({1, 1}) is 1.3.6.1.4.1.53864.99.1.1. Requests
// for a scalar add the instance ".0" themselves.
oid_list under(std::initializer_list<unsigned long> tail) {
    oid_list o{1, 3, 6, 1, 4, 1, 53864, 99};
    o.insert(o.end(), tail);
    return o;
}

// Rows 0..rows-1; cell (row, column) is row * 10 + column; a column in
// `missing` has no value; column 2 of row 0 takes sets.
class rows_source : public mib::table_handler {
public:
    // The cells asked for here lie in columns 1 and 2, so the default 0 for missing leaves no
    // hole.
    rows_source(unsigned rows, unsigned missing = 0)
        : table_handler(1, 2, rows), missing_(missing) {}
    // The caller gets a pointer into cell_, which the next call overwrites, so a value has to be
    // used before another cell is asked for. Row 1, column 2 gives 1 * 10 + 2 = 12. Returning
    // false means the cell has no value, which a requester sees as genError.
    bool get_column(unsigned row, unsigned column, unsigned char& type, unsigned char const*& data,
                    unsigned& length) override {
        if (column == missing_)
            return false;
        cell_ = row == 0 && column == 2 ? written_ : static_cast<std::int32_t>(row * 10 + column);
        type = mib::asn_integer;
        data = reinterpret_cast<unsigned char const*>(&cell_);
        length = sizeof cell_;
        return true;
    }
    // Takes exactly one cell, and a value of exactly four bytes, so the memcpy cannot run past
    // written_. A refusal reaches the requester as notWritable, as the Tables test shows with
    // index 2, which is row 1 here.
    bool mib_set(unsigned row, unsigned column, void const* data, unsigned length) override {
        if (row != 0 || column != 2 || length != sizeof written_)
            return false;
        std::memcpy(&written_, data, sizeof written_);
        return true;
    }

private:
    unsigned missing_;
    std::int32_t cell_ = 0;
    // Starts at the value the formula gives for that cell, 0 * 10 + 2, so a walk looks regular
    // until a test sets it.
    std::int32_t written_ = 2;
};

// Member order matters. The OIDs and values come first because the initializers of the scalars and
// tables below use them, and members are built in the order of declaration. The duplicates come
// last because they must find their OIDs already registered.
struct test_objects {
    oid_list integer_oid = under({1, 1}), true_oid = under({1, 2}), false_oid = under({1, 3}),
             read_only_oid = under({1, 4}), counter_oid = under({1, 5}),
             switch_oid = under({1, 6}), twin_a_oid = under({1, 7}), twin_b_oid = under({1, 8}),
             empty_oid = under({2}), rows_oid = under({3}), holes_oid = under({4});
    int integer = 42;
    bool yes = true, no = false, flag = false;
    int fixed = 7;
    // Above 2147483647, so a counter treated as a signed 32-bit number would show up as negative.
    unsigned counter = 4000000000u;
    int twin_a = 1, twin_b = 2;
    // Three shapes of table: one without rows, one with three full rows, and one with six rows
    // whose column 2 has no values.
    rows_source empty{0}, rows{3}, holes{6, 2};

    // Builds a scalar of type S on the given member. The OID is handed over as pointer and length,
    // from a vector that is itself a member and so lives as long as the scalar.
    template <typename S, typename T>
    std::unique_ptr<S> make(T& value, char const* name, oid_list const& o, bool read_only) {
        return std::make_unique<S>(value, name, o.data(), static_cast<unsigned>(o.size()),
                                   read_only);
    }
    // Table counterpart of make. The handler counts its rows from 0 while the index in the OID
    // starts at 1, so row 0 of testRows is asked for as ".1.column.1".
    template <typename H>
    std::unique_ptr<mib::table<H>> make_table(H& h, char const* name, oid_list const& o) {
        return std::make_unique<mib::table<H>>(h, name, o.data(), static_cast<unsigned>(o.size()),
                                               mib::asn_integer, 1, 2, false);
    }

    using int_scalar = mib::scalar<int, mib::asn_integer>;
    using bool_scalar = mib::scalar<bool, mib::asn_integer, true, mib::boolean_handler>;
    std::unique_ptr<int_scalar> s_integer = make<int_scalar>(integer, "testInteger", integer_oid, false);
    std::unique_ptr<bool_scalar> s_true = make<bool_scalar>(yes, "testTrue", true_oid, true);
    std::unique_ptr<bool_scalar> s_false = make<bool_scalar>(no, "testFalse", false_oid, true);
    std::unique_ptr<int_scalar> s_fixed = make<int_scalar>(fixed, "testReadOnly", read_only_oid, true);
    std::unique_ptr<mib::scalar<unsigned, mib::asn_counter>> s_counter =
        make<mib::scalar<unsigned, mib::asn_counter>>(counter, "testCounter", counter_oid, true);
    std::unique_ptr<bool_scalar> s_switch = make<bool_scalar>(flag, "testSwitch", switch_oid, false);
    // The twins share a name but not an OID: both must be registered, which shows that names need
    // not be unique.
    std::unique_ptr<int_scalar> s_twin_a = make<int_scalar>(twin_a, "twin", twin_a_oid, true);
    std::unique_ptr<int_scalar> s_twin_b = make<int_scalar>(twin_b, "twin", twin_b_oid, true);
    std::unique_ptr<mib::table<rows_source>> t_empty = make_table(empty, "testEmpty", empty_oid);
    std::unique_ptr<mib::table<rows_source>> t_rows = make_table(rows, "testRows", rows_oid);
    std::unique_ptr<mib::table<rows_source>> t_holes = make_table(holes, "testHoles", holes_oid);
    // Taken already: refused, and kept out of the sets.
    std::unique_ptr<int_scalar> s_duplicate =
        make<int_scalar>(integer, "testDuplicate", integer_oid, false);
    std::unique_ptr<mib::table<rows_source>> t_duplicate =
        make_table(rows, "testDuplicateRows", rows_oid);
};

// Made by the hook on the agent thread; lives as long as the process.
test_objects* objects = nullptr;
// Keeps what registration printed, for the layer test that counts the two refusals in it.
std::string hook_printed;
bool hook_on_agent_thread = false;

// Runs as the agent's initialisation hook. The capture surrounds the construction alone, so
// hook_printed holds the registration messages of these objects. The thread check is stored rather
// than asserted here, and a test looks at it later.
void make_test_objects() {
    hook_on_agent_thread = mib::notifications::on_agent_thread();
    lum::test::captured_output out;
    objects = new test_objects;
    hook_printed = out.text();
}

// The agent's loop waits in the pass hook while a test holds it.
std::atomic<bool> hold_wanted{false}, held{false};
// Called by the agent's loop. While a hold is wanted it does not return, so the loop can neither
// send notifications nor act on a reconfiguration. Setting held inside the wait tells the holder
// that the loop has really arrived; when no hold is wanted, the call passes straight through.
void hold_hook() {
    while (hold_wanted.load()) {
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    held = false;
}
// Holds the agent's loop for the life of the object. The constructor waits until the loop reports
// from the hook, and ok stays false if it never does, so a test checks ok before relying on the
// standstill. The destructor just withdraws the wish: the loop goes on after its current one
// millisecond sleep.
class held_loop {
public:
    held_loop() {
        hold_wanted = true;
        ok = eventually([] { return held.load(); });
    }
    ~held_loop() { hold_wanted = false; }
    bool ok = false;
};

// ------------------------------------------------------------ the agent

// Caught and ignored signals 1 to 31 (the C library's own real-time
// signals come and go with its threads).
std::string signal_dispositions() {
    // Signal n is bit n - 1 of these masks, so 0x7fffffff keeps bits 0 to 30, which are signals 1
    // to 31. The name with its colon takes seven characters and a tab follows, hence the number
    // begins at position 8.
    std::istringstream in(lum::test::read_file("/proc/self/status"));
    std::string line, kept;
    while (std::getline(in, line))
        if (line.rfind("SigCgt:", 0) == 0 || line.rfind("SigIgn:", 0) == 0)
            kept += line.substr(0, 7) +
                    std::to_string(std::stoull(line.substr(8), nullptr, 16) & 0x7fffffffu) + "\n";
    return kept;
}

// The order in the constructor is part of the test: the receiver listens before the agent can send
// coldStart, the signal state is recorded before the agent starts, and the hooks are in place
// before the thread that calls them exists. The object is never deleted, so the store and the
// table stay valid for the agent thread until the process ends.
struct agent_under_test {
    agent_under_test() {
        // The snmpd package's own configuration must never be read.
        std::filesystem::create_directories("/etc/snmp");
        // The community and the location are markers: if either turned up in an answer, the agent
        // would have read this file.
        std::ofstream("/etc/snmp/snmpd.conf") << "rocommunity marker\nsyslocation from-etc-snmp\n";
        // The library logs to standard error (-L): kept for the tests.
        int err = ::open(agent_stderr, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(err, 2);
        ::close(err);

        traps = std::make_unique<peers::trap_receiver>();
        store = std::make_unique<lum::configs::agent>("/tmp/agent-test/zel", 3, 5000, true, false,
                                                      false);
        table = std::make_unique<lum::snmp::config>(*store, "/snmp/etc",
                                                    ".1.3.6.1.4.1.53864.1.5", false, 15, true);
        // The first community reads and the second also writes, as the set tests below rely on.
        table->set_default_communities("harbow", "mendolk");
        table->add("trap2sink 127.0.0.1 harbow");
        // Competes with the product's description. The system group test expects it to lose at
        // start-up, the reconfiguration test expects it to win later.
        table->add("sysdescr From the file");
        signals_before = signal_dispositions();
        qv::zel::SNMP::setup_snmpd_paths();
        bool const built = table->build(false);
        qv::zel::SNMP::set_pass_hook(hold_hook);
        set_init_local_vars_handler(make_test_objects);
        lum::test::captured_output out;
        // The chain stops at the first failure, so no agent is started without a ready receiver
        // and a built snmpd.conf. The last step waits until the agent serves, because the setup
        // call returning 1 does not yet mean that requests are answered.
        started = traps->ready && built &&
                  qv::zel::SNMP::setup_qv_zel_snmpd(1, 100, description, product) == 1 &&
                  eventually([] { return qv::zel::SNMP::agent_serving(); });
        start_printed = out.text();
        // Asked for now because any later reconfiguration brings in the file's sysdescr, and the
        // test that checks the start-up text may run after one.
        start_description = peers::get("harbow", ".1.3.6.1.2.1.1.1.0");
    }

    // What the agent logged to standard error so far.
    std::string log() const {
        // The drain comes before the read, so that lines still pending in error_lines are in the
        // file when a test searches it.
        lum::os::error_lines().drain(60000);
        return lum::test::read_file(agent_stderr);
    }
    // Re-reads snmpd.conf; true once the restart notification arrived.
    bool reconfigure() {
        // The count is taken before the request, so an older restart notification cannot be
        // mistaken for the answer: with 4 received so far, it waits for the fifth.
        int const before = traps->count(peers::restart);
        qv::zel::SNMP::qv_zel_snmpd_reconfig();
        return traps->wait_for(peers::restart, before + 1);
    }
    // Writes snmpd.conf from the table and has the agent read it. A failed build ends here,
    // without a reconfiguration.
    bool rebuild_and_reconfigure() {
        {
            // The inner block releases the table's mutex before the wait for the notification, so
            // the lock is held for the build alone.
            lum::os::mutex_guard g(table->mutex());
            if (!table->build(false))
                return false;
        }
        return reconfigure();
    }

    std::unique_ptr<peers::trap_receiver> traps;
    std::unique_ptr<lum::configs::agent> store;
    std::unique_ptr<lum::snmp::config> table;
    std::string signals_before;
    std::string start_printed;
    std::string start_description;   // sysDescr.0 as the agent began
    bool started = false;
};

// Stays null while no test has needed the agent, which is how the teardown knows that there is
// nothing to stop.
agent_under_test* running = nullptr;

// Builds the fixture on the first call. A start that failed is kept as well: later calls return
// the same object with started still false, and nothing is tried again. There is no lock, so it
// belongs on the test thread; the sender threads below do not call it.
agent_under_test& agent() {
    if (!running)
        running = new agent_under_test;
    return *running;
}

// Stops the agent before the program ends, while everything it uses is
// still there.
class stop_agent : public testing::Environment {
public:
    // Waiting for the shutdown notification shows that the agent ended in an orderly way and
    // announced it, beyond the stop call returning true.
    void TearDown() override {
        if (running) {
            EXPECT_TRUE(qv::zel::SNMP::stop_snmpd(10000));
            EXPECT_TRUE(running->traps->wait_for(peers::shutdown));
        }
    }
};
// Registered while globals are initialised, before the tests run. Google Test takes ownership of
// the environment and deletes it, so nothing here may.
testing::Environment* const stopper = testing::AddGlobalTestEnvironment(new stop_agent);

// A macro because ASSERT_TRUE returns from the function it stands in: inside a helper it would
// leave the helper and let the test go on. The start output and the log are gathered on failure
// alone.
#define ASSERT_AGENT() ASSERT_TRUE(agent().started) << agent().start_printed << agent().log()

// The value part of "OID = TYPE: value" lines.
std::string value_of(std::string const& answer) {
    auto at = answer.find(" = ");
    // An answer without " = ", such as a timeout, is returned whole, so a failed comparison shows
    // what the tool said.
    if (at == std::string::npos)
        return answer;
    std::string v = answer.substr(at + 3);
    return v.substr(0, v.find('\n'));
}

// Writes the numeric form with a leading dot, {1, 3, 6} as ".1.3.6", which is how the tools print
// OIDs under -On.
std::string oid_text(oid_list const& o) {
    std::string t;
    for (auto n : o)
        t += "." + std::to_string(n);
    return t;
}

}  // namespace

// ------------------------------------------------------------ start-up

TEST(AgentTask, ArgumentVector) {
    struct row {
        int line;
        char const* options;
        std::vector<std::string> argv;
    } const rows[] = {
        {__LINE__, "-f -L", {"snmpd", "-f", "-L"}},
        {__LINE__, "  -f    -L  ", {"snmpd", "-f", "-L"}},
        {__LINE__, "", {"snmpd"}},
        {__LINE__, "   ", {"snmpd"}},
        {__LINE__, "-c /x/y.conf udp:161", {"snmpd", "-c", "/x/y.conf", "udp:161"}},
    };
    // Runs of spaces count as one separator and spaces at the ends add no empty words. Blank
    // options still leave the program name, so argc is at least 1 in these rows.
    for (auto const& r : rows) {
        auto a = qv::zel::SNMP::make_task_arguments(r.options);
        std::vector<std::string> got;
        for (int i = 0; i < a.argc; ++i)
            got.emplace_back(a.argv[i]);
        EXPECT_EQ(got, r.argv) << "row at line " << r.line;
        // A main function may walk argv to its null pointer instead of counting, so the entry
        // behind the last argument has to be null.
        EXPECT_EQ(a.argv[a.argc], nullptr) << "row at line " << r.line;
    }
}

TEST(Agent, StartsAsTheDaemonStartsIt) {
    ASSERT_AGENT();
    EXPECT_NE(agent().start_printed.find("snmpd: starting\n"), std::string::npos);
    // coldStart reached the table's trap destination
    EXPECT_TRUE(agent().traps->wait_for(peers::cold_start));
    // The agent has two places for its messages, its log file and standard error, and both are
    // searched for directives it did not understand.
    std::string const log = lum::test::read_file(qv::zel::SNMP::log_path);
    EXPECT_NE(log.find("NET-SNMP version 5.9"), std::string::npos) << log;
    // every directive of the table was understood
    EXPECT_EQ(agent().log().find("Unknown token"), std::string::npos) << agent().log();
    EXPECT_EQ(log.find("Unknown token"), std::string::npos) << log;
    // the hook ran on the agent thread
    EXPECT_TRUE(hook_on_agent_thread);
    // UDP 161 over IPv4 only: the firewall filters nothing else
    EXPECT_NE(lum::test::read_file("/proc/net/udp").find(":00A1 "), std::string::npos);
    // The kernel prints ports in hexadecimal: 161 is 10 * 16 + 1, or 00A1.
    EXPECT_EQ(lum::test::read_file("/proc/net/udp6").find(":00A1 "), std::string::npos);
}

TEST(Agent, SystemGroup) {
    ASSERT_AGENT();
    std::string const sys = ".1.3.6.1.2.1.1";
    // snmpd.conf's "sysdescr" loses at start-up
    EXPECT_EQ(value_of(agent().start_description), std::string("STRING: \"") + description + "\"");
    EXPECT_EQ(value_of(peers::get("harbow", sys + ".2.0")), "OID: .1.3.6.1.4.1.53864.1.5");
    EXPECT_EQ(value_of(peers::get("harbow", sys + ".4.0")), "\"\"");
    EXPECT_EQ(value_of(peers::get("harbow", sys + ".5.0")), std::string("STRING: \"") + product + "\"");
    EXPECT_EQ(value_of(peers::get("harbow", sys + ".6.0")), "\"\"");
    EXPECT_EQ(qv::zel::SNMP::get_system_text(system_text::name), product);
}

TEST(Agent, CommunitiesDecideWhoIsAnswered) {
    ASSERT_AGENT();
    std::string const name = ".1.3.6.1.2.1.1.5.0";
    EXPECT_NE(peers::get("harbow", name).find(product), std::string::npos);
    EXPECT_NE(peers::get("mendolk", name).find(product), std::string::npos);
    // One name in common use, the one from /etc/snmp, and one that merely begins with a valid
    // community, so that a comparison by prefix would be noticed.
    for (char const* other : {"public", "marker", "harbowx"}) {
        SCOPED_TRACE(other);
        EXPECT_NE(peers::get_once(other, name).find("Timeout"), std::string::npos);
    }
    // the read-only community cannot set
    std::string const integer = oid_text(objects->integer_oid) + ".0";
    // The refusal here is noAccess, which comes from the community. An object that takes no sets
    // answers notWritable even to the read-write community.
    EXPECT_NE(peers::set("harbow", integer + " i 5").find("noAccess"), std::string::npos);
    EXPECT_NE(peers::set("mendolk", integer + " i 43").find("INTEGER: 43"), std::string::npos);
    EXPECT_EQ(value_of(peers::get("harbow", integer)), "INTEGER: 43");
    // Back to the value the object started with, since other tests use the same integer.
    EXPECT_NE(peers::set("mendolk", integer + " i 42").find("INTEGER: 42"), std::string::npos);
}

TEST(Agent, NeverReadsTheHostsSnmpConfiguration) {
    ASSERT_AGENT();
    EXPECT_EQ(peers::get("harbow", ".1.3.6.1.2.1.1.6.0").find("from-etc-snmp"), std::string::npos);
    EXPECT_NE(peers::get_once("marker", ".1.3.6.1.2.1.1.6.0").find("Timeout"), std::string::npos);
}

TEST(Agent, InstallsNoSignalHandlersAndNoAlarm) {
    ASSERT_AGENT();
    EXPECT_EQ(signal_dispositions(), agent().signals_before);
    // alarm() and setitimer(ITIMER_REAL) share one timer on Linux, so a zero remaining time rules
    // out both.
    itimerval timer{};
    ASSERT_EQ(::getitimer(ITIMER_REAL, &timer), 0);
    EXPECT_EQ(timer.it_value.tv_sec, 0);
    EXPECT_EQ(timer.it_value.tv_usec, 0);
}

// Debian's agent on ours's snmpd.conf as it is now (without the trap
// destinations and the listening address), with ours's modules.
constexpr char const* reference_address = "127.0.0.1:10161";
// Starts the second agent on a copy of the current snmpd.conf, so callers first bring that file
// and the agent under test into step. Without trap2sink the reference sends nothing to the shared
// receiver, whose counts the tests rely on; without agentaddress it stays on its own port and does
// not compete for the other's.
std::unique_ptr<peers::peer> reference_agent() {
    std::istringstream conf(lum::test::read_file(qv::zel::SNMP::conf_path));
    std::ofstream copy("/tmp/reference-snmpd.conf");
    std::string line;
    while (std::getline(conf, line))
        if (line.rfind("trap2sink", 0) != 0 && line.rfind("agentaddress", 0) != 0)
            copy << line << "\n";
    // Closing writes out the buffer; the new process would otherwise find an incomplete file.
    copy.close();
    ::unlink("/tmp/reference-snmpd.out");
    ::unlink("/var/lib/snmp/snmpd.conf");   // nothing an earlier one kept
    return std::make_unique<peers::peer>(
        peers::reference_agent_command("/tmp/reference-snmpd.conf", reference_address),
        "/tmp/reference-snmpd.out");
}

// The local addresses of the TCP sockets this process listens on.
std::vector<std::string> own_tcp_listeners() {
    // The kernel's TCP tables also list sockets of other processes, so the inodes of this
    // process's sockets are collected first and used as a filter.
    std::set<std::string> own;
    for (auto const& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        // Other threads may close a descriptor between the listing and this call. With an error
        // code such an entry is skipped instead of throwing.
        std::error_code error;
        std::string const target = std::filesystem::read_symlink(fd.path(), error).string();
        if (!error && target.rfind("socket:[", 0) == 0)
            own.insert(target.substr(8, target.size() - 9));
    }
    constexpr char const* listening = "0A";
    std::vector<std::string> found;
    for (char const* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream in(lum::test::read_file(table));
        std::string line;
        std::getline(in, line);   // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            // The queue pair and the timer pair are each one word joined by a colon, which makes
            // the inode the tenth word of the line.
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            if (state == listening && own.count(inode))
                found.push_back(local);
        }
    }
    return found;
}

// The library's SMUX master would listen on TCP 199 for peers that no
// module of the agent's serves.
TEST(Agent, ListensOnNoTcpPort) {
    ASSERT_AGENT();
    EXPECT_EQ(own_tcp_listeners(), std::vector<std::string>{});
}

// The system group's texts take sets with the read-write community as
// Debian's snmpd of the same library takes them on the same snmpd.conf:
// sysContact and sysName, and sysLocation unless snmpd.conf sets it;
// sysDescr never.  What a set wrote stays the agent's text, for the web
// too, through a reconfiguration.
TEST(Agent, SystemTextsTakeSetsAsTheReferenceAgentDoes) {
    ASSERT_AGENT();
    auto& a = agent();
    std::string const sys = ".1.3.6.1.2.1.1";
    // With a location in snmpd.conf, sysLocation refuses sets. The file must be rewritten before
    // the reference agent copies it, or the two would be compared under different rules.
    ASSERT_TRUE(a.table->modify("syslocation", "Hall 3"));
    ASSERT_TRUE(a.rebuild_and_reconfigure());
    auto reference = reference_agent();
    ASSERT_TRUE(reference->wait_for("NET-SNMP version")) << reference->text();
    struct row {
        int line;
        char const* object;
        system_text which;
        char const* value;
        bool writable;
    } const rows[] = {
        {__LINE__, ".4.0", system_text::contact, "noc@example.net", true},
        {__LINE__, ".5.0", system_text::name, "Unit 7", true},
        {__LINE__, ".6.0", system_text::location, "Roof", false},   // snmpd.conf's
        {__LINE__, ".1.0", system_text::description, "Other", false},
    };
    // Reduces an answer to what can be compared between two agents: the text from "Reason: " to
    // the end of its line for a refused set, otherwise the value.
    auto outcome = [](std::string const& answer) {
        auto const reason = answer.find("Reason: ");
        return reason == std::string::npos ? value_of(answer)
                                           : answer.substr(reason, answer.find('\n', reason) - reason);
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        std::string const assignment = sys + r.object + " s \"" + r.value + "\"";
        std::string const ours = outcome(peers::set("mendolk", assignment));
        std::string const theirs = outcome(peers::set("mendolk", assignment, reference_address));
        EXPECT_EQ(ours, theirs);
        EXPECT_EQ(ours, r.writable ? std::string("STRING: \"") + r.value + "\""
                                   : "Reason: notWritable (That object does not support modification)");
        if (!r.writable)
            continue;
        EXPECT_EQ(value_of(peers::get("harbow", sys + r.object)),
                  value_of(peers::get("harbow", sys + r.object, reference_address)));
        // The text kept for the web may follow the SNMP answer with a delay, so it is polled
        // rather than compared once.
        EXPECT_TRUE(eventually([&] { return qv::zel::SNMP::get_system_text(r.which) == r.value; },
                               60000));
    }
    // Taking the location out again needs a reconfiguration anyway, and the same one shows that
    // the contact and the name survive it.
    ASSERT_TRUE(a.table->modify("syslocation", ""));
    ASSERT_TRUE(a.rebuild_and_reconfigure());
    EXPECT_EQ(value_of(peers::get("harbow", sys + ".4.0")), "STRING: \"noc@example.net\"");
    EXPECT_EQ(value_of(peers::get("harbow", sys + ".5.0")), "STRING: \"Unit 7\"");
    EXPECT_EQ(qv::zel::SNMP::get_system_text(system_text::name), "Unit 7");

    // as the other tests expect them
    EXPECT_EQ(value_of(peers::set("mendolk", sys + ".4.0 s \"\"")), "\"\"");
    EXPECT_NE(peers::set("mendolk", sys + ".5.0 s \"" + product + "\"").find(product),
              std::string::npos);
    // Waits until the web's copy has the product name again, since the system group test compares
    // it without waiting.
    EXPECT_TRUE(eventually(
        [] { return qv::zel::SNMP::get_system_text(system_text::name) == product; }, 60000));
}

// The standard subtrees, OID for OID, as Debian's snmpd answers them with
// the same snmpd.conf and the same modules.
TEST(Agent, StandardSubtreesAreTheReferenceAgents) {
    ASSERT_AGENT();
    ASSERT_TRUE(agent().reconfigure());   // ours has read the file as it is now
    auto reference = reference_agent();
    ASSERT_TRUE(reference->wait_for("NET-SNMP version")) << reference->text();
    // The groups "rocommunity" makes are named by a counter that every
    // reading of snmpd.conf moves on: "comm" and "grpcomm" with a number.
    std::regex const counted(
        R"(\.\d+\.(99\.111\.109\.109|103\.114\.112\.99\.111\.109\.109)(\.(4[89]|5[0-7]))+)");
    // Keeps the OIDs and drops the values, which differ between two running agents. In an index a
    // name is preceded by its length, so "comm1" is .5.99.111.109.109.49 and "comm10" is
    // .6.99.111.109.109.49.48; both become .L.99.111.109.109.N. Lines that do not begin with an
    // OID, such as the rest of a longer text, are skipped.
    auto oids = [&](std::string const& walked) {
        std::vector<std::string> list;
        std::istringstream in(walked);
        std::string l;
        while (std::getline(in, l))
            if (l.rfind(".1.3.6.1.", 0) == 0)
                list.push_back(std::regex_replace(l.substr(0, l.find(' ')), counted, ".L.$1.N"));
        return list;
    };
    for (char const* tree : {".1.3.6.1.2.1", ".1.3.6.1.6.3"}) {
        SCOPED_TRACE(tree);
        auto ours = oids(peers::walk("harbow", tree));
        auto theirs = oids(peers::walk("harbow", tree, reference_address));
        // Two failed walks would give equal empty lists, so a minimum size is required before the
        // comparison means anything.
        EXPECT_GT(ours.size(), 40u);
        EXPECT_EQ(ours, theirs);
    }
}

// ------------------------------------------------------------ layer

TEST(Layer, RegisteredObjectsAndTheirSets) {
    ASSERT_AGENT();
    // One message for the refused scalar and one for the refused table.
    EXPECT_EQ(peers::count_of(hook_printed, "snmp::mib error, handle better, result = "), 2)
        << hook_printed;
    EXPECT_FALSE(objects->s_duplicate->registered());
    EXPECT_STREQ(objects->s_duplicate->get_name(), "NOT-SET");
    std::multiset<std::string> names;
    for (auto* s : mib::scalars.list())
        names.insert(s->get_name());
    EXPECT_EQ(names.count("twin"), 2u);
    EXPECT_EQ(names.count("testDuplicate"), 0u);
    EXPECT_EQ(names.count("testInteger"), 1u);
    std::vector<std::string> tables;
    for (auto* t : mib::tables.list())
        tables.push_back(t->get_name());
    // The list is in order of name, not of creation: testHoles was made after testRows but comes
    // before it. The refused testDuplicateRows is absent.
    EXPECT_EQ(tables, (std::vector<std::string>{"testEmpty", "testHoles", "testRows"}));
}

TEST(Layer, ScalarReads) {
    ASSERT_AGENT();
    auto get = [](oid_list const& o) { return value_of(peers::get("harbow", oid_text(o) + ".0")); };
    EXPECT_EQ(get(objects->true_oid), "INTEGER: 1");
    EXPECT_EQ(get(objects->false_oid), "INTEGER: 0");
    EXPECT_EQ(get(objects->read_only_oid), "INTEGER: 7");
    EXPECT_EQ(get(objects->counter_oid), "Counter32: 4000000000");
    // one scalar twice in one request: both answered
    std::string const twice = peers::get("harbow", oid_text(objects->read_only_oid) + ".0 " +
                                                       oid_text(objects->read_only_oid) + ".0");
    EXPECT_EQ(peers::count_of(twice, "INTEGER: 7"), 2) << twice;
}

TEST(Layer, ScalarSets) {
    ASSERT_AGENT();
    std::string const integer = oid_text(objects->integer_oid) + ".0";
    EXPECT_NE(peers::set("mendolk", integer + " s text").find("wrongType"), std::string::npos);
    EXPECT_NE(peers::set("mendolk", oid_text(objects->read_only_oid) + ".0 i 8").find("notWritable"),
              std::string::npos);
    EXPECT_EQ(value_of(peers::get("harbow", oid_text(objects->read_only_oid) + ".0")), "INTEGER: 7");
    // a boolean takes "not 0" and answers 1
    std::string const flag = oid_text(objects->switch_oid) + ".0";
    // The answer to a set repeats the value that was sent; the get after it shows what was stored,
    // which for a bool is 1.
    EXPECT_NE(peers::set("mendolk", flag + " i 5").find("INTEGER: 5"), std::string::npos);
    EXPECT_EQ(value_of(peers::get("harbow", flag)), "INTEGER: 1");
    EXPECT_NE(peers::set("mendolk", flag + " i 0").find("INTEGER: 0"), std::string::npos);
    EXPECT_EQ(value_of(peers::get("harbow", flag)), "INTEGER: 0");
    // negative integers pass as 32-bit values both ways
    EXPECT_NE(peers::set("mendolk", integer + " i -5").find("INTEGER: -5"), std::string::npos);
    EXPECT_EQ(value_of(peers::get("harbow", integer)), "INTEGER: -5");
    // Puts back the starting value, as CommunitiesDecideWhoIsAnswered does.
    EXPECT_NE(peers::set("mendolk", integer + " i 42").find("INTEGER: 42"), std::string::npos);
}

TEST(Layer, Tables) {
    ASSERT_AGENT();
    std::string const rows = oid_text(objects->rows_oid);
    // rows 0..2 with the indexes 1..3, column by column
    std::string const walked = peers::walk("harbow", rows);
    std::string expected;
    // Cells are addressed as table, 1, column, index, and a walk goes in OID order, hence columns
    // outside and indexes inside. Column 2 at index 3 is expected as (3 - 1) * 10 + 2 = 22.
    for (int column : {1, 2})
        for (int index : {1, 2, 3})
            expected += rows + ".1." + std::to_string(column) + "." + std::to_string(index) +
                        " = INTEGER: " +
                        std::to_string(column == 2 && index == 1 ? 2 : (index - 1) * 10 + column) +
                        "\n";
    EXPECT_EQ(walked, expected);
    // the table without rows answers no instance; the next object follows it
    EXPECT_NE(peers::walk("harbow", oid_text(objects->empty_oid)).find("No Such"), std::string::npos);
    // The empty table sits at .2 and testRows at .3, so the successor of the empty one is the
    // first cell of the next table.
    std::string const next = peers::tool("snmpgetnext -v2c -On -m '' -c harbow 127.0.0.1 " +
                                         oid_text(objects->empty_oid));
    EXPECT_EQ(next.rfind(rows + ".1.1.1 = INTEGER: 1", 0), 0u) << next;
    // a cell without a value fails the whole request
    std::string const holes = oid_text(objects->holes_oid);
    // The first cell has a value and the second has none; the error is expected although one of
    // the two could have been answered.
    EXPECT_NE(peers::get("harbow", holes + ".1.1.1 " + holes + ".1.2.1").find("genError"),
              std::string::npos);
    EXPECT_EQ(value_of(peers::get("harbow", holes + ".1.1.2")), "INTEGER: 11");
    // a row source decides what it takes
    EXPECT_NE(peers::set("mendolk", rows + ".1.2.1 i 99").find("INTEGER: 99"), std::string::npos);
    EXPECT_EQ(value_of(peers::get("harbow", rows + ".1.2.1")), "INTEGER: 99");
    EXPECT_NE(peers::set("mendolk", rows + ".1.2.2 i 99").find("notWritable"), std::string::npos);
    // The cell gets its starting value back, because the expected walk above counts on 2 there.
    EXPECT_NE(peers::set("mendolk", rows + ".1.2.1 i 2").find("INTEGER: 2"), std::string::npos);
}

TEST(Layer, BulkWalkMatchesTheWalk) {
    ASSERT_AGENT();
    for (auto const& tree : {oid_text(under({1})), oid_text(objects->rows_oid)}) {
        SCOPED_TRACE(tree);
        std::string const walked = peers::walk("harbow", tree);
        std::string const bulk =
            peers::tool("snmpbulkwalk -v2c -On -m '' -Cr6 -c harbow 127.0.0.1 " + tree);
        // testRows has 3 * 2 = 6 cells and there are eight scalars, so fewer lines mean a failed
        // walk, which could still equal a failed bulk walk.
        EXPECT_GE(peers::count_of(walked, "\n"), 6);
        EXPECT_EQ(bulk, walked);
    }
    // a cell without a value fails the bulk request too
    EXPECT_NE(peers::tool("snmpbulkwalk -v2c -On -m '' -c harbow 127.0.0.1 " +
                          oid_text(objects->holes_oid))
                  .find("genError"),
              std::string::npos);
}

// ------------------------------------------------------------ notifications

namespace {

// The trap and its variables lie under .20 and .10, where no test object is registered: a
// notification can carry OIDs that the agent itself does not serve.
oid_list const test_trap = under({20, 0, 1});
oid_list const bits_var = under({10, 1});
oid_list const int_var = under({10, 2});

// Returns the last received line that holds the marker, or an empty string, on which the searches
// that follow fail.
std::string trap_line(std::string const& received, std::string const& marker) {
    std::istringstream in(received);
    std::string line, found;
    while (std::getline(in, line))
        if (line.find(marker) != std::string::npos)
            found = line;
    return found;
}

}  // namespace

TEST(Notifications, BitsAndEmptyTraps) {
    ASSERT_AGENT();
    auto& traps = *agent().traps;
    std::string const trap_id = "OID: " + oid_text(test_trap);
    int const before = traps.count(trap_id);
    {
        // The trap object is destroyed before the wait below, so a notification must not depend on
        // its sender once send() has returned.
        mib::trap t("testTrap", test_trap.data(), static_cast<unsigned>(test_trap.size()));
        unsigned char one = 0x01, three[2] = {0x03, 0x81};
        ASSERT_TRUE(t.add_bits_var(bits_var.data(), static_cast<unsigned>(bits_var.size()), &one, 1));
        ASSERT_TRUE(t.add_integer_var(int_var.data(), static_cast<unsigned>(int_var.size()), 1001));
        t.send();
        // a second send rebuilds the list
        ASSERT_TRUE(t.add_bits_var(bits_var.data(), static_cast<unsigned>(bits_var.size()), three, 2));
        ASSERT_TRUE(t.add_integer_var(int_var.data(), static_cast<unsigned>(int_var.size()), 1002));
        t.send();
        // and a third has no bindings of its own
        t.send();
    }
    ASSERT_TRUE(traps.wait_for(trap_id, before + 3)) << traps.text();
    std::string const text = traps.text();
    std::string const first = trap_line(text, "INTEGER: 1001");
    // BITS count from the highest bit of the first octet, so bit 0 of the sender's byte, 0x01,
    // travels as 80. In the second trap 0x03 becomes C0, while 0x81 reads the same in both
    // directions.
    EXPECT_NE(first.find(oid_text(bits_var) + " = Hex-STRING: 80 "), std::string::npos) << first;
    std::string const second = trap_line(text, "INTEGER: 1002");
    EXPECT_NE(second.find(oid_text(bits_var) + " = Hex-STRING: C0 81 "), std::string::npos) << second;
    // Exactly one bits variable: nothing of the first send is left in the second.
    EXPECT_EQ(peers::count_of(second, oid_text(bits_var)), 1) << second;
    // the last: sysUpTime.0 and snmpTrapOID.0 alone
    std::string last;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (l.find(trap_id) != std::string::npos)
            last = l;
    // Each binding is printed with one " = ", so two of them mean that the trap added none of its
    // own.
    EXPECT_EQ(peers::count_of(last, " = "), 2) << last;
    EXPECT_NE(last.find(".1.3.6.1.6.3.1.1.4.1.0 = " + trap_id), std::string::npos) << last;
}

TEST(Notifications, BitSwap) {
    struct row {
        unsigned char in, out;
    } const rows[] = {{0x01, 0x80}, {0x03, 0xC0}, {0x80, 0x01}, {0xF0, 0x0F}, {0xA5, 0xA5},
                      {0x00, 0x00}, {0xFF, 0xFF}, {0x12, 0x48}};
    // In binary, 0x12 is 00010010 and reads backwards as 01001000, which is 0x48. 0xA5 is its own
    // mirror image.
    for (auto const& r : rows) {
        unsigned char out = 0;
        mib::bit_swap(&r.in, &out, 1);
        EXPECT_EQ(out, r.out) << std::hex << int(r.in);
    }
}

// Senders on other threads: every notification arrives while the queue
// has room; a full queue drops the rest with one line.
TEST(Notifications, FromOtherThreads) {
    ASSERT_AGENT();
    auto& traps = *agent().traps;
    constexpr int threads = 4, each = 12;
    static_assert(threads * each <= static_cast<int>(mib::notifications::capacity));
    // The values run from 70000 to 70311, so this prefix finds them all, and thread n with i below
    // 12 never meets another thread's numbers.
    int const before = traps.count("INTEGER: 70");
    {
        std::vector<std::thread> senders;
        for (int n = 0; n < threads; ++n)
            senders.emplace_back([n] {
                for (int i = 0; i < each; ++i) {
                    // Each notification has a trap object of its own, so what the threads share is
                    // the queue behind send().
                    mib::trap t("testTrap", test_trap.data(), static_cast<unsigned>(test_trap.size()));
                    t.add_integer_var(int_var.data(), static_cast<unsigned>(int_var.size()),
                                      70000 + n * 100 + i);
                    t.send();
                }
            });
        for (auto& s : senders)
            s.join();
    }
    ASSERT_TRUE(traps.wait_for("INTEGER: 70", before + threads * each)) << traps.text();
    for (int n = 0; n < threads; ++n)
        for (int i = 0; i < each; ++i)
            EXPECT_EQ(traps.count("INTEGER: " + std::to_string(70000 + n * 100 + i)), 1);

    // The loop held: the queue fills, the rest is dropped.
    int const queued = traps.count("INTEGER: 71");
    std::string said;
    {
        // While the loop stands still nothing leaves the queue, so how many notifications fit
        // depends on its capacity alone and not on timing.
        held_loop hold;
        ASSERT_TRUE(hold.ok);
        lum::test::captured_output out;
        // With a capacity of 64 this makes 69 sends, of which five find no room. They are expected
        // to produce a single message between them.
        for (unsigned i = 0; i < mib::notifications::capacity + 5; ++i) {
            mib::trap t("testTrap", test_trap.data(), static_cast<unsigned>(test_trap.size()));
            t.add_integer_var(int_var.data(), static_cast<unsigned>(int_var.size()), 71000 + i);
            t.send();
        }
        said = out.text();
    }
    EXPECT_EQ(said, "snmp::mib: notification queue full (64), notifications dropped\n");
    int const capacity = static_cast<int>(mib::notifications::capacity);
    ASSERT_TRUE(traps.wait_for("INTEGER: 71", queued + capacity));
    // nothing more was queued than there was room for
    mib::trap last("testTrap", test_trap.data(), static_cast<unsigned>(test_trap.size()));
    last.add_integer_var(int_var.data(), static_cast<unsigned>(int_var.size()), 72000);
    // Sent behind the others, it marks the end: once it has arrived, a surplus notification from
    // the full queue would have arrived too, and the count after it is final.
    last.send();
    ASSERT_TRUE(traps.wait_for("INTEGER: 72000"));
    EXPECT_EQ(traps.count("INTEGER: 71") - queued, capacity);
}

// ------------------------------------------------------------ reconfiguration

TEST(Reconfig, NewLocationAndTheRestartNotification) {
    ASSERT_AGENT();
    auto& a = agent();
    ASSERT_TRUE(a.table->modify("syslocation", "Roof 2"));
    ASSERT_TRUE(a.rebuild_and_reconfigure());
    EXPECT_EQ(value_of(peers::get("harbow", ".1.3.6.1.2.1.1.6.0")), "STRING: \"Roof 2\"");
    // The web's copy is compared without polling: by the time the restart notification is out, it
    // has to match the file.
    EXPECT_EQ(qv::zel::SNMP::get_system_text(system_text::location), "Roof 2");
    ASSERT_TRUE(a.table->modify("syslocation", ""));
    ASSERT_TRUE(a.rebuild_and_reconfigure());
}

// At start-up the product's description wins over the file's "sysdescr";
// after a reconfiguration the file's, and once the file has none the
// product's again.
TEST(Reconfig, TheFilesDescriptionWinsAfterwards) {
    ASSERT_AGENT();
    auto& a = agent();
    std::string const sys_descr = ".1.3.6.1.2.1.1.1.0";
    // This test ends by removing the line, so a repeated run has to add it again.
    if (a.table->find_keyword("sysdescr") < 1) {
        ASSERT_TRUE(a.table->add("sysdescr From the file"));
    }
    ASSERT_TRUE(a.rebuild_and_reconfigure());
    EXPECT_EQ(value_of(peers::get("harbow", sys_descr)), "STRING: \"From the file\"");
    EXPECT_EQ(qv::zel::SNMP::get_system_text(system_text::description), "From the file");
    ASSERT_TRUE(a.table->modify("sysdescr", ""));
    ASSERT_TRUE(a.rebuild_and_reconfigure());
    EXPECT_EQ(value_of(peers::get("harbow", sys_descr)),
              std::string("STRING: \"") + description + "\"");
    // a text set by the web is the agent's within a pass
    qv::zel::SNMP::set_system_text(system_text::contact, "Ops desk");
    EXPECT_TRUE(eventually([] {
        return peers::get("harbow", ".1.3.6.1.2.1.1.4.0").find("Ops desk") != std::string::npos;
    }));
    EXPECT_EQ(qv::zel::SNMP::get_system_text(system_text::contact), "Ops desk");
    // An empty contact is what the system group test expects, so the change is undone and waited
    // for.
    qv::zel::SNMP::set_system_text(system_text::contact, "");
    EXPECT_TRUE(eventually([] {
        return value_of(peers::get("harbow", ".1.3.6.1.2.1.1.4.0")) == "\"\"";
    }));
}

TEST(Reconfig, RaisesMeetOnce) {
    ASSERT_AGENT();
    auto& a = agent();
    // Both baselines are taken before the hold, since the notifications and the log lines of
    // earlier tests are still there.
    int const restarts = a.traps->count(peers::restart);
    int const said = peers::count_of(a.log(), "Reconfiguring daemon");
    {
        // With the loop held, both requests are pending before it can look at either, so they have
        // to merge. Without the hold the first might be served before the second is raised.
        held_loop hold;
        ASSERT_TRUE(hold.ok);
        qv::zel::SNMP::qv_zel_snmpd_reconfig();
        qv::zel::SNMP::qv_zel_snmpd_reconfig();
    }
    ASSERT_TRUE(a.traps->wait_for(peers::restart, restarts + 1));
    // one more, alone: its notification is the next
    ASSERT_TRUE(a.reconfigure());
    // Had the two requests not merged, the total would be three. The extra reconfiguration also
    // gives a late second notification time to show up before the count.
    EXPECT_EQ(a.traps->count(peers::restart), restarts + 2);
    EXPECT_EQ(peers::count_of(a.log(), "Reconfiguring daemon"), said + 2);
}

// The periodic check with what the interfaces say of the loopback address.
TEST(Reconfig, LoopbackAddress) {
    ASSERT_AGENT();
    auto& a = agent();
    auto& table = *a.table;
    // Tells whether snmpd.conf was written anew: a file put in place of the old one has another
    // inode, while a check that writes nothing leaves it as it was.
    auto inode = [] {
        struct stat st {};
        ::stat(qv::zel::SNMP::conf_path, &st);
        return st.st_ino;
    };
    auto use_loopback = [&](char const* on) {
        // The setting is changed under the same mutex that the builds take, so a build sees it
        // either before or after the change.
        lum::os::mutex_guard g(table.mutex());
        a.store->get("snmpd-conf-use-loopback")->set(on);
    };
    // unchanged: nothing
    auto const untouched = inode();
    qv::zel::SNMP::qv_zel_snmpd_check(table, lum::tcpip::address());
    EXPECT_EQ(inode(), untouched);
    // changed while use-loopback is off: kept, nothing written
    qv::zel::SNMP::qv_zel_snmpd_check(table, lum::tcpip::address("10.10.10.9"));
    EXPECT_EQ(inode(), untouched);
    use_loopback("1");
    {
        lum::os::mutex_guard g(table.mutex());
        ASSERT_TRUE(table.build(false));
    }
    EXPECT_NE(lum::test::read_file(qv::zel::SNMP::conf_path).find("agentaddress 10.10.10.9\n"),
              std::string::npos);

    // on: the new address is written and the agent listens there alone
    ASSERT_EQ(std::system("ip addr add 10.10.10.1/32 dev lo"), 0);
    int const restarts = a.traps->count(peers::restart);
    qv::zel::SNMP::qv_zel_snmpd_check(table, lum::tcpip::address("10.10.10.1"));
    EXPECT_NE(lum::test::read_file(qv::zel::SNMP::conf_path).find("agentaddress 10.10.10.1\n"),
              std::string::npos);
    // No reconfiguration is requested by the test itself: the notification shows that the check
    // raised one after writing the file.
    ASSERT_TRUE(a.traps->wait_for(peers::restart, restarts + 1));
    EXPECT_NE(peers::get("harbow", ".1.3.6.1.2.1.1.5.0", "10.10.10.1").find(product),
              std::string::npos);
    // A timeout at the usual address is the proof that the agent gave up its old socket and did
    // not merely add one.
    EXPECT_NE(peers::get_once("harbow", ".1.3.6.1.2.1.1.5.0").find("Timeout"), std::string::npos);

    // off again: every address
    use_loopback("0");
    qv::zel::SNMP::qv_zel_snmpd_check(table, lum::tcpip::address());
    // With the option off the check writes nothing, so the file is rebuilt and read again
    // explicitly to bring the agent back to its usual address.
    ASSERT_TRUE(a.rebuild_and_reconfigure());
    EXPECT_NE(peers::get("harbow", ".1.3.6.1.2.1.1.5.0").find(product), std::string::npos);
    // Removed last, when the agent no longer listens on it.
    std::system("ip addr del 10.10.10.1/32 dev lo");
}
