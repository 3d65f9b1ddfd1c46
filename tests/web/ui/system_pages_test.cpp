// The system pages' calls zelGet/zelSet("internal", ...), "alarms",
// "wls-3g" and "time-controller", made directly with a request of the web
// server's own (a record, its variables and a script engine, as a page
// has them): tables of calls with their answers, the state after each
// read back by the calls that follow; and the time controller's records,
// zones and settings of the clock, read from what the platform layer
// recorded.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/own_service.h"
#include "lum/platform/platform.h"
#include "qv/zel/arena.h"
#include "qv/zel/service.h"
#include "qv/zel/time/TimeController.h"
#include "qv/zel/web/event_page.h"
#include "qv/zel/web/groups.h"
#include "qv/zel/web/kept_file.h"
#include "qv/zel/web/service.h"
#include "webs/ej.h"
#include "webs/webs.h"

namespace {

using qv::zel::time::TimeController;
using qv::zel::time::zone_not_set;
namespace tm_ = qv::zel::time;

// The board's file is handed over as factory data before the service starts. The tests show one
// effect: with rtc_board HasRTC() is true, with no board named it is false.
constexpr char const* dsl_board = "/etc/sim/boards/sarn-rev2";
constexpr char const* rtc_board = "/etc/sim/boards/lomar-rtc";

// One page's request: the server core's allocator and tables, a request
// record with the login's rights, and the page's script engine.
class page {
public:
    // The order matters. The allocator comes first because the tables and the record allocate from
    // it, then the symbol tables, because websAlloc opens one for the record's variables. The
    // engine is opened on that same table, so a variable set through set_var is one a script sees
    // too.
    explicit page(char const* rights = "rwx") {
        bopen(nullptr, pool, B_USE_MALLOC);
        symSubOpen();
        wp_ = websAlloc(-1);
        websSetVar(wp_, "AUTH_PERMS", rights);
        eid_ = ejOpenEngine(wp_->vars, -1);
    }
    // Closes in the reverse order of the constructor. The engine goes before the record whose
    // variables it uses, and bclose comes last because the steps before it still free memory into
    // the allocator.
    ~page() {
        ejCloseEngine(eid_);
        websFree(wp_);
        symSubClose();
        bclose();
    }
    // A copy would close the same engine, record and allocator a second time.
    page(page const&) = delete;
    page& operator=(page const&) = delete;

    // The request's form, as the engine reads it from the query.
    void set_query(char const* query) {
        // The old query is freed first, so a test may call this repeatedly; bfreeSafe accepts the
        // null of a new record. The copy must come from bstrdup, as the record's strings are
        // released by the same allocator.
        bfreeSafe(wp_->query);
        wp_->query = bstrdup(query);
    }
    void set_var(char const* name, char const* value) { websSetVar(wp_, name, value); }

