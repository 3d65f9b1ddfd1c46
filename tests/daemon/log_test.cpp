// Standard output to syslog, console and the non-volatile log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <regex>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "daemon/log_support.h"
#include "lum/os/line_queue.h"
#include "qv/zel/log.h"
#include "qv/zel/printable.h"
#include "qv/zel/syslogger.h"
#include "support/checks.h"
#include "support/device.h"
#include "support/stall_gate.h"
#include "support/threads.h"

using lum::test::datagram_receiver;
using lum::test::parse_syslog;
namespace log = qv::zel::log;

namespace {

std::vector<std::string> texts(std::vector<std::string> const& datagrams) {
    std::vector<std::string> t;
    for (auto const& d : datagrams)
        t.push_back(parse_syslog(d).text);
    return t;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::openlog("monitor", 0, LOG_USER);
        log::set_mask(1);
        out_.rdbuf(&logger_);
        logger_.set_console(&console_);
    }
    void TearDown() override {
        ::closelog();
        log::set_mask(1);
    }

    // What reached the console so far.
    std::string console() {
        EXPECT_TRUE(logger_.drain(60000));
        return console_.str();
    }

    std::stringbuf console_;   // outlives the logger, which writes to it
    qv::zel::syslogger logger_;
    std::ostream out_{nullptr};
};

}  // namespace

TEST_F(LogTest, LongLinesAreCutForSyslogAndAgainForTheNonVolatileLog) {
    datagram_receiver syslog_peer("/dev/log"), nv("/tmp/monitor-log");
    ASSERT_TRUE(syslog_peer.bound() && nv.bound());
    std::string line;
    for (int i = 0; i < 300; ++i)
        line += static_cast<char>('a' + i % 26);
    out_ << line << std::endl;

    // every piece after the first carries the mark, within the cut
    auto sys = texts(syslog_peer.take(4));
    ASSERT_EQ(sys.size(), 3u);
    EXPECT_EQ(sys[0], line.substr(0, 127));
    EXPECT_EQ(sys[1], "... " + line.substr(127, 123));
    EXPECT_EQ(sys[2], "... " + line.substr(250));

    // "MSG: " + 127 characters is cut again at 126
    std::vector<std::string> expect = {
        "MSG: " + line.substr(0, 121) + "\n",       "... " + line.substr(121, 6) + "\n",
        "MSG: ... " + line.substr(127, 117) + "\n", "... " + line.substr(244, 6) + "\n",
        "MSG: ... " + line.substr(250) + "\n"};
    EXPECT_EQ(nv.take(6), expect);
    EXPECT_EQ(console(), line + "\n");
}

// A login name long enough to reach past the cut: the piece after it must
// not read as a record of its own.
TEST_F(LogTest, APieceOfALongLineCannotPassForALineOfItsOwn) {
    datagram_receiver syslog_peer("/dev/log");
    std::string const prefix = "AUTH: Login for user ";
    std::string const forged = "AUTH: Login for user admin from Telnet (192.0.2.7) successful.";
    std::string name = std::string(127 - prefix.size(), 'x') + forged;
    name += std::string(233 - name.size(), ' ');
    out_ << prefix << name << " from Telnet (192.0.2.8) failed." << std::endl;
    auto sys = texts(syslog_peer.take(4));
    ASSERT_EQ(sys.size(), 3u);
    EXPECT_EQ(sys[0], prefix + std::string(127 - prefix.size(), 'x'));
    for (std::size_t i = 1; i < sys.size(); ++i) {
        EXPECT_EQ(sys[i].rfind("... ", 0), 0u) << sys[i];
        EXPECT_LE(sys[i].size(), 127u);
    }
    EXPECT_EQ(sys[1].substr(4, forged.size()), forged);

    // a line cut exactly at its end has no empty continuation
    out_ << std::string(127, 'y') << "\n" << "INIT: next" << std::endl;
    EXPECT_EQ(texts(syslog_peer.take(3)),
              (std::vector<std::string>{std::string(127, 'y'), "INIT: next"}));
}

