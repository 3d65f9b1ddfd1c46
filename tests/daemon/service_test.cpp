// The root service in one process, as monitor runs it: built over a store
// an earlier firmware left, read, self-tested and started, then saving,
// importing, exporting and the monitor's request flags.
//
// The service lives for the whole program (users, the shell's lists and
// the store are process-wide) and its start never returns, so the tests
// run in order on one service, and the program ends with _Exit once the
// results are reported.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include "lum/acl/users.h"
#include "lum/command/shell.h"
#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/platform/platform.h"
#include "qv/zel/service.h"
#include "qv/zel/version.h"
#include "shell/capture.h"
#include "support/checks.h"
#include "support/device.h"

using lum::test::eventually;

namespace {

char const* const base = "/etc/config/zel";

// A store reader that writes nothing: the newest valid generation.
struct on_flash {
    explicit on_flash(std::initializer_list<char const*> keys)
        : reader(base, 3, 5000, true, false, true) {
        for (char const* k : keys)
            elements.emplace_back(std::make_unique<lum::configs::element>(reader, k, "(none)"));
        reader.read(out, false);
    }
    std::string operator[](char const* key) { return reader.get(key)->peek(); }

    std::ostringstream out;
    lum::configs::agent reader;
    std::vector<std::unique_ptr<lum::configs::element>> elements;
};

int flash_version() {
    std::ostringstream out;
    lum::configs::agent reader(base, 3, 5000, true, false, true);
    reader.read(out, false);
    return reader.version();
}

int count_of(std::string const& text, std::string const& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

int flash_commits() {
    return count_of(lum::test::read_file(lum::test::sim_log_dir() + "/commands.log"),
                    "flatfsd -s");
}

int restarts() {
    int n = 0;
    for (auto const& c : lum::platform::recorded())
        n += c.name == "restart";
    return n;
}

qv::zel::service* the_service = nullptr;
lum::test::capture_buf printed;     // standard output while the service runs
lum::test::capture_buf on_console;  // the console stream given to start

// Runs a line in a session of the shell logged in as uid; what it printed.
std::string run_as(unsigned uid, char const* line) {
    lum::test::capture_buf buf;
    std::ostream out(&buf);
    lum::command::shell session(the_service->get_arena().shell);
    lum::acl::context ctx;
    lum::acl::initialise_context(uid, ctx);
    session.set_auth_context(ctx);
    session.redirect(out);
    session.execute(line, false);
    return buf.text();
}

// The store an earlier firmware left: no saved-configuration-version,
// guest with the former default password, settings of its own.
void earlier_store() {
    std::ostringstream out;
    lum::configs::agent earlier(base, 3, 5000, true, false, true);
    lum::configs::element guest(earlier, "uid-200", "");
    lum::configs::element nv(earlier, "sys-nv", "");
    lum::configs::element misc(earlier, "zel-misc-conf", "");
    lum::configs::element limits(earlier, "temp-event-config", "");
    guest.set(qv::zel::former_guest_digest);
    nv.set("e=1;r=100;i=5");
    misc.set("r=7");
    limits.set("l=60;u=40");
    ASSERT_TRUE(earlier.write(out, false, false)) << out.str();
}

// The daemon never ends: leave once the results are out.
class leave_after_report : public ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(::testing::UnitTest const& unit) override {
        std::fflush(nullptr);
        std::_Exit(unit.Passed() ? 0 : 1);
    }
};

class Service : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::testing::UnitTest::GetInstance()->listeners().Append(new leave_after_report);
        earlier_store();
        qv::zel::service::timing t;
        t.second_us = 20000;
        t.cycle_wait_us = 20000;
        t.reboot_pause_us = 1000;
        qv::zel::service::set_timing(t);
        std::cout.rdbuf(&printed);
        the_service = new qv::zel::service("/web");
    }
};

}  // namespace