    // zelGet (get) or zelSet of the whole list, group first.
    std::string call(bool get, std::vector<char const*> args, qv::zel::web::service& web) {
        std::ostringstream out;
        lum::web::request r(out, wp_, eid_);
        // A marker result: a handler that sets no result yields "(none)" here, not the answer left
        // by the call before it on the same engine.
        ejSetResult(eid_, "(none)");
        auto const* group = qv::zel::web::find_page_group(args[0]);
        EXPECT_TRUE(group);
        auto handler = get ? group->get : group->set;
        EXPECT_TRUE(handler) << args[0];
        // The handler gets the group name as args[0], so {"internal"} alone arrives as a count of
        // 1 and the first real argument is at index 1.
        handler(web, r, static_cast<int>(args.size()), args.data());
        // The engine owns the result string; the return type copies it, so an answer outlives the
        // next call and the page.
        return ejGetResult(eid_);
    }

private:
    // B_USE_MALLOC lets the allocator turn to malloc once this pool is used up, so the size does
    // not limit the length of an answer.
    static constexpr int pool = 65536;
    webs_t wp_ = nullptr;
    int eid_ = -1;
};

// Names for the first argument of page::call, so that a row of a table reads as the script call it
// stands for.
constexpr bool get = true;
constexpr bool set = false;

// line holds the row's own __LINE__, since a failure inside run_steps would otherwise point at the
// shared loop and not at the row.
struct step {
    int line;
    bool get;
    std::vector<char const*> args;
    char const* answer;
};

// The rows run in order on one page and one service, so a get sees what earlier sets stored and
// moving a row can change its answer. EXPECT lets the rest run after a mismatch.
void run_steps(page& p, qv::zel::service& s, std::vector<step> const& steps) {
    for (auto const& t : steps)
        EXPECT_EQ(p.call(t.get, t.args, s.get_web()), t.answer) << "step at line " << t.line;
}

// Runs the scenario inside a service of its own, so settings made in its memory do not pass to the
// next test. The configuration is read before the scenario starts. An ASSERT in the scenario
// leaves only the lambda, which is enough, as nothing follows it here.
template <typename Scenario>
void with_service(std::string const& board, Scenario scenario) {
    lum::test::own_service_options o;
    o.factory_data = board;
    lum::test::with_own_service(o, [&](qv::zel::service& s) {
        s.read_config();
        scenario(s);
    });
}

// Replaces an existing file. The stream is a temporary, so it is flushed and closed at the end of
// the statement and the next read sees the whole text.
void write_file(std::string const& path, std::string const& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Keeps the order of recording, so back() is the latest call. Nothing is cleared here: a test that
// must ignore earlier calls uses clear_recorded first.
std::vector<std::string> recorded(char const* name) {
    std::vector<std::string> found;
    for (auto const& c : lum::platform::recorded())
        if (c.name == name)
            found.push_back(c.detail);
    return found;
}

// Gives an empty string when the log does not exist, so a test may compare before and after even
// if no command has run yet.
std::string commands_log() {
    std::ifstream in("/var/log/sim/commands.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// ---------------------------------------------------------------- "internal"

TEST(SystemPages, SettingsRoundTrip) {
    with_service("", [](qv::zel::service& s) {
        page p;
        // Sets are followed by gets that read the value back, and refused sets by gets showing
        // nothing was stored where that matters. Refusals differ by branch: an unknown limiter
        // answers -13 on get and -15 on set, an unknown nv setting -16 and -22. The domain "lan;rm
        // -rf" becomes "lanrm": the semicolon is dropped and the text ends at the second blank.
        run_steps(p, s, {
            {__LINE__, get, {"internal"}, "-122"},
            {__LINE__, get, {"internal", "build"}, "-2"},
            {__LINE__, get, {"internal", "build", "app"}, "1.5.5.1"},
            {__LINE__, get, {"internal", "build", "rom"}, "-3"},
            {__LINE__, get, {"internal", "nothing"}, "-10"},
            {__LINE__, set, {"internal", "nothing"}, "-10"},
            // name servers: index 2 changes nothing
            {__LINE__, set, {"internal", "dns", "0", "10.1.2.3"}, "0"},
            {__LINE__, set, {"internal", "dns", "1", "0.0.0.0"}, "0"},
            {__LINE__, set, {"internal", "dns", "2", "10.9.9.9"}, "0"},
            {__LINE__, get, {"internal", "dns", "0"}, "10.1.2.3"},
            {__LINE__, get, {"internal", "dns", "1"}, ""},
            {__LINE__, get, {"internal", "dns", "2"}, "-10"},
            {__LINE__, set, {"internal", "dns", "0"}, "-122"},
            // host name: leading blanks skipped, one word, 32 characters
            {__LINE__, set, {"internal", "hostname", "  north gate"}, "0"},
            {__LINE__, get, {"internal", "hostname"}, "north"},
            {__LINE__, set, {"internal", "hostname", "abcdefghijklmnopqrstuvwxyz0123456789ABCD"}, "0"},
            {__LINE__, get, {"internal", "hostname"}, "abcdefghijklmnopqrstuvwxyz012345"},
            {__LINE__, set, {"internal", "domain", "lan;rm -rf"}, "0"},
            {__LINE__, get, {"internal", "domain"}, "lanrm"},
            // limiters
            {__LINE__, set, {"internal", "limiter", "email", "period", "60"}, "0"},
            {__LINE__, get, {"internal", "limiter", "email", "period"}, "60"},
            {__LINE__, set, {"internal", "limiter", "snmp", "ev-limit", "7"}, "0"},
            {__LINE__, get, {"internal", "limiter", "snmp", "ev-limit"}, "7"},
            {__LINE__, get, {"internal", "limiter", "fax", "period"}, "-13"},
            {__LINE__, set, {"internal", "limiter", "sms", "burst", "1"}, "-15"},
            {__LINE__, get, {"internal", "limiter", "sms"}, "-122"},
            // temperature thresholds and the generator's outputs
            {__LINE__, set, {"internal", "temp", "event", "lower", "-5"}, "0"},
            {__LINE__, get, {"internal", "temp", "event", "lower"}, "-5"},
            {__LINE__, set, {"internal", "temp", "event", "outputs", "email", "1", "0"}, "0"},
            {__LINE__, get, {"internal", "temp", "event", "outputs", "email", "active"}, "1"},
            {__LINE__, get, {"internal", "temp", "event", "outputs", "email", "inactive"}, "0"},
            {__LINE__, set, {"internal", "temp", "event", "outputs", "fax", "1", "1"}, "-15"},
            {__LINE__, set, {"internal", "temp", "event", "inhibit", "snmp", "1", "1"}, "-22"},
            {__LINE__, get, {"internal", "temp", "event", "inhibit", "snmp", "active"}, "0"},
            {__LINE__, get, {"internal", "temp", "warmth"}, "-20"},
            {__LINE__, set, {"internal", "temp", "cold", "x"}, "-10"},
            // the non-volatile log's settings
            {__LINE__, set, {"internal", "nv", "enabled", "0"}, "0"},
            {__LINE__, get, {"internal", "nv", "enabled"}, "0"},
            {__LINE__, set, {"internal", "nv", "rotate-size", "120"}, "0"},
            {__LINE__, get, {"internal", "nv", "rotate-size"}, "120"},
            {__LINE__, get, {"internal", "nv", "colour"}, "-16"},
            {__LINE__, set, {"internal", "nv", "colour", "1"}, "-22"},
            {__LINE__, set, {"internal", "timed-reboot", "24"}, "0"},
            {__LINE__, get, {"internal", "timed-reboot"}, "24"},
            {__LINE__, get, {"internal", "chew-whitespace", "  a b"}, "a b"},
            {__LINE__, get, {"wls-3g", "anything"}, "0"},
            {__LINE__, set, {"wls-3g", "anything", "1"}, "0"},
            {__LINE__, get, {"alarms", "colour"}, "-10"},
        });
        // What the page stored reaches the records at the next save.
        auto& d = s.get_datastore();
        // The page sent "1", "0" for active and inactive; the record holds the pair as the single
        // value on_set.
        EXPECT_EQ(d.temperature_alarm.get_event_output(qv::zel::events::email),
                  qv::zel::events::on_set);
        EXPECT_EQ(d.email_limiter.period, 60u);
    });
}

TEST(SystemPages, Uptime) {
    with_service("", [](qv::zel::service& s) {
        page p;
        struct row {
            unsigned long seconds;
            char const* text;
        };
        // The rows cover no day part, the singular "1 day" and the plural. In the last, 2 * 86400
        // + 3661 leaves 3661 seconds after two days, which is 1 hour, 1 minute and 1 second.
        for (row const r : {row{59, "00:00:59"}, row{86400 + 5, "1 day 00:00:05"},
                            row{2 * 86400 + 3661, "2 days 01:01:01"}}) {
            // The clock refers to this pass's r, so the uptime must be read before the pass ends;
            // the next pass installs its own clock.
            s.get_web().set_uptime_clock([&r] { return r.seconds; });
            EXPECT_EQ(p.call(get, {"internal", "uptime"}, s.get_web()), r.text);
        }
    });
}

TEST(SystemPages, SelfTestAlarmAndRebootRequest) {
    with_service("", [](qv::zel::service& s) {
        page p;
        auto& d = s.get_datastore();
        // The page's answer is the reverse of the stored result: 1 in the record reads as "0" on
        // the page, and 0 as "1".
        d.post_result = 1;
        EXPECT_EQ(p.call(get, {"alarms", "post"}, s.get_web()), "0");
        d.post_result = 0;
        EXPECT_EQ(p.call(get, {"alarms", "post"}, s.get_web()), "1");
        EXPECT_EQ(p.call(set, {"internal", "reboot", "30"}, s.get_web()), "0");
        // The reboot fields are read under the service's request mutex. It is taken only now,
        // after the page's call has returned, and held to the end of the scenario.
        lum::os::mutex_guard g(s.request_mutex());
        EXPECT_TRUE(d.reboot_request);
        EXPECT_EQ(d.reboot_delay, 30u);
    });
}

TEST(SystemPages, MarkupOfLogsAndTable) {
    with_service("", [](qv::zel::service& s) {
        ::mkdir("/home/logs", 0755);
        // The name carries characters that mean something in HTML, and its five bytes give the "5
        // B" looked for in the size column.
        write_file("/home/logs/b<x>'.log", "12345");
        write_file("/home/logs/a.log", "1");
        write_file("/home/logs/B.log", "");
        write_file("/home/logs/.hidden", "");
        write_file("/var/log/messages", "login failed for <script>'x'\n");
        page p;
        std::string const table = p.call(get, {"internal", "nv", "table"}, s.get_web());
        // byte order: "B.log" < "a.log" < "b<x>'.log"; no dot files
        auto const b = table.find("/logs/B.log"), a = table.find("/logs/a.log"),
                   odd = table.find("/logs/b&lt;x&gt;&#39;.log");
        EXPECT_NE(b, std::string::npos) << table;
        EXPECT_LT(b, a);
        EXPECT_LT(a, odd);
        EXPECT_EQ(table.find(".hidden"), std::string::npos);
        EXPECT_EQ(table.find("<x>"), std::string::npos);
        // The checkbox bears the file's name, which is the form field that "nv", "delete" looks
        // for.
        EXPECT_NE(table.find("<input type=checkbox name='a.log' value=1>"), std::string::npos);
        EXPECT_NE(table.find("<td>5 B"), std::string::npos) << table;
        // With "0" the rows have no checkbox column. The last argument is put into the td tags as
        // it stands, so it needs its leading blank: "<td" and " class=x" make "<td class=x>".
        std::string const three = p.call(get, {"internal", "nv", "table", "0", " class=x"}, s.get_web());
        EXPECT_EQ(three.find("checkbox"), std::string::npos);
        EXPECT_NE(three.find("<tr><td class=x><a href='/logs/B.log'>B.log</a><td class=x>0 B<td class=x>"),
                  std::string::npos)
            << three;
        std::string const log = p.call(get, {"internal", "sys-log"}, s.get_web());
        // The log line holds both characters in raw form, so finding neither in the whole answer
        // shows that they were escaped, and that no markup was added around the text.
        EXPECT_EQ(log.find('<'), std::string::npos);
        EXPECT_EQ(log.find('\''), std::string::npos);
        EXPECT_NE(log.find("&lt;script&gt;"), std::string::npos);
        EXPECT_NE(p.call(get, {"internal", "nv", "free-space"}, s.get_web()), "");
    });
}

// A log longer than a page's script may hold: its newest whole lines, after
// a line saying older ones are left out; a short one whole.
TEST(SystemPages, TheSystemLogOnAPageIsItsNewestPart) {
    with_service("", [](qv::zel::service& s) {
        struct row {
            int line;
            std::size_t lines;   // of the log
            bool cut;
        };
        // Ten lines come to 460 bytes and must be shown whole. Lines with five-digit numbers are
        // 50 bytes each, so 40000 lines make nearly 2 MB, far above the 192 KB limit.
        for (row const& r : {row{__LINE__, 10, false}, row{__LINE__, 40000, true}}) {
            SCOPED_TRACE("row of line " + std::to_string(r.line));
            std::string log;
            for (std::size_t n = 0; n < r.lines; ++n)
                log += "Jan  1 00:00:00 unit monitor: line " + std::to_string(n) + " <\"it's\">\n";
            // The rotated file is emptied too, so that older lines in it cannot mix with the log
            // written next.
            write_file("/var/log/messages.0", "");
            write_file("/var/log/messages", log);
            page p;
            std::string const shown = p.call(get, {"internal", "sys-log"}, s.get_web());
            std::string const last = "line " + std::to_string(r.lines - 1) +
                                     " &lt;&#34;it&#39;s&#34;&gt;\n";
            // Stops the test before the subtraction below: with a shorter answer the unsigned
            // difference would wrap and substr would throw.
            ASSERT_GE(shown.size(), last.size());
            EXPECT_EQ(shown.substr(shown.size() - last.size()), last);
            // The limit is on the escaped text, note included. Escaping adds 18 characters to each
            // of these lines, so fewer of them fit than the raw length suggests.
            EXPECT_LE(shown.size(), 192u * 1024);
            std::string const note = "[older lines left out here: /cgi/syslog.txt has the whole log]\n";
            // Checked both ways: the note must open a cut log and must not open a whole one.
            EXPECT_EQ(shown.compare(0, note.size(), note) == 0, r.cut) << shown.substr(0, 200);
            // Right after the note comes the 16-character time stamp that begins a line, so the
            // cut falls between lines and not inside one.
            if (r.cut)
                EXPECT_EQ(shown.compare(note.size(), 16, "Jan  1 00:00:00 "), 0)
                    << shown.substr(0, 200);
            else
                EXPECT_NE(shown.find("line 0 "), std::string::npos);
        }
    });
}

// The log's kept copy: read once while the file stays, read again after
// each way of changing it; a file changed just now is read every time.
TEST(SystemPages, AKeptLogIsReadAgainAfterEachChange) {
    std::string const path = "/tmp/kept-log";
    // Fixed times, set by hand, so that whether two versions of the file share a time does not
    // depend on how fast the test runs. Being long past, they also keep the file from counting as
    // changed just now.
    timespec const old_times[2] = {{784111777, 0}, {784111777, 0}};
    timespec const other_times[2] = {{784111999, 0}, {784111999, 0}};
    // The times are set after the write, because writing sets the modification time anew. The
    // lambda returns nothing, as ASSERT_EQ requires, and a failure leaves only the lambda.
    auto put = [&](std::string const& file, std::string const& text, timespec const* times) {
        write_file(file, text);
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    std::remove(path.c_str());
    qv::zel::web::kept_file log(path.c_str(), 0);   // kept at once
    // A file that was not there from the start reads as empty and counts no renewal, unlike the
    // later row that removes a file already read.
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(log.renewals(), 0u);

    struct row {
        int line;
        std::function<void()> change;
        std::string text;
    };
    // Each row starts from the file the row before left. The third keeps the length at 13 bytes
    // and changes only content and time; the fourth puts another file in place by rename; the last
    // two remove the file and create it again.
    std::vector<row> const rows = {
        {__LINE__, [&] { put(path, "first\n", old_times); }, "first\n"},
        {__LINE__,
         [&] {
             std::ofstream(path, std::ios::app) << "second\n";
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), other_times, 0), 0);
         },
         "first\nsecond\n"},
        {__LINE__, [&] { put(path, "FIRST\nSECOND\n", old_times); }, "FIRST\nSECOND\n"},
        {__LINE__,
         [&] {
             put(path + ".new", "moved over\n", other_times);
             ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
         },
         "moved over\n"},
        {__LINE__, [&] { std::remove(path.c_str()); }, ""},
        {__LINE__, [&] { put(path, "back\n", old_times); }, "back\n"},
    };
    for (row const& r : rows) {
        SCOPED_TRACE("row of line " + std::to_string(r.line));
        // Counted from here, so each row expects exactly one renewal whatever came before it.
        unsigned long const before = log.renewals();
        r.change();
        EXPECT_EQ(log.text(), r.text);
        EXPECT_EQ(log.renewals(), before + 1);
        EXPECT_EQ(log.text(), r.text);   // from the copy
        EXPECT_EQ(log.renewals(), before + 1);
    }

    // Without the second argument, a file written a moment ago is not served from the copy, hence
    // two renewals for two reads. Another write could follow within the same time stamp and go
    // unnoticed.
    qv::zel::web::kept_file fresh(path.c_str());
    write_file(path, "just now\n");
    EXPECT_EQ(fresh.text(), "just now\n");
    EXPECT_EQ(fresh.text(), "just now\n");
    EXPECT_EQ(fresh.renewals(), 2u);
    std::remove(path.c_str());
}

TEST(SystemPages, LogFilesDeletedOnlyByFormFields) {
    with_service("", [](qv::zel::service& s) {
        ::mkdir("/home/logs", 0755);
        for (char const* name : {"nvlog", "nvlog.0", "keep"})
            write_file(std::string("/home/logs/") + name, "x");
        page p;
        // a header and a server variable named like files delete nothing
        p.set_var("nvlog", "1");
        p.set_var("keep", "1");
        // Only nvlog.0 is both a form field and a file in the directory. csrf names no file, and
        // the last field decodes to "../etc"; neither changes the answer of 0.
        p.set_query("csrf=t&nvlog.0=1&..%2Fetc=1");
        EXPECT_EQ(p.call(set, {"internal", "nv", "delete"}, s.get_web()), "0");
        EXPECT_EQ(::access("/home/logs/nvlog.0", F_OK), -1);
        EXPECT_EQ(::access("/home/logs/nvlog", F_OK), 0);
        EXPECT_EQ(::access("/home/logs/keep", F_OK), 0);
    });
}

// ---------------------------------------------------------------- the time controller

TEST(TimeController, StoredRecords) {
    struct row {
        int line;
        char const* board;
        char const* record;
        int source;
        int zone;   // configured
        char const* server;
    };
    // Without E the source follows e: 1 is NTP, 0 is Manual. E=7 with e=1 also ends as NTP. A
    // missing t gives zone 0 with e=1 but zone_not_set with e=0, while t=2147483647 reads as
    // zone_not_set even with e=1.
    row const rows[] = {
        {__LINE__, "", "e=1", tm_::NTP, 0, ""},
        {__LINE__, dsl_board, "e=0", tm_::Manual, zone_not_set, ""},
        {__LINE__, "", "e=0", tm_::Manual, zone_not_set, ""},
        {__LINE__, "", "e=0;E=0;s=pool.example;t=570", tm_::Manual, 570, "pool.example"},
        {__LINE__, "", "e=1;E=7;t=-300", tm_::NTP, -300, ""},
        {__LINE__, "", "e=0;t=60", tm_::Manual, 60, ""},
        {__LINE__, "", "e=1;E=1;s=127.0.0.1;t=2147483647", tm_::NTP, zone_not_set, "127.0.0.1"},
    };
    for (auto const& r : rows) {
        lum::test::own_service_options o;
        o.factory_data = r.board;
        lum::test::with_own_service(o, [&](qv::zel::service& s) {
            s.read_config();
            TimeController& t = s.get_arena().time;
            // The record is replaced after read_config, so it is Update that must take it over
            // into the controller.
            s.get_arena().config.get("ntp-conf")->set(r.record);
            t.Update();
            EXPECT_EQ(t.Source(), r.source) << "row at line " << r.line;
            EXPECT_EQ(t.ConfiguredZone(), r.zone) << "row at line " << r.line;
            EXPECT_EQ(t.NTPServer(), r.server) << "row at line " << r.line;
            t.Configure(tm_::Manual, zone_not_set, "");   // the client stops
        });
    }
}

TEST(TimeController, ZonesAndTheirTexts) {
    with_service("", [](qv::zel::service& s) {
        TimeController& t = s.get_arena().time;
        // Starts with a text no zone has, so a call that wrote nothing would show up in the first
        // comparison.
        char text[10] = "x";
        t.Configure(tm_::Manual, zone_not_set, "");
        t.ActualTimezoneStr(text, sizeof text);
        // An unset zone reads "-0000" as text, although as a number it is 0. Set zones are in
        // minutes: -300 is five hours, "-0500", and 570 is 9 * 60 + 30, "+0930".
        EXPECT_STREQ(text, "-0000");
        EXPECT_EQ(t.ActualTimezone(), 0);
        t.Configure(tm_::Manual, -300, "");
        t.ActualTimezoneStr(text, sizeof text);
        EXPECT_STREQ(text, "-0500");
        t.Configure(tm_::Manual, 570, "");
        t.ActualTimezoneStr(text, sizeof text);
        EXPECT_STREQ(text, "+0930");
        std::strcpy(text, "kept");
        // A size of 0 leaves the buffer untouched, without even a terminating null.
        t.ActualTimezoneStr(text, 0);
        EXPECT_STREQ(text, "kept");
        // the wireless network's zone: only the configured one changes
        t.Configure(tm_::WirelessNetwork, 60, "");
        // The first call, which also changed the source, moved the actual zone from 570 to 60.
        // This one, with the source already in force, leaves it at 60.
        t.Configure(tm_::WirelessNetwork, 120, "");
        EXPECT_EQ(t.ConfiguredZone(), 120);
        EXPECT_EQ(t.ActualTimezone(), 60);
        t.Finalise();
        // The record keeps the configured zone, 120, not the actual 60, and E=2 for the wireless
        // network's source.
        EXPECT_STREQ(s.get_arena().config.get("ntp-conf")->peek(), "e=0;E=2;s=;t=120");
    });
}

TEST(TimeController, SettingTheClock) {
    with_service(rtc_board, [](qv::zel::service& s) {
        TimeController& t = s.get_arena().time;
        ASSERT_TRUE(t.HasRTC());
        // Drops what the start of the service may have recorded, so the list can be compared as a
        // whole below.
        lum::platform::clear_recorded();
        t.Configure(tm_::Manual, 60, "");
        long const when = 1700000000;
        t.SetTime(tm_::NTP, &when, 60);   // not the source in force
        EXPECT_TRUE(recorded("set_time_of_day").empty());
        t.SetTime(tm_::Manual, &when, 60);
        EXPECT_EQ(recorded("set_time_of_day"), std::vector<std::string>{"1700000000.0"});
        // The command is run apart from SetTime, so its line may reach the log later; the check
        // waits for it.
        EXPECT_TRUE(lum::test::eventually(
            [] { return commands_log().find("hwclock -w") != std::string::npos; }));
        // the page's "set": month 0 is January, seconds 0, local time
        page p;
        EXPECT_EQ(p.call(set, {"time-controller", "set", "2026", "0", "15", "10", "30"}, s.get_web()), "0");
        std::tm jan{};
        // With tm_isdst at -1 mktime itself decides on summer time. The expected value comes from
        // the process's own local zone, so the test does not depend on which zone that is.
        jan.tm_year = 2026 - 1900, jan.tm_mon = 0, jan.tm_mday = 15, jan.tm_hour = 10,
        jan.tm_min = 30, jan.tm_isdst = -1;
        EXPECT_EQ(recorded("set_time_of_day").back(), std::to_string(std::mktime(&jan)) + ".0");
        EXPECT_EQ(p.call(get, {"time-controller", "prepare-time-read"}, s.get_web()), "00");
        // The month is read back as it was set, counted from 0, and padded to two digits.
        EXPECT_EQ(p.call(get, {"time-controller", "month"}, s.get_web()), "00");
        EXPECT_EQ(p.call(get, {"time-controller", "year"}, s.get_web()), "2026");
        EXPECT_EQ(p.call(get, {"time-controller", "has-real-time-clock"}, s.get_web()), "1");
    });
}

TEST(TimeController, NoRtcNoHwclock) {
    with_service("", [](qv::zel::service& s) {
        TimeController& t = s.get_arena().time;
        ASSERT_FALSE(t.HasRTC());
        std::string const before = commands_log();
        long const when = 1700000000;
        t.SetTime(tm_::Manual, &when, 0);
        // The list is not cleared here, so this also needs the service to start without setting
        // the clock.
        EXPECT_EQ(recorded("set_time_of_day").size(), 1u);
        // the launcher ran nothing: the log is as it was
        EXPECT_EQ(commands_log(), before);
    });
}

TEST(TimeController, TimePage) {
    with_service("", [](qv::zel::service& s) {
        page p;
        std::string const zones = p.call(get, {"time-controller", "tz-select"}, s.get_web());
        // Entries are parted by commas, so there is one more entry than commas. From -690 to 690
        // minutes in steps of 30 there are 1380 / 30 + 1 = 47.
        EXPECT_EQ(std::count(zones.begin(), zones.end(), ',') + 1, 47);
        // rfind from position 0 matches only at the very start, so this tests the list's first
        // entry.
        EXPECT_EQ(zones.rfind("-690:-11:30,", 0), 0u) << zones;
        EXPECT_NE(zones.find(",0:+ 0:00,"), std::string::npos);
        EXPECT_EQ(zones.substr(zones.size() - 10), "690:+11:30");
        // configure takes source, zone flag, zone and server. " ntp.example;x=1 y" loses its
        // leading blank, the semicolon and the equals sign, and ends at the next blank:
        // "ntp.examplex1". Those two signs separate the fields of the stored record, so a server's
        // name must not bring them in. With the flag at 0 the zone counts as not set and reads as
        // 0.
        run_steps(p, s, {
            {__LINE__, get, {"time-controller", "source-enum"}, "0:Manual,1:NTP"},
            {__LINE__, get, {"time-controller", "what"}, "-5"},
            {__LINE__, set, {"time-controller", "what"}, "-10"},
            {__LINE__, set, {"time-controller", "configure", "3", "1", "60", "x"}, "-10"},
            {__LINE__, set, {"time-controller", "configure", "0", "1", "60"}, "-122"},
            // the server: a host name or address, 60 characters at most
            {__LINE__, set, {"time-controller", "configure", "0", "1", "-300", " ntp.example;x=1 y"}, "0"},
            {__LINE__, get, {"time-controller", "ntp-server"}, "ntp.examplex1"},
            {__LINE__, get, {"time-controller", "timezone"}, "-300"},
            {__LINE__, get, {"time-controller", "is-timezone-set"}, "1"},
            {__LINE__, get, {"time-controller", "source"}, "0"},
            // an empty server keeps the one before
            {__LINE__, set, {"time-controller", "configure", "0", "0", "0", ""}, "0"},
            {__LINE__, get, {"time-controller", "ntp-server"}, "ntp.examplex1"},
            {__LINE__, get, {"time-controller", "is-timezone-set"}, "0"},
            {__LINE__, get, {"time-controller", "timezone"}, "0"},
        });
    });
}