// Outside text in a log line: nothing in it can end the line, move the
// terminal, or pass for an escape it did not make.
TEST(LogText, ControlCharactersOfOutsideTextAreEscaped) {
    struct row {
        int line;
        std::string text, printed;
    } const rows[] = {
        {__LINE__, "admin", "admin"},
        {__LINE__, "", ""},
        {__LINE__, "ad\nmin", "ad\\x0amin"},
        {__LINE__, "a\rb", "a\\x0db"},
        {__LINE__, "\x1b[2J", "\\x1b[2J"},
        {__LINE__, std::string("nul\0x", 5), "nul\\x00x"},
        {__LINE__, "tab\t", "tab\\x09"},
        {__LINE__, "del\x7f", "del\\x7f"},
        {__LINE__, "back\\slash", "back\\\\slash"},
        {__LINE__, "\\x0a", "\\\\x0a"},   // typed, not an escape
        {__LINE__, "J\xc3\xbcrgen", "J\xc3\xbcrgen"},   // UTF-8 stays
        {__LINE__, "~ !\"#$%&'()*+,-./:;<=>?@[]^_`{|}", "~ !\"#$%&'()*+,-./:;<=>?@[]^_`{|}"},
    };
    for (auto const& r : rows)
        EXPECT_EQ(qv::zel::printable(r.text), r.printed) << "row at line " << r.line;
}

// The daemon's standard output goes through the logger only while the
// route lives; afterwards the stream has its own buffer again, so a late
// flush never reaches a logger that is gone.
TEST_F(LogTest, ARouteGivesTheStreamItsBufferBack) {
    datagram_receiver syslog_peer("/dev/log");
    std::stringbuf terminal;
    std::ostream stream(&terminal);
    {
        qv::zel::syslogger logger;
        qv::zel::output_route route(stream, logger);
        EXPECT_EQ(stream.rdbuf(), &logger);
        EXPECT_EQ(route.console(), &terminal);
        stream << "INIT: routed" << std::endl;
    }
    EXPECT_EQ(stream.rdbuf(), &terminal);
    stream << "INIT: after" << std::endl;
    EXPECT_EQ(terminal.str(), "INIT: routed\nINIT: after\n");
    EXPECT_EQ(texts(syslog_peer.take(2)), std::vector<std::string>{"INIT: routed"});
}

TEST_F(LogTest, EmptyLinesAndTheMask) {
    datagram_receiver syslog_peer("/dev/log"), nv("/tmp/monitor-log");
    out_ << "INIT: one\n\n\nINIT: two" << std::endl;
    log::set_mask(0);
    out_ << "INIT: not kept\n";
    log::set_mask(23);
    out_ << "INIT: kept\n";
    out_.flush();

    EXPECT_EQ(texts(syslog_peer.take(5)),
              (std::vector<std::string>{"INIT: one", "INIT: two", "INIT: not kept", "INIT: kept"}));
    EXPECT_EQ(nv.take(5), (std::vector<std::string>{"MSG: INIT: one\n", "MSG: INIT: two\n",
                                                    "MSG: INIT: kept\n"}));
    EXPECT_EQ(console(), "INIT: one\n\n\nINIT: two\nINIT: not kept\nINIT: kept\n");
}

TEST_F(LogTest, MaskBits) {
    log::set_mask(23);
    EXPECT_TRUE(log::enabled(log::MSG));
    EXPECT_TRUE(log::enabled(log::SYS));
    EXPECT_TRUE(log::enabled(log::STATUS));
    EXPECT_FALSE(log::enabled(log::NET));
    log::set_mask(0x80000000ul);
    EXPECT_TRUE(log::enabled(static_cast<log::sources>(40)));
    EXPECT_FALSE(log::enabled(log::MSG));
}