TEST_F(Service, UsersGroupsAndRights) {
    using lum::acl::accepted;
    using lum::acl::rejected;
    struct row {
        int line;
        char const* user;
        char const* password;
        lum::acl::auth_responses answer;
    } const logins[] = {
        {__LINE__, "admin", "sim-admin", accepted},   // the device's documented password
        {__LINE__, "admin", "", rejected},
        {__LINE__, "admin", "admin", rejected},
        {__LINE__, "qvrootuser", "", rejected},       // empty digest: nobody logs in as uid 0
        {__LINE__, "qvrootuser", "x", rejected},
        {__LINE__, "nobody", "x", rejected},
    };
    for (auto const& r : logins) {
        lum::acl::context ctx;
        EXPECT_EQ(lum::acl::check_password("console", "test", r.user, r.password, ctx, false),
                  r.answer)
            << "row at line " << r.line;
        if (r.answer == accepted) {
            EXPECT_EQ(ctx.groups, std::list<unsigned>{201u}) << "row at line " << r.line;
        }
    }

    struct rights {
        int line;
        lum::acl::acl const* list;
        unsigned gid;
        unsigned bits;
        bool allowed;
    } const lists[] = {
        {__LINE__, &qv::zel::default_acl, 200, 5, true},
        {__LINE__, &qv::zel::default_acl, 200, 2, false},
        {__LINE__, &qv::zel::default_acl, 201, 7, true},
        {__LINE__, &qv::zel::default_acl, 202, 7, true},
        {__LINE__, &qv::zel::admin_only_acl, 200, 4, false},
        {__LINE__, &qv::zel::admin_only_acl, 201, 7, true},
        {__LINE__, &qv::zel::root_only_acl, 201, 1, false},
        {__LINE__, &qv::zel::root_only_acl, 0, 7, true},
    };
    for (auto const& r : lists) {
        lum::acl::context ctx;
        ctx.uid = 1000;
        ctx.groups = {r.gid};
        EXPECT_EQ(r.list->access_allowed(ctx, static_cast<lum::acl::permissions>(r.bits)),
                  r.allowed)
            << "row at line " << r.line;
    }

    // Who may change whose password.
    lum::acl::context admin, guest;
    ASSERT_TRUE(lum::acl::initialise_context(201, admin));
    ASSERT_TRUE(lum::acl::initialise_context(200, guest));
    EXPECT_TRUE(lum::acl::set_password(200, "visitor", admin));
    EXPECT_FALSE(lum::acl::set_password(200, "mine", guest));
    EXPECT_FALSE(lum::acl::set_password(201, "taken", guest));
    EXPECT_FALSE(lum::acl::set_password(0, "root", admin));
}

