// The e-mail service against the real msmtp and an SMTP sink on the
// device's loopback (aiosmtpd): what arrives (headers, status body,
// envelope, login), msmtprc's lines and mode, the limiter on an injected
// clock, the temperature alarm's mail, and a table of hostile addresses,
// labels and logins that must stay inert.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "daemon/own_service.h"
#include "lum/platform/sensor_model.h"
#include "qv/zel/email/service.h"
#include "qv/zel/email/texts.h"
#include "qv/zel/temperature.h"
#include "support/device.h"

namespace {

namespace email = qv::zel::email;
using lum::test::eventually;
using lum::test::read_file;
using lum::test::with_own_service;

// A port above 1023 needs no root rights to listen on. The sink is started on it and prepare()
// writes the same number into the mail settings, so the two ends meet. Because it is fixed, only
// one sink can listen at a time.
constexpr int sink_port = 2525;
constexpr int delivery_ms = 60000;
constexpr std::time_t fixed_now = 1798372800;   // Sun Dec 27 12:00:00 2026 UTC
// 100 seconds are 1 minute 40, which is why the status body is expected to say "Uptime: 00:01:40".
constexpr unsigned long fixed_uptime = 100;

// The sink for one test: started before the service's child, stopped at
// the end.  Its mails are the files it writes, in arrival order.
class sink {
public:
    // The directory carries the pid of the test process, so two test processes do not read each
    // other's mails. Tests within one process do share the name, which is why the destructor has
    // to remove it: a leftover "ready" file would end the next wait at once, and old mails would
    // be counted again.
    sink() : dir_("/tmp/sink-" + std::to_string(::getpid())) {
        std::string const port = std::to_string(sink_port);
        pid_ = ::fork();
        // The child does nothing but replace itself with Python. If that fails it leaves through
        // _exit, so that it neither runs the test program's exit handlers nor goes on as a second
        // copy of the test.
        if (pid_ == 0) {
            ::execl("/usr/bin/python3", "python3", LUM_SOURCE_DIR "/tests/daemon/smtp_sink.py",
                    port.c_str(), dir_.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // EXPECT and not ASSERT: ASSERT returns from the function, which a constructor does not
        // allow. A sink that never gets ready is therefore recorded as a failure here, and the
        // test still runs on.
        EXPECT_TRUE(eventually([this] { return ::access((dir_ + "/ready").c_str(), F_OK) == 0; },
                               delivery_ms))
            << "the SMTP sink did not start";
    }
    // The child is stopped before its directory goes, so that it cannot write into it during the
    // removal. The path is a fixed prefix and digits, so it needs no quoting for the shell.
    ~sink() {
        lum::test::stop_child(pid_);
        std::system(("rm -rf " + dir_).c_str());
    }
    // A copy would stop the same child and remove the same directory a second time.
    sink(sink const&) = delete;
    sink& operator=(sink const&) = delete;

    // Each mail with its CR LF line ends as LF.
    std::vector<std::string> mails() const {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(dir_.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string const n = e->d_name;
                if (n.rfind("mail-", 0) == 0 && n.size() > 4 && n.compare(n.size() - 4, 4, ".txt") == 0)
                    names.push_back(n);
            }
            ::closedir(d);
        }
        // readdir gives the names in no useful order. Arrival order comes from sorting them as
        // text, so it depends on the sink numbering its files in a way that sorts like that.
        std::sort(names.begin(), names.end());
        std::vector<std::string> out;
        for (auto const& n : names) {
            std::string text = read_file(dir_ + "/" + n);
            for (std::size_t p; (p = text.find("\r\n")) != std::string::npos;)
                text.erase(p, 1);
            out.push_back(text);
        }
        return out;
    }

private:
    std::string dir_;
    pid_t pid_ = -1;
};

// The mail files of the service still in /tmp.
int mail_files_left() {
    // Each mail has a message file and a script under this prefix, and the script deletes both
    // when it ends, so zero means that no script is pending. The count covers all of /tmp: a file
    // left by an earlier, broken run keeps delivered() waiting until its limit.
    int n = 0;
    if (DIR* d = ::opendir("/tmp")) {
        while (dirent* e = ::readdir(d))
            n += std::string(e->d_name).rfind("email.", 0) == 0;
        ::closedir(d);
    }
    return n;
}

// The sink holds `count` mails and every script has ended.
bool delivered(sink const& box, std::size_t count) {
    // Both conditions are needed, since a mail can be in the sink before its script has removed
    // the files. The count is only a lower bound, so a test that must rule out extra mails
    // compares mails().size() afterwards.
    return eventually([&] { return box.mails().size() >= count && mail_files_left() == 0; },
                      delivery_ms);
}

// The first line that begins with `start`, without its line end, or an empty string if there is
// none. The search includes the preceding LF, so that text in the middle of a line does not match;
// the very first line has no LF before it and is tried separately. In "a: 1\nTo: x\n" with "To: ",
// `at` is 4 and `end` is 10, which gives the 5 characters "To: x".
std::string line_of(std::string const& mail, std::string const& start) {
    std::size_t const at = mail.find("\n" + start);
    if (at == std::string::npos)
        return mail.rfind(start, 0) == 0 ? mail.substr(0, mail.find('\n')) : std::string();
    // Without a final LF `end` is npos; the length is then far too large and substr cuts it to the
    // rest of the text.
    std::size_t const end = mail.find('\n', at + 1);
    return mail.substr(at + 1, end - at - 1);
}

// A failed ASSERT leaves only this helper, not the test that called it; the missing recipient then
// shows up in the test's own checks.
void add_recipient(email::service& mail, std::string const& label, std::string const& address,
                   bool enabled = true) {
    auto& list = mail.recipients();
    int const index = list.add();
    ASSERT_GE(index, 0);
    // The list's lock is held from the lookup of the entry until it is validated, so that a thread
    // taking the same lock does not meet a half-filled recipient.
    lum::os::mutex_guard g(list.mutex());
    email::distribution_entry* e = list[index];
    e->label = label;
    e->address = address;
    e->enabled = enabled;
    e->validate();
}

// Read the store, send to the sink, a fixed clock, host name "unit-7".
void prepare(qv::zel::service& s) {
    // The order matters: the store is read before the test's own values are put over it, and
    // msmtprc is written last, so that it names the sink's host and port.
    s.read_config();
    s.get_datastore().host_name = "unit-7";
    auto& mail = s.get_arena().email;
    mail.change([](email::mail_settings& m) {
        m.from = "unit7@example.net";
        m.smtp.host = "127.0.0.1";
        m.smtp.port = sink_port;
    });
    mail.set_clock({[] { return fixed_now; }, [] { return fixed_uptime; }});
    ASSERT_TRUE(mail.make_config_file());
}

// ctime_r needs 26 bytes for a four-digit year, and its text ends in a line feed. The status body
// relies on that line feed; the Date check has to drop it.
std::string ctime_of(std::time_t t) {
    char text[32];
    return ::ctime_r(&t, text);
}

TEST(EmailTexts, PlainAddresses) {
    // A plain address has one "@" with text on both sides and no control character, comma,
    // semicolon or angle bracket. Shell characters alone do not refuse it, as the backquote row
    // shows: the script's quoting has to deal with those. `line` lets a failure name its row.
    struct row {
        int line;
        char const* text;
        bool plain;
    } const rows[] = {
        {__LINE__, "ann@example.net", true},
        {__LINE__, "a`id`@x", true},           // quoted into the script: inert
        {__LINE__, "-X/tmp/log@x", true},      // after "--": a recipient
        {__LINE__, "", false},
        {__LINE__, "ann", false},
        {__LINE__, "@example.net", false},
        {__LINE__, "ann@", false},
        {__LINE__, "a@b@c", false},
        {__LINE__, "a$(touch /tmp/pwn)@x", false},
        {__LINE__, "ann@example.net\nBcc: eve@x", false},
        {__LINE__, "ann\r@x", false},
        {__LINE__, "ann\t@x", false},
        {__LINE__, "ann,eve@x", false},
        {__LINE__, "ann;eve@x", false},
        {__LINE__, "<ann@x>", false},
        {__LINE__, "\"a b\"@x", false},
    };
    for (auto const& r : rows)
        EXPECT_EQ(email::plain_address(r.text), r.plain) << "row at line " << r.line;
}

TEST(EmailTexts, MsmtprcLinesAndQuoting) {
    // A simple value is written bare. An empty one, one with blanks or one that starts with a
    // quote is put in quotes, and inner quotes stay unescaped. A line break in a value that would
    // be written refuses the whole text, since the rest of the value would become a msmtp command
    // of its own, such as passwordeval.
    struct row {
        int line;
        email::smtp_settings s;
        char const* text;   // "" when refused
    } const rows[] = {
        {__LINE__, {"mail.example.net", 25, false, "u", "p"},
         "defaults\naccount default\nhost mail.example.net\nport 25\n"},
        {__LINE__, {"127.0.0.1", 2525, true, "ann", "secret"},
         "defaults\naccount default\nhost 127.0.0.1\nport 2525\nauth plain\nuser ann\npassword secret\n"},
        {__LINE__, {"h", 25, true, "", " x\"y "},
         "defaults\naccount default\nhost h\nport 25\nauth plain\nuser \"\"\npassword \" x\"y \"\n"},
        {__LINE__, {"h", 25, true, "ann", "\"q\""},
         "defaults\naccount default\nhost h\nport 25\nauth plain\nuser ann\npassword \"\"q\"\"\n"},
        {__LINE__, {"h", 25, true, "ann\npasswordeval touch /tmp/pwn", "p"}, ""},
        {__LINE__, {"h", 25, true, "ann", "p\npasswordeval touch /tmp/pwn"}, ""},
        {__LINE__, {"h\rx", 25, false, "", ""}, ""},
        // without auth the login is not written, whatever it holds
        {__LINE__, {"h", 25, false, "a\nb", ""}, "defaults\naccount default\nhost h\nport 25\n"},
    };
    for (auto const& r : rows)
        EXPECT_EQ(email::msmtprc_text(r.s), r.text) << "row at line " << r.line;
}

TEST(EmailTexts, TheScriptRunsMsmtpWithTheAddressAsOneWord) {
    // a stand-in msmtp that records its words, one a line
    std::string const bin = "/tmp/fake-msmtp-bin";
    ASSERT_EQ(std::system(("mkdir -p " + bin).c_str()), 0);
    {
        FILE* f = std::fopen((bin + "/msmtp").c_str(), "w");
        ASSERT_NE(f, nullptr);
        // printf with a fixed format writes each word unchanged, backslashes and leading dashes
        // included, where echo might interpret them. One word a line shows whether an address was
        // split at its blank.
        std::fputs("#!/bin/sh\nfor w; do printf '%s\\n' \"$w\"; done > /tmp/fake-msmtp.words\n"
                   "cat > /tmp/fake-msmtp.input\n", f);
        std::fclose(f);
        ::chmod((bin + "/msmtp").c_str(), 0755);
    }
    // Several of these would be refused by plain_address. script_text gets them directly, because
    // its quoting has to hold without that check in front of it.
    char const* const addresses[] = {"a`touch /tmp/pwn`@x", "a|touch /tmp/pwn@x", "a;touch /tmp/pwn@x",
                                     "a$(touch /tmp/pwn)@x", "-X/tmp/log@x", "--passwordeval=id@x",
                                     "a'b'\"c\"@x", "a\\b@x"};
    for (char const* address : addresses) {
        std::string const mail_path = "/tmp/email.test1";
        std::string const script_path = "/tmp/email.test2";
        FILE* m = std::fopen(mail_path.c_str(), "w");
        std::fputs("body\n", m);
        std::fclose(m);
        FILE* f = std::fopen(script_path.c_str(), "w");
        // The script is told its own path as well as the message's, since it has to delete both
        // files.
        std::fputs(email::script_text(address, mail_path, script_path).c_str(), f);
        std::fclose(f);
        ASSERT_EQ(std::system(("PATH=" + bin + ":$PATH sh " + script_path).c_str()), 0);
        // The address must be the single word after "--". That word ends the options, so
        // "-X/tmp/log@x" is taken as a recipient and not as msmtp's log option.
        EXPECT_EQ(read_file("/tmp/fake-msmtp.words"),
                  std::string("--read-envelope-from\n--syslog\n--\n") + address + "\n")
            << address;
        EXPECT_EQ(read_file("/tmp/fake-msmtp.input"), "body\n") << address;
        EXPECT_NE(::access(mail_path.c_str(), F_OK), 0) << "the message stays: " << address;
        EXPECT_NE(::access(script_path.c_str(), F_OK), 0) << "the script stays: " << address;
        EXPECT_NE(::access("/tmp/pwn", F_OK), 0) << "a command ran: " << address;
    }
}

TEST(Email, TwoOfThreeRecipientsGetTheStatusMail) {
    sink box;
    with_own_service([&](qv::zel::service& s) {
        prepare(s);
        auto& mail = s.get_arena().email;
        add_recipient(mail, "Ann", "ann@example.net");
        add_recipient(mail, "Bob", "bob@example.net", false);
        add_recipient(mail, "Cy", "cy@example.net");
        mail.system_event("line up");
        ASSERT_TRUE(delivered(box, 2));
        auto const mails = box.mails();
        // delivered() is content with two or more; this is the check that the disabled Bob got
        // nothing.
        ASSERT_EQ(mails.size(), 2u);

        // The interface text is taken from the service itself, so the expected body does not
        // depend on the addresses of the device the test runs on.
        std::string lan;
        s.iface_status_as_string(lan, false, true);
        std::string const body = "Hostname: unit-7\nUptime: 00:01:40\nSystem time: " +
                                 ctime_of(fixed_now) + lan + "\n";
        std::string date = ctime_of(fixed_now);
        date.pop_back();
        std::vector<std::string> to;
        for (auto const& m : mails) {
            EXPECT_EQ(line_of(m, "auth: "), "auth: -");
            EXPECT_EQ(line_of(m, "from: "), "from: unit7@example.net");
            // no time zone is set: the unset zone's text
            EXPECT_EQ(line_of(m, "Date: "), "Date: " + date + " -0000");
            EXPECT_EQ(line_of(m, "From: "), "From: unit-7 <unit7@example.net>");
            EXPECT_EQ(line_of(m, "Subject: "), "Subject: unit-7 - line up");
            // The blank line is searched from the Subject on, so one further up in the sink's file
            // is not taken for the end of the headers. Without a Subject both searches give npos
            // and the test stops at the ASSERT.
            std::size_t const start = m.find("\n\n", m.find("Subject: "));
            ASSERT_NE(start, std::string::npos);
            EXPECT_EQ(m.substr(start + 2), body);
            // Header and envelope are compared as a pair, so a mail naming Ann but delivered to Cy
            // would fail. Sorting makes the result independent of which mail arrived first.
            to.push_back(line_of(m, "To: ") + " / " + line_of(m, "rcpt: "));
        }
        std::sort(to.begin(), to.end());
        EXPECT_EQ(to, (std::vector<std::string>{"To: Ann <ann@example.net> / rcpt: ann@example.net",
                                                "To: Cy <cy@example.net> / rcpt: cy@example.net"}));
    });
}

TEST(Email, MsmtprcHoldsTheLoginOnlyWithAuthAndIsTheOwnersOnly) {
    sink box;
    with_own_service([&](qv::zel::service& s) {
        prepare(s);
        auto& mail = s.get_arena().email;
        // Without a login the file has 4 lines: defaults, account, host and port. With one, auth,
        // user and password make it 7.
        auto lines = [] {
            std::string const t = read_file(email::msmtprc_path);
            return std::count(t.begin(), t.end(), '\n');
        };
        EXPECT_EQ(lines(), 4);
        // an older file of another mode is made the owner's only
        ASSERT_EQ(::chmod(email::msmtprc_path, 0644), 0);
        // Each odd character tests a different reader: the quote, blank, hash and backslash go
        // through msmtprc, and the semicolon is also what separates the keys of the stored record.
        char const* password = "p\"w ;#x\\";
        mail.change([&](email::mail_settings& m) {
            m.smtp.auth = true;
            m.smtp.user = "mail user";
            m.smtp.password = password;
        });
        ASSERT_TRUE(s.write_config());
        EXPECT_EQ(lines(), 7);
        struct stat st {};
        ASSERT_EQ(::stat(email::msmtprc_path, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // the password is the record's last key: its ';' survives a read
        EXPECT_EQ(s.get_arena().config.get("email-auth-params")->peek(),
                  std::string("a=1;u=mail user;p=") + password);
        // The password is emptied in memory first, so the value compared below can only have come
        // back from the stored record.
        mail.change([](email::mail_settings& m) { m.smtp.password.clear(); });
        s.get_arena().email.update(true);
        EXPECT_EQ(mail.get_settings().smtp.password, password);

        add_recipient(mail, "Ann", "ann@example.net");
        mail.system_event("login");
        ASSERT_TRUE(delivered(box, 1));
        // The sink reports the login it was given, so this line shows that msmtp reads the quoted
        // password back as exactly the same characters.
        EXPECT_EQ(line_of(box.mails().at(0), "auth: "), std::string("auth: mail user ") + password);
        // the secret is in no log line
        EXPECT_EQ(lum::test::service_output().text().find(password), std::string::npos);
    });
}

TEST(Email, TheLimiterDropsEventsBeyondItsCount) {
    sink box;
    with_own_service([&](qv::zel::service& s) {
        prepare(s);
        auto& mail = s.get_arena().email;
        s.get_datastore().email_limiter.period = 3600;
        s.get_datastore().email_limiter.maximum = 1;
        add_recipient(mail, "Ann", "ann@example.net");
        // The clock holds a reference to `up`, so raising the variable moves the limiter's time
        // without any waiting. It replaces the fixed clock from prepare(), under which the window
        // would never end.
        unsigned long up = 1000;
        mail.set_clock({[] { return fixed_now; }, [&up] { return up; }});
        mail.system_event("first");
        ASSERT_TRUE(delivered(box, 1));
        mail.system_event("second");   // same window: dropped
        EXPECT_EQ(mail_files_left(), 0);
        // The first event came at 1000 and the period is 3600, so 4601 lies one second beyond the
        // window.
        up += 3601;   // the window has ended
        mail.system_event("third");
        ASSERT_TRUE(delivered(box, 2));
        auto const mails = box.mails();
        ASSERT_EQ(mails.size(), 2u);
        EXPECT_EQ(line_of(mails[0], "Subject: "), "Subject: unit-7 - first");
        EXPECT_EQ(line_of(mails[1], "Subject: "), "Subject: unit-7 - third");
    });
}

TEST(Email, AHighTemperatureSendsItsMail) {
    sink box;
    lum::test::own_service_options o;
    o.factory_data = "/etc/sim/boards/tavic-rev1-power";
    o.before = [] { lum::platform::sensor_model::reset(); };
    with_own_service(o, [&](qv::zel::service& s) {
        prepare(s);
        s.post();
        auto& d = s.get_datastore();
        // The sensor text 55000 stands for 55.00 degrees, 5 above this limit. The limit and the
        // alarm's e-mail output are both set before read_temperature(), whose reading then raises
        // the alarm.
        d.upper_temperature = 50;
        d.temperature_alarm.set_event_output(qv::zel::events::email, qv::zel::events::on_set);
        add_recipient(s.get_arena().email, "Ann", "ann@example.net");
        lum::platform::sensor_model::set(lum::platform::sensor_model::default_address, "55000\n");
        s.read_temperature();
        ASSERT_TRUE(delivered(box, 1));
        std::string const m = box.mails().at(0);
        EXPECT_EQ(line_of(m, "Subject: "), "Subject: unit-7 - Temperature high 55.00");
        EXPECT_EQ(line_of(m, "Temperature: "), "Temperature: 55.00");
    });
}

TEST(Email, HostileSettingsStayInert) {
    sink box;
    with_own_service([&](qv::zel::service& s) {
        prepare(s);
        auto& mail = s.get_arena().email;
        // stored as they are (the page refuses most): the service must
        // still keep them from the shell, msmtp's options and the headers
        struct row {
            char const* label;
            char const* address;
            bool sent;   // a plain address: mailed to exactly itself
        } const rows[] = {
            {"a", "a$(touch /tmp/pwn)@x", false},
            {"b", "b`touch /tmp/pwn`@x", false},
            {"c", "c`id`@x", true},
            {"d", "d|touch${IFS}/tmp/pwn@x", true},
            {"e", "e;touch${IFS}/tmp/pwn@x", false},   // msmtp would split it
            {"e2", "e2,eve@x", false},
            {"f", "-X/tmp/log@x", true},
            {"g", "--passwordeval=touch${IFS}/tmp/pwn@x", true},
            {"Eve\r\nBcc: eve@x", "h@x", true},
            {"i", "i@x\r\nBcc: eve@x", false},
        };
        for (auto const& r : rows)
            add_recipient(mail, r.label, r.address);
        // Set after prepare(), which would overwrite it with "unit-7". The host name goes into
        // From and Subject and the event text into Subject, so the line breaks are tried in each
        // place besides the labels.
        s.get_datastore().host_name = "unit-7\r\nBcc: eve@x";
        mail.system_event("event\nBcc: eve@x");
        // Five of the ten rows are plain, so five mails are expected. The hostile label counts as
        // sent because its address is good: the label has to be made harmless, not the mail
        // dropped.
        std::size_t const sent = std::count_if(std::begin(rows), std::end(rows), [](row const& r) { return r.sent; });
        ASSERT_TRUE(delivered(box, sent));
        auto const mails = box.mails();
        ASSERT_EQ(mails.size(), sent);
        std::vector<std::string> rcpts, expected;
        for (auto const& r : rows)
            if (r.sent)
                expected.push_back(std::string("rcpt: ") + r.address);
        for (auto const& m : mails) {
            // Envelope lines and headers only, up to the blank line after the Subject. "Bcc:" may
            // remain as text inside a header; it must not begin a line, where it would be a header
            // of its own.
            std::string const head = m.substr(0, m.find("\n\n", m.find("Subject: ")));
            EXPECT_EQ(head.find("\nBcc:"), std::string::npos) << m;
            rcpts.push_back(line_of(m, "rcpt: "));
            EXPECT_EQ(m.find("\nrcpt: ", m.find("rcpt: ") + 1), std::string::npos) << "more recipients: " << m;
        }
        std::sort(rcpts.begin(), rcpts.end());
        std::sort(expected.begin(), expected.end());
        // Equal sorted lists mean that each plain address got exactly one mail and no other
        // address got any.
        EXPECT_EQ(rcpts, expected);
        EXPECT_NE(::access("/tmp/pwn", F_OK), 0);
        EXPECT_NE(::access("/tmp/log", F_OK), 0);
    });
}

}  // namespace