TEST_F(LogTest, NonVolatileLinesAreCutAt126) {
    datagram_receiver nv("/tmp/monitor-log");
    std::string line(300, 'x');
    log::writer << "SYS: " << line << std::endl;
    log::writer << std::endl;   // nothing
    log::writer << "STATUS: SYS: uptime " << 42 << std::endl;
    std::string all = "SYS: " + line;
    EXPECT_EQ(nv.take(5), (std::vector<std::string>{all.substr(0, 126) + "\n",
                                                    "... " + all.substr(126, 122) + "\n",
                                                    "... " + all.substr(248) + "\n",
                                                    "STATUS: SYS: uptime 42\n"}));
}

// Lines from many threads at once: each insertion reaches syslog and the
// non-volatile log whole, nothing is lost and no line is longer than its
// cut.
TEST_F(LogTest, ThreadsPrintingAtOnceKeepTheirLines) {
    // room for the whole burst in the keeper's queue (this device's own
    // network namespace), so that a slow reader loses nothing
    std::ofstream("/proc/sys/net/unix/max_dgram_qlen") << 4096;
    datagram_receiver syslog_peer("/dev/log"), nv("/tmp/monitor-log");
    constexpr int threads = 8, lines = 100;
    std::vector<std::string> got_sys, got_nv;
    // every line is awaited: a writer may pause long on a loaded machine
    std::thread sys_reader([&] { got_sys = syslog_peer.take(threads * lines, lum::test::patience_ms); });
    std::thread nv_reader([&] { got_nv = nv.take(threads * lines, lum::test::patience_ms); });
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < lines; ++i) {
                std::string l = "T" + std::to_string(t) + " " + std::to_string(i) + " " +
                                std::string(60 + t * 7, static_cast<char>('a' + t)) + "\n";
                out_ << l;
            }
        });
    for (auto& w : writers)
        w.join();
    sys_reader.join();
    nv_reader.join();

    std::map<std::string, int> seen;
    for (auto const& d : got_sys)
        ++seen[parse_syslog(d).text];
    ASSERT_EQ(got_sys.size(), size_t(threads * lines));
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < lines; ++i) {
            std::string l = "T" + std::to_string(t) + " " + std::to_string(i) + " " +
                            std::string(60 + t * 7, static_cast<char>('a' + t));
            EXPECT_EQ(seen[l], 1) << l;
        }
    ASSERT_EQ(got_nv.size(), size_t(threads * lines));
    for (auto const& d : got_nv) {
        EXPECT_LE(d.size(), 127u);
        EXPECT_EQ(d.rfind("MSG: T", 0), 0u) << d;
    }
    EXPECT_EQ(console().size(), [&] {
        size_t n = 0;
        for (int t = 0; t < threads; ++t)
            n += lines * (std::to_string(t).size() + 3 + 60 + t * 7 + 1);
        for (int i = 0; i < lines; ++i)
            n += threads * std::to_string(i).size();
        return n;
    }());
}

// Without a log keeper, or with one that does not read, logging goes on
// at once and the stream stays good.
TEST_F(LogTest, NoReceiverOrAStalledOneNeverBlocks) {
    ::unlink("/tmp/monitor-log");
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 2000; ++i)
        log::writer << "SYS: nobody listens " << i << std::endl;
    {
        datagram_receiver stalled("/tmp/monitor-log");   // never reads
        for (int i = 0; i < 2000; ++i)
            log::writer << "SYS: queue full " << i << std::endl;
        // the first lines were taken, the rest dropped
        auto some = stalled.take(5);
        ASSERT_EQ(some.size(), 5u);
        EXPECT_EQ(some[0], "SYS: queue full 0\n");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(lum::test::patience_ms));
    EXPECT_TRUE(log::writer.good());
    datagram_receiver back("/tmp/monitor-log");
    log::writer << "SYS: back" << std::endl;
    EXPECT_EQ(back.take(1), std::vector<std::string>{"SYS: back\n"});
}