TEST_F(Service, ShellNodesCarryTheirLists) {
    auto& sh = the_service->get_arena().shell;
    EXPECT_EQ(sh.environ_get("PS1"), "[\\u@\\h \\W] $ ");
    EXPECT_EQ(sh.environ_get("PATH"), ".:/bin:/net:/debug");
    lum::command::node* n = nullptr;
    ASSERT_TRUE(sh.find(n, "/lomar"));   // the default product's base path
    ASSERT_TRUE(sh.find(n, "/config"));
    EXPECT_EQ(n->access_list(), &qv::zel::admin_only_acl);
    ASSERT_TRUE(sh.find(n, "/debug"));
    EXPECT_EQ(n->access_list(), &qv::zel::root_only_acl);
    ASSERT_TRUE(sh.find(n, "/net"));
    EXPECT_EQ(n->access_list(), &qv::zel::default_acl);
    // found along PATH, and working on the device's own interfaces
    EXPECT_NE(run_as(201, "ifconfig").find("lo"), std::string::npos) << run_as(201, "ifconfig");

    EXPECT_NE(run_as(201, "/config/version").find("Version : "), std::string::npos);
    EXPECT_EQ(run_as(200, "/config/version").find("Version : "), std::string::npos);
    std::string listing = run_as(201, "ls /");
    EXPECT_NE(listing.find("d config"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("d debug"), std::string::npos) << listing;
}

TEST_F(Service, MonitorRunsFromConstructionInStateZero) {
    EXPECT_TRUE(the_service->monitor_running());
    EXPECT_EQ(the_service->monitor_state(), 0);
    EXPECT_TRUE(the_service->board_ok());
}

TEST_F(Service, ReadTakesTheEarlierStoreAndPurgesTheFormerGuestPassword) {
    the_service->read_config();
    auto& d = the_service->get_datastore();
    EXPECT_EQ(d.nv_log_size_kb, 100);
    EXPECT_EQ(d.status_log_interval_min, 5);
    EXPECT_EQ(d.timed_reboot, 7);
    EXPECT_EQ(d.lower_temperature, 60);

    EXPECT_NE(printed.text().find("INIT: purging user guest's password\n"), std::string::npos);
    std::string guest;
    ASSERT_TRUE(lum::acl::get_password(200, guest));
    EXPECT_EQ(guest, "");

    // The log keeper's settings and the timed-reboot file follow the store.
    std::string nv = lum::test::read_file("/etc/config/nv.conf");
    ASSERT_EQ(nv.size(), 12u);
    std::uint32_t words[3];
    std::memcpy(words, nv.data(), sizeof words);
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(words[1], 100u * 1024);
    EXPECT_EQ(words[2], 0u);
    EXPECT_EQ(lum::test::read_file("/tmp/timed-reboot"), std::string("7", 2));
}

TEST_F(Service, SelfTestOfTheDefaultProductPasses) {
    the_service->post();
    EXPECT_EQ(the_service->monitor_state(), 1);
    EXPECT_EQ(the_service->get_datastore().post_result, 1);
    EXPECT_EQ(printed.text().find("POST: "), std::string::npos) << printed.text();
}

TEST_F(Service, SaveWritesAGenerationAndCommitsTheFlash) {
    auto& d = the_service->get_datastore();
    d.host_name = "edge-7";
    int commits = flash_commits();
    ASSERT_TRUE(the_service->write_config());
    on_flash f({"saved-configuration-version", "dns-conf", "temp-event-config", "uid-200"});
    EXPECT_EQ(f["saved-configuration-version"], "1.5.5.1");
    EXPECT_EQ(f["dns-conf"], "h=edge-7;p=;s=;d=");
    EXPECT_EQ(f["temp-event-config"], "l=40;u=60");
    EXPECT_EQ(f["uid-200"], "");   // the purge is saved
    EXPECT_EQ(flash_commits(), commits + 1);
}

TEST_F(Service, ExportWritesAFileAStoreCanImport) {
    ASSERT_TRUE(the_service->export_config("/tmp/exported.ccd"));
    std::ostringstream out;
    lum::configs::agent other("/etc/config/other/zel", 3, 5000, true, false, true);
    lum::configs::element dns(other, "dns-conf", "");
    ASSERT_TRUE(other.import_config("/tmp/exported.ccd", out, false)) << out.str();
    EXPECT_STREQ(dns.peek(), "h=edge-7;p=;s=;d=");
}

TEST_F(Service, StartRunsTheConsoleLoopAndTheMonitorCarriesOutRequests) {
    // No terminal for the console: the loop must wait, not spin.
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::close(null);
    std::thread([] {
        std::ostream console(&on_console);
        the_service->start(console);
    }).detach();
    ASSERT_TRUE(eventually([] { return the_service->monitor_state() == 2; }));

    int version = flash_version();
    the_service->get_datastore().timed_reboot = 9;
    the_service->request_write_config();
    EXPECT_TRUE(eventually([&] { return flash_version() == version + 1; }));
    EXPECT_EQ(on_flash({"zel-misc-conf"})["zel-misc-conf"], "r=9");
}

TEST_F(Service, AFailedRestartLeavesTheNextRebootRequestWorking) {
    auto& d = the_service->get_datastore();
    lum::platform::clear_recorded();
    for (int attempt = 1; attempt <= 2; ++attempt) {
        {
            lum::os::mutex_guard g(the_service->request_mutex());
            d.reboot_request = true;
            d.reboot_delay = 0;
        }
        // In a test the recorded restart returns: it did not happen.
        ASSERT_TRUE(eventually([&] { return restarts() == attempt; })) << "attempt " << attempt;
        ASSERT_TRUE(eventually([] { return !the_service->reboot_locked_out(); }))
            << "attempt " << attempt;
        lum::os::mutex_guard g(the_service->request_mutex());
        EXPECT_FALSE(d.reboot_request) << "attempt " << attempt;
    }
    // Carried out once per request, not again by itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(restarts(), 2);
    EXPECT_EQ(count_of(printed.text(), "MONITOR: preparing to reboot, shutdown for 0 seconds\n"), 2);
    EXPECT_EQ(count_of(printed.text(), "MONITOR: reboot failed\n"), 2);
}

TEST_F(Service, ImportIsSavedAndNothingOverwritesItBeforeTheRestart) {
    {
        std::ostringstream out;
        lum::configs::agent source("/etc/config/source/zel", 3, 5000, true, false, true);
        lum::configs::element dns(source, "dns-conf", "");
        lum::configs::element misc(source, "zel-misc-conf", "");
        dns.set("h=imported;p=;s=;d=");
        misc.set("r=3");
        ASSERT_TRUE(source.export_config("/tmp/import.ccd", true, out, false, false)) << out.str();
    }
    // Saves on another thread while the import runs: none may land between
    // its loads and its own save, nor write the old values over it after.
    std::atomic<bool> importing{true};
    std::thread saver([&] {
        while (importing)
            the_service->write_config();
    });
    bool imported = the_service->import_config("/tmp/import.ccd");
    importing = false;
    saver.join();
    ASSERT_TRUE(imported);
    EXPECT_TRUE(the_service->get_datastore().restart_needed);

    on_flash f({"dns-conf", "zel-misc-conf"});
    EXPECT_EQ(f["dns-conf"], "h=imported;p=;s=;d=");
    EXPECT_EQ(f["zel-misc-conf"], "r=3");
    int version = f.reader.version();
    EXPECT_FALSE(the_service->write_config());
    the_service->request_write_config();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(flash_version(), version);
    EXPECT_EQ(on_flash({"dns-conf"})["dns-conf"], "h=imported;p=;s=;d=");
}

TEST_F(Service, TheConsoleLoopWaitsForAnAbsentTerminal) {
    // A session on an input that is no terminal would end at once.
    EXPECT_EQ(count_of(printed.text(), "INIT: console: no terminal on standard input\n"), 1);
    EXPECT_EQ(on_console.text().find("cannot get terminal attributes"), std::string::npos)
        << on_console.text();
}

TEST_F(Service, ATimedPowerDownEndsTheMonitorUnlessCancelled) {
    // Cancelled after its first period: ordinary cycles again.
    the_service->emulate_power_chip(30);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    the_service->cancel_emulate_power_chip();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(printed.text().find("::monitor: finished."), std::string::npos);

    // Ten seconds: four periods of three (each 60 ms here), then the end.
    the_service->emulate_power_chip(10);
    EXPECT_FALSE(eventually([] { return printed.text().find("::monitor: finished.") !=
                                        std::string::npos; }, 150));
    EXPECT_TRUE(eventually([] { return printed.text().find("qv::brevo::monitor: finished.\n") !=
                                       std::string::npos; }, 2000));
}
