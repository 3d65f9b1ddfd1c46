// The root service, as monitor runs it: built over a store an earlier
// firmware left, read, self-tested and started, then saving, importing,
// exporting and the monitor's request flags.
//
// Users, the shell's lists and the store are process-wide, and a started
// service never ends, so every test runs its service in a child process
// of its own, over a fresh flash: no test sees what another left, and each
// passes alone and in any order.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include "daemon/own_service.h"
#include "lum/acl/users.h"
#include "lum/command/shell.h"
#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/platform/platform.h"
#include "qv/zel/service.h"
#include "qv/zel/store.h"
#include "qv/zel/version.h"
#include "shell/capture.h"
#include "support/checks.h"
#include "support/device.h"

using lum::test::eventually;
using qv::zel::service;

namespace {

constexpr char const* flash = "/etc/config";
constexpr auto layout = qv::zel::store::flash;

lum::configs::agent flash_reader(std::string const& base = layout.base) {
    return lum::configs::agent(base, layout.files, layout.record_limit, layout.create_path,
                               layout.buffered, layout.compressed);
}

// A store reader that writes nothing: the newest valid generation.
struct on_flash {
    explicit on_flash(std::initializer_list<char const*> keys) : reader(flash_reader()) {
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
    auto reader = flash_reader();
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

int restarts() { return lum::test::recorded_calls("restart"); }

service* the_service = nullptr;
lum::test::capture_buf& printed = lum::test::service_output();
lum::test::capture_buf& on_console = lum::test::console_output();

// Runs a line in a session of the shell logged in as uid; what it printed.
std::string run_as(unsigned uid, char const* line) {
    return lum::test::run_as(*the_service, uid, line);
}

// The store an earlier firmware left: no saved-configuration-version,
// guest with the former default password, settings of its own.
void earlier_store() {
    std::ostringstream out;
    auto earlier = flash_reader();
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

// A configuration file to import: host name "imported", timed reboot 3.
void import_file(char const* path, char const* guest_digest = "") {
    std::ostringstream out;
    auto source = flash_reader("/tmp/import-source/zel");
    lum::configs::element dns(source, "dns-conf", "");
    lum::configs::element misc(source, "zel-misc-conf", "");
    lum::configs::element guest(source, "uid-200", "");
    dns.set("h=imported;p=;s=;d=");
    misc.set("r=3");
    guest.set(guest_digest);
    ASSERT_TRUE(source.export_config(path, true, out, false, false)) << out.str();
}

void start(service& s) { lum::test::start_service(s); }

// Runs `scenario` with a service of its own in a child process, over a
// fresh flash holding the earlier firmware's store.
template <typename Scenario>
void with_own_service(Scenario scenario) {
    lum::test::own_service_options options;
    options.before = earlier_store;
    lum::test::with_own_service(options, [&](service& s) {
        the_service = &s;
        scenario(s);
    });
}

// The flash refuses every write while this lives: a read-only bind of the
// flash onto itself, in this device's own mount namespace.
class read_only_flash {
public:
    read_only_flash() {
        bound_ = ::mount(flash, flash, nullptr, MS_BIND, nullptr) == 0;
        ok_ = bound_ &&
              ::mount(nullptr, flash, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
    ~read_only_flash() {
        if (bound_)
            ::umount2(flash, 0);
    }
    read_only_flash(read_only_flash const&) = delete;
    read_only_flash& operator=(read_only_flash const&) = delete;
    bool ok() const { return ok_; }

private:
    bool bound_ = false;
    bool ok_ = false;
};

}  // namespace

TEST(Service, UsersGroupsAndRights) {
    with_own_service([](service&) {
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
            {__LINE__, "qvrootuser", "", rejected},   // empty digest: nobody logs in as uid 0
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
    });
}

// The login line carries the name as the client typed it, escaped: it
// can neither end the line nor drive the operator's terminal.
TEST(Service, TheLoginLineEscapesTheTypedName) {
    with_own_service([](service&) {
        lum::acl::context ctx;
        lum::acl::check_password("Telnet", "192.0.2.8", "ad\x1b[2Jmin\r\nAUTH: x", "x", ctx,
                                 false);
        EXPECT_NE(printed.text().find("AUTH: Login for user ad\\x1b[2Jmin\\x0d\\x0aAUTH: x from "
                                      "Telnet (192.0.2.8) failed.\n"),
                  std::string::npos)
            << printed.text();
    });
}

TEST(Service, ShellNodesCarryTheirLists) {
    with_own_service([](service&) {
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
    });
}

// The daemon applies no stored routes or gateway, so the commands that
// would store them say they cannot, and nothing lands in the store.
TEST(Service, TheNetworkCommandsHaveNoSettingsStore) {
    with_own_service([](service& s) {
        struct row {
            char const* line;
            char const* said;
        } const rows[] = {
            {"defaultgw", "error: Cannot read default gateway.\n"},
            {"defaultgw 10.10.10.77", "error: Cannot read default gateway.\n"},
            {"routeconfig add -net 10.0.0.0 netmask 255.0.0.0 gw 10.10.10.1",
             "This command is not supported.\n"},
            {"routeconfig", "This command is not supported.\n"},
            {"routeconfig del 1", "This command is not supported.\n"},
        };
        for (auto const& r : rows)
            EXPECT_EQ(run_as(201, r.line), r.said) << r.line;
        for (int slot = 0; slot < 5; ++slot) {
            std::string const key = "net-config-route-c-" + std::to_string(slot);
            EXPECT_EQ(s.get_arena().config.get(key.c_str()), nullptr) << key;
        }
        // an address given to ifconfig only lists the interfaces
        std::string const listed = run_as(201, "ifconfig lo 10.9.9.9 255.0.0.0");
        EXPECT_NE(listed.find("lo      "), std::string::npos) << listed;
        EXPECT_EQ(listed.find("10.9.9.9"), std::string::npos) << listed;
    });
}

TEST(Service, MonitorRunsFromConstructionInItsFirstState) {
    with_own_service([](service& s) {
        EXPECT_TRUE(s.monitor_running());
        EXPECT_EQ(s.monitor_state(), service::monitor_states::constructed);
        EXPECT_TRUE(s.board_ok());
    });
}

TEST(Service, ReadTakesTheEarlierStoreAndPurgesTheFormerGuestPassword) {
    with_own_service([](service& s) {
        s.read_config();
        auto& d = s.get_datastore();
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
    });
}

TEST(Service, SelfTestOfTheDefaultProductPasses) {
    with_own_service([](service& s) {
        s.read_config();
        s.post();
        EXPECT_EQ(s.monitor_state(), service::monitor_states::self_test);
        EXPECT_EQ(s.get_datastore().post_result, 1);
        EXPECT_EQ(printed.text().find("POST: "), std::string::npos) << printed.text();
    });
}

TEST(Service, SaveWritesAGenerationAndCommitsTheFlash) {
    with_own_service([](service& s) {
        s.read_config();
        s.get_datastore().host_name = "edge-7";
        int commits = flash_commits();
        ASSERT_TRUE(s.write_config());
        on_flash f({"saved-configuration-version", "dns-conf", "temp-event-config", "uid-200"});
        EXPECT_EQ(f["saved-configuration-version"], "1.5.5.1");
        EXPECT_EQ(f["dns-conf"], "h=edge-7;p=;s=;d=");
        EXPECT_EQ(f["temp-event-config"], "l=40;u=60");
        EXPECT_EQ(f["uid-200"], "");   // the purge is saved
        EXPECT_EQ(flash_commits(), commits + 1);
    });
}

TEST(Service, ExportWritesAFileAStoreCanImport) {
    with_own_service([](service& s) {
        s.read_config();
        s.get_datastore().host_name = "edge-7";
        ASSERT_TRUE(s.write_config());
        ASSERT_TRUE(s.export_config("/tmp/exported.ccd"));
        std::ostringstream out;
        auto other = flash_reader("/tmp/other/zel");
        lum::configs::element dns(other, "dns-conf", "");
        ASSERT_TRUE(other.import_config("/tmp/exported.ccd", out, false)) << out.str();
        EXPECT_STREQ(dns.peek(), "h=edge-7;p=;s=;d=");
    });
}

TEST(Service, StartRunsTheConsoleLoopAndTheMonitorCarriesOutRequests) {
    with_own_service([](service& s) {
        start(s);
        int version = flash_version();
        s.get_datastore().timed_reboot = 9;
        s.request_write_config();
        EXPECT_TRUE(eventually([&] { return flash_version() == version + 1; }));
        EXPECT_EQ(on_flash({"zel-misc-conf"})["zel-misc-conf"], "r=9");
    });
}

TEST(Service, TheConsoleLoopWaitsForAnAbsentTerminal) {
    with_own_service([](service& s) {
        start(s);
        // A session on an input that is no terminal would end at once: the
        // loop says so once and makes none.
        std::string const absent = "INIT: console: no terminal on standard input\n";
        ASSERT_TRUE(printed.wait_for(absent, std::chrono::milliseconds(lum::test::patience_ms)));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(count_of(printed.text(), absent), 1);
        EXPECT_EQ(on_console.text().find("cannot get terminal attributes"), std::string::npos)
            << on_console.text();
    });
}

TEST(Service, AFailedRestartLeavesTheNextRebootRequestWorking) {
    with_own_service([](service& s) {
        start(s);
        auto& d = s.get_datastore();
        lum::platform::clear_recorded();
        for (int attempt = 1; attempt <= 2; ++attempt) {
            {
                lum::os::mutex_guard g(s.request_mutex());
                d.reboot_request = true;
                d.reboot_delay = 0;
            }
            // In a test the recorded restart returns: it did not happen.
            ASSERT_TRUE(eventually([&] { return restarts() == attempt; })) << "attempt " << attempt;
            ASSERT_TRUE(eventually([&] { return !s.reboot_locked_out(); })) << "attempt " << attempt;
            lum::os::mutex_guard g(s.request_mutex());
            EXPECT_FALSE(d.reboot_request) << "attempt " << attempt;
        }
        // Carried out once per request, not again by itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(restarts(), 2);
        std::string const text = printed.text();
        EXPECT_EQ(count_of(text, "MONITOR: preparing to reboot, shutdown for 0 seconds\n"), 2)
            << text;
        EXPECT_EQ(count_of(text, "MONITOR: reboot failed\n"), 2) << text;
    });
}

TEST(Service, ImportIsSavedAndNothingOverwritesItBeforeTheRestart) {
    with_own_service([](service& s) {
        start(s);
        import_file("/tmp/import.ccd");
        // Saves on another thread while the import runs: none may land
        // between its loads and its own save, nor write the old values
        // over it after.
        std::atomic<bool> importing{true};
        std::thread saver([&] {
            while (importing)
                s.write_config();
        });
        bool imported = s.import_config("/tmp/import.ccd");
        importing = false;
        saver.join();
        ASSERT_TRUE(imported);
        EXPECT_TRUE(s.get_datastore().restart_needed);

        on_flash f({"dns-conf", "zel-misc-conf"});
        EXPECT_EQ(f["dns-conf"], "h=imported;p=;s=;d=");
        EXPECT_EQ(f["zel-misc-conf"], "r=3");
        int version = f.reader.version();
        EXPECT_FALSE(s.write_config());
        s.request_write_config();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(flash_version(), version);
        EXPECT_EQ(on_flash({"dns-conf"})["dns-conf"], "h=imported;p=;s=;d=");
    });
}

// An import whose save fails answers false and leaves everything open: no
// seal, no restart waited for, the store as it was (a later save writes
// nothing of the file), and the import can be tried again.
TEST(Service, AnImportThatCannotBeSavedFailsAndCanBeRetried) {
    with_own_service([](service& s) {
        start(s);
        s.get_datastore().host_name = "before";
        ASSERT_TRUE(s.write_config());
        import_file("/tmp/import.ccd", "0123456789abcdef0123456789abcdef");
        int const version = flash_version();
        auto& store = s.get_arena().config;
        std::string const guest_before = store.get("uid-200")->peek();
        {
            read_only_flash read_only;
            ASSERT_TRUE(read_only.ok());
            EXPECT_FALSE(s.import_config("/tmp/import.ccd"));
        }
        EXPECT_FALSE(s.get_datastore().restart_needed);
        EXPECT_FALSE(store.sealed());
        EXPECT_EQ(flash_version(), version);
        EXPECT_EQ(store.get("uid-200")->peek(), guest_before);
        EXPECT_EQ(store.get("zel-misc-conf")->peek(), on_flash({"zel-misc-conf"})["zel-misc-conf"]);

        // Saves go on, with nothing of the file in them.
        ASSERT_TRUE(s.write_config());
        on_flash after({"dns-conf", "uid-200"});
        EXPECT_EQ(after["dns-conf"], "h=before;p=;s=;d=");
        EXPECT_EQ(after["uid-200"], guest_before);

        // Tried again on a flash that takes it.
        EXPECT_TRUE(s.import_config("/tmp/import.ccd"));
        EXPECT_TRUE(s.get_datastore().restart_needed);
        EXPECT_TRUE(store.sealed());
        on_flash imported({"dns-conf", "uid-200"});
        EXPECT_EQ(imported["dns-conf"], "h=imported;p=;s=;d=");
        EXPECT_EQ(imported["uid-200"], "0123456789abcdef0123456789abcdef");
    });
}

TEST(Service, ATimedPowerDownEndsTheMonitorUnlessCancelled) {
    with_own_service([](service& s) {
        start(s);
        // Cancelled after its first period: ordinary cycles again.
        s.emulate_power_chip(30);
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        s.cancel_emulate_power_chip();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(printed.text().find("::monitor: finished."), std::string::npos);

        // Ten seconds: four periods of three (each 60 ms here), then the end.
        s.emulate_power_chip(10);
        EXPECT_FALSE(eventually(
            [] { return printed.text().find("::monitor: finished.") != std::string::npos; }, 150));
        EXPECT_TRUE(eventually(
            [] {
                return printed.text().find("qv::brevo::monitor: finished.\n") != std::string::npos;
            }));
    });
}