// A real syslog receiver: socat on /dev/log sees ident "monitor" at level
// notice.
TEST_F(LogTest, SocatSyslogReceiverSeesMonitorAtNotice) {
    ::unlink("/dev/log");
    pid_t socat = ::fork();
    if (socat == 0) {
        ::execlp("socat", "socat", "-u", "UNIX-RECV:/dev/log", "CREATE:/tmp/syslog.out",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    struct stat st;
    for (int i = 0; i < 200 && ::stat("/dev/log", &st) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    out_ << "INIT: starting" << std::endl;
    out_ << "POST: done" << std::endl;
    std::string got;
    for (int i = 0; i < 200; ++i) {
        got = lum::test::read_file("/tmp/syslog.out");
        if (got.find("POST: done") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(socat, SIGTERM);
    ::waitpid(socat, nullptr, 0);
    // socat writes the datagrams one after another
    size_t second = got.find("<", 1);
    ASSERT_NE(second, std::string::npos) << got;
    for (auto const& d : {got.substr(0, second), got.substr(second)}) {
        auto l = parse_syslog(d);
        EXPECT_EQ(l.ident, "monitor") << d;
        EXPECT_EQ(l.priority, LOG_USER | LOG_NOTICE) << d;
    }
    EXPECT_EQ(parse_syslog(got.substr(0, second)).text, "INIT: starting");
    EXPECT_EQ(parse_syslog(got.substr(second)).text, "POST: done");
}

namespace {

// A terminal that stops taking output (XOFF, or nobody reads it) until
// released.
class stalling_terminal : public std::streambuf, public lum::test::stall_gate {
public:
    std::string text() {
        return read([&] { return text_; });
    }

protected:
    std::streamsize xsputn(char const* s, std::streamsize n) override {
        pass([&] { text_.append(s, static_cast<std::size_t>(n)); });
        return n;
    }
    int_type overflow(int_type c) override {
        char const ch = traits_type::to_char_type(c);
        xsputn(&ch, 1);
        return c;
    }

private:
    std::string text_;
};

int count_lines(std::string const& text, std::string const& begin) {
    int n = 0;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        n += l.rfind(begin, 0) == 0;
    return n;
}

}  // namespace

// Threads that print while the console does not drain go on: what the
// console cannot take is dropped and counted on it once it drains, and
// the console's own session waits for its output instead of losing it.
TEST(LogConsole, AConsoleThatDoesNotDrainCostsLinesNotWaits) {
    constexpr int lines = 3000;
    constexpr unsigned long generous_ms = 120000;
    stalling_terminal terminal;
    qv::zel::syslogger logger;
    logger.set_console(&terminal);
    std::ostream out(&logger);
    terminal.stall();
    out << "INIT: first" << std::endl;
    terminal.wait_holding();
    auto printer = std::async(std::launch::async, [&] {
        for (int i = 0; i < lines; ++i)
            out << "SNMP: line " << i << std::endl;
        return true;
    });
    EXPECT_TRUE(printer.get());   // only a hang fails here
    auto session = lum::test::start_blocked([&] {
        lum::os::session_output own;
        out << "[admin@unit /] $ " << std::flush;
        return true;
    });
    EXPECT_EQ(session.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    terminal.release();
    EXPECT_TRUE(session.get());
    out << "INIT: after" << std::endl;
    ASSERT_TRUE(logger.drain(generous_ms));
    logger.set_console(nullptr);

    std::string const shown = terminal.text();
    std::smatch notice;
    ASSERT_TRUE(std::regex_search(shown, notice, std::regex("\n([0-9]+) lines not shown\n")))
        << shown.substr(0, 400);
    int const shown_lines = count_lines(shown, "SNMP: line ");
    EXPECT_EQ(shown_lines + std::stoi(notice[1]), lines);
    EXPECT_GT(shown_lines, 0);
    // in order: the first line, those kept, the notice, the prompt, the last
    EXPECT_EQ(shown.rfind("INIT: first\nSNMP: line 0\n", 0), 0u) << shown.substr(0, 200);
    EXPECT_LT(shown.find("SNMP: line " + std::to_string(shown_lines - 1) + "\n"),
              notice.position(0));
    EXPECT_EQ(shown.substr(static_cast<std::size_t>(notice.position(0) + notice.length(0))),
              "[admin@unit /] $ INIT: after\n");
}
