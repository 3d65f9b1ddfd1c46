#include "qv/zel/service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iostream>

#include "lum/callbacks/callbacks.h"
#include "lum/command/console.h"
#include "lum/command/memory.h"
#include "lum/command/system.h"
#include "lum/os/delay.h"
#include "lum/platform/driver_files.h"
#include "lum/platform/platform.h"
#include "qv/zel/board_support_factory.h"
#include "qv/zel/dnp3/dsl_notifier.h"
#include "qv/zel/dsl/manager.h"
#include "qv/zel/gpio/daemon_outlets.h"
#include "qv/zel/gpio/service.h"
#include "qv/zel/log.h"
#include "qv/zel/power_control.h"
#include "qv/zel/ipsec/manager.h"
#include "qv/zel/pptp_l2tp/manager.h"
#include "qv/zel/vpn/manager.h"
#include "qv/zel/printable.h"
#include "qv/zel/processes.h"
#include "qv/zel/SNMP.h"
#include "qv/zel/snmp/service.h"
#include "qv/zel/reboot_handler.h"
#include "qv/zel/temperature.h"
#include "qv/zel/version.h"
#include "qv/zel/watchdog.h"

namespace qv::zel {

lum::acl::acl default_acl;
lum::acl::acl admin_only_acl;
lum::acl::acl root_only_acl;

#ifndef LUM_FORMER_GUEST_DIGEST
#define LUM_FORMER_GUEST_DIGEST "b5e3017f9c2a64d8e0f5b3a1c79d2e46"
#endif
char const* const former_guest_digest = LUM_FORMER_GUEST_DIGEST;

namespace {

constexpr char const* realm = "QV-Kestra";
constexpr unsigned guest_uid = 200;
constexpr unsigned long jffs2_magic = 0x72b6;
constexpr unsigned module_dsl = 9;
constexpr int vpn_ssl = 1;         // bits of the VPN mask
constexpr int vpn_ipsec = 2;        // bits of the VPN mask
constexpr int vpn_pptp_l2tp = 4;
// Board variants with digital I/O, and their points.
constexpr std::uint32_t variant_dio = 2;
constexpr std::uint32_t variant_dio_serial = 3;
constexpr int dio_inputs = 2;
constexpr int dio_outputs = 2;
// The store's values while an import is tried (root's folder: the file
// holds password digests).
constexpr char const* import_undo_path = "/var/run/monitor-import.undo";

service::timing timing_now;

// The telnet server's listener and sessions.
constexpr char const* telnet_name = "qvzel";
constexpr int telnet_backlog = 5;            // connections waiting for accept
constexpr int telnet_priority = 115;         // of each session thread
constexpr int telnet_session_stack = 16384;  // bytes
constexpr int telnet_buffer_size = 1024;     // bytes read at a time
constexpr int telnet_idle_limit = 1800;      // seconds without input
// The serial console's session.
constexpr int console_fd = 0;                // the terminal on standard input
constexpr int console_priority = 110;
constexpr int console_stack = 4096;          // bytes
constexpr int console_buffer_size = 512;     // bytes read at a time
constexpr int console_idle_limit = 1800;     // seconds without input
constexpr int console_spare = 1;                // kept by the console, not read yet
constexpr bool login_required = true;        // both ask for a login
// The "/net" commands: netstat and route are offered.
constexpr bool with_netstat = true;
constexpr bool with_route = true;
// The SNMP agent's thread.
constexpr int snmp_agent_priority = 100;
// The monitor thread.
constexpr int monitor_priority = 100;
constexpr int monitor_stack = 4096;          // bytes
constexpr unsigned monitor_flags = 0;

// The service the SNMP agent's hook reaches, from start-up on.
std::atomic<service*> me{nullptr};

void (*snmp_vars_maker)(arena&) = nullptr;

// The agent's hook: on its thread, before it reads snmpd.conf.
void local_mib_vars() {
    if (service* s = me.load())
        s->create_snmp_vars();
}

bool exists(char const* path) {
    struct stat st;
    return ::stat(path, &st) == 0;
}

}  // namespace

void service::set_timing(timing const& t) {
    timing_now = t;
    set_reboot_pause(t.reboot_pause_us);
    watchdog::set_reboot_wait(t.watchdog_reboot_wait_us);
    watchdog::set_check_interval(t.feed_interval_us);
}

service::timing const& service::current_timing() { return timing_now; }

service::service(std::string const& web_root)
    : arena_(*this),
      telnet_(telnet_name, arena_.branding.get_product_full_name(), arena_.shell, telnet_backlog,
              telnet_priority, telnet_session_stack, telnet_buffer_size, telnet_idle_limit,
              login_required),
      network_commands_(with_netstat, with_route, arena_.config),
      web_(arena_.view, web_root.c_str()),
      maintenance_commands_(arena_.view),
      auth_notice_(lum::callbacks::make(static_cast<lum::acl::notification_callback*>(nullptr),
                                        *this, &service::auth_notify)),
      datastore_(arena_.config),
      web_root_(web_root) {
    auto& factory = arena_.factory;
    if (!factory.ReadConfig())
        std::cout << "ERROR: failed to read hardware config." << std::endl;
    if (!get_modem_interface())
        std::cout << "Unable to select board" << std::endl;
    arena_.unit->Init();

    if (board_ok_ && factory.module_id != 0) {
        if (factory.module_id == module_dsl) {
            arena_.dsl = std::make_unique<dsl::manager>(arena_.view);
            arena_.dsl->set_notifier(std::make_unique<dnp3::dsl_notifier>(arena_.view));
        } else {
            std::cout << "ERROR: failed to find module, can recognise DSL module(s)" << std::endl;
        }
    }
    check_available_vpns();
    if (datastore_.vpn_mask & vpn_ssl)
        arena_.ssl_vpn = std::make_unique<vpn::manager>(arena_.view);
    if (datastore_.vpn_mask & vpn_ipsec)
        arena_.ipsec = std::make_unique<ipsec::Manager>(arena_.view);
    if (datastore_.vpn_mask & vpn_pptp_l2tp)
        arena_.pptp_l2tp = std::make_unique<pptp_l2tp::manager>(arena_.view);
    if (factory.flags & FactoryConfig::flag_power_controller)
        arena_.power = std::make_unique<power::control>(arena_.view);
    if (factory.variant == variant_dio || factory.variant == variant_dio_serial) {
        arena_.gpio = std::make_unique<gpio::service>(
            arena_.config, std::make_unique<gpio::daemon_outlets>(arena_.view));
        arena_.gpio->init(dio_inputs, dio_outputs);
    }

    initialise_users_and_groups();

    lum::acl::context root;
    lum::acl::initialise_context(0, root);
    arena_.shell.set_auth_context(root);
    lum::acl::attach_external_database(&arena_.radius);
    lum::acl::attach_notification_callback(&auth_notice_);

    setup_shell();

    arena_.serial.initialise();
    // The wired WAN port is eth1 (the device the WAN port's driver serves).
    if (factory.flags & FactoryConfig::flag_wan_port)
        arena_.interface_registry.register_interface(interface::WAN_PORT, "WAN", "eth1",
                                                     interface::interface_class::wan, true);
    // Every interface and service access is registered now: the
    // router's interface set-up, then the firewall's.
    arena_.router.setup_interfaces();
    arena_.firewall.setup_interfaces();

    struct statfs fs;
    if (::statfs("/home/logs", &fs) == 0)
        datastore_.nv_log_size_kb = static_cast<unsigned long>(fs.f_type) == jffs2_magic ? 150
                                                                                        : 2048;

    monitor_thread_.insert("mon ", *this, &service::monitor, monitor_priority, monitor_stack,
                           monitor_flags);
    monitor_watch_.enable();
    // Up to about a second for the thread to run; looked at often, so
    // that a start-up is not held up for longer than the thread needs.
    for (int i = 0; i < 1000 && !monitor_running_; ++i)
        lum::os::delay(1000);
}

service::~service() {
    // the RADIUS database goes with the arena: no login may reach it then
    lum::acl::attach_external_database(nullptr);
    monitor_thread_.erase();
    if (arena_.unit)
        arena_.unit->Close();
}

bool service::get_modem_interface() {
    bool recognised = false;
    arena_.unit = BoardSupportFactory::ConstructBoardSupport(arena_.factory, recognised);
    board_ok_ = recognised && arena_.unit;
    return board_ok_;
}

void service::check_available_vpns() {
    int mask = 0;
    if (exists("/bin/openvpn"))
        mask |= vpn_ssl;
    if (exists("/bin/ipsec"))
        mask |= vpn_ipsec;
    if (exists("/bin/pptp"))
        mask |= vpn_pptp_l2tp;
    datastore_.vpn_mask = mask;
}

void service::initialise_users_and_groups() {
    std::string const home = arena_.branding.get_shell_base_path();
    lum::acl::initialise_passwords(realm);
    lum::acl::initialise_config_agent(&arena_.config);

    // uid 0 has an empty fixed digest, which matches no password: nobody
    // logs in as it.  Group 202 is only named in rights, never created.
    lum::acl::create_user(0, "qvrootuser", "", "Superuser", home, false);
    lum::acl::create_user(guest_uid, "guest", "", "Guest", home, true);
    lum::acl::create_user(201, "admin", arena_.branding.get_admin_passwd(), "Admin", home, true);
    lum::acl::create_group(0, "root");
    lum::acl::add_user_to_group(0, 0);
    lum::acl::create_group(200, "guest");
    lum::acl::add_user_to_group(200, 200);
    lum::acl::create_group(201, "admin");
    lum::acl::add_user_to_group(201, 201);
    lum::acl::set_password_permissions(201, true, {202});
    lum::acl::set_password_permissions(200, false, {202, 201});

    using lum::acl::tag_group;
    for (auto [gid, rights] : {std::pair{0u, 7}, {200u, 5}, {201u, 7}, {202u, 7}})
        default_acl.create_entry(tag_group, gid, rights);
    for (unsigned gid : {0u, 201u, 202u})
        admin_only_acl.create_entry(tag_group, gid, 7);
    root_only_acl.create_entry(tag_group, 0u, 7);
}

void service::setup_shell() {
    auto& sh = arena_.shell;
    char const* base = arena_.branding.get_shell_base_path();
    if (!sh.mknode(base, true))
        std::cout << "qv::brevo: cmd error: shell mknode " << base << " failed." << std::endl;
    sh.environ_set("PS1", "[\\u@\\h \\W] $ ");
    sh.environ_set("PATH", ".:/bin:/net:/debug");

    arena_.config_commands.set_command_acls(&admin_only_acl);
    sh.set_node_acl("/config", &admin_only_acl);

    if (sh.mknode("/debug", true)) {
        sh.set_node_acl("/debug", &root_only_acl);
        lum::command::insert_memory_cmds(sh, "/debug");
        lum::command::insert_cexit(sh, "/debug", static_cast<int>(::getpid()));
        lum::command::insert_dir(sh, "/debug");
    } else {
        std::cout << "qv::brevo: cmd error: shell mknode /debug failed." << std::endl;
    }
    lum::command::insert_reboot(sh, base, &service::reboot_unit);
    sh.set_item_acl((std::string(base) + "/reboot").c_str(), &admin_only_acl);
    lum::command::insert_passwd(sh, "/bin");
    network_commands_.register_commands(sh, "/net", &default_acl, &default_acl);
    maintenance_commands_.register_commands(sh, base, "/debug", &default_acl, &default_acl);
    arena_.snmp_config.register_commands(sh, "/snmp", &default_acl, &default_acl);
    arena_.snmp_config.register_reconfig_handler(SNMP::qv_zel_snmpd_reconfig);
    // The web's "commit" saves as the daemon saves.
    arena_.snmp_config.set_save_routine([this] { return write_config(); });
}

void service::set_snmp_vars_maker(void (*maker)(arena&)) { snmp_vars_maker = maker; }

void service::create_snmp_vars() {
    try {
        if (snmp_vars_maker)
            snmp_vars_maker(arena_.view);
        else
            snmp_vars_ = std::make_unique<snmp::service>(arena_.view);
    } catch (...) {
        std::cout << "INIT: snmp failed to start" << std::endl;
    }
}

void service::reboot_unit() { reboot_handler(); }

void service::auth_notify(lum::acl::auth_responses answer, std::string& origin,
                          std::string& detail, std::string& user) {
    if (answer == lum::acl::busy)
        return;
    // The name is whatever the client typed.  One insertion, so that the
    // line stays whole among other threads' lines.
    std::string line = "AUTH: Login for user " + printable(user) + " from " + printable(origin);
    if (!detail.empty())
        line += " (" + printable(detail) + ")";
    line += answer == lum::acl::accepted ? " successful.\n" : " failed.\n";
    std::cout << line << std::flush;
}

// ---------------------------------------------------------------- reading

void service::read_config() {
    auto& store = arena_.config;
    store.read(std::cout, false);
    update_managers();
    // Records made by the first pass take their stored values now.
    store.read(std::cout, false);
    purge_guest_password();
    update_lists();
    non_volatile_log_setup();
    timed_reboot_setup(false);
}

void service::purge_guest_password() {
    if (*datastore_.saved_configuration_version() != '\0')
        return;
    std::string digest;
    if (lum::acl::get_password(guest_uid, digest) && digest == former_guest_digest) {
        lum::acl::invalidate_password(guest_uid, nullptr);
        std::cout << "INIT: purging user guest's password" << std::endl;
    }
}

// ---------------------------------------------------------------- self test

void service::post() {
    monitor_state_ = monitor_states::self_test;
    auto& factory = arena_.factory;
    bool failed = !board_ok_;
    watchdog::initialise();

    if (factory.flags & FactoryConfig::flag_temperature_sensor) {
        lum::platform::load_module("i2c-ks8695", "");
        lum::platform::load_module("lm73", "");
        for (int address : temp_sens_addresses) {
            if (lum::platform::driver_files::exists(temperature_input(address).c_str())) {
                temperature_sensor_address_ = address;
                datastore_.temperature_sensor_present = true;
            }
        }
    }
    if (factory.flags & FactoryConfig::flag_power_controller) {
        lum::platform::load_module("i2c-ks8695", "");
        lum::platform::load_module("powercon", "");
    }
    bool module_failed = false;
    if (arena_.dsl && !arena_.dsl->post()) {
        std::cout << "POST: DSL initialisation failed." << std::endl;
        module_failed = true;
    }
    lum::platform::load_module("ppp_async", "");

    if (!arena_.dsl && factory.module_id != 0) {
        std::cout << "POST: unknown module specification." << std::endl;
        failed = true;
    } else if (module_failed) {
        std::cout << "POST: module initialisation failed." << std::endl;
        failed = true;
    }
    arena_.interface_registry.set_active(interface::CELLULAR, false);
    watchdog::toggle();
    if (!arena_.serial.post()) {
        std::cout << "POST: serial port initialisation failed." << std::endl;
        failed = true;
    }
    datastore_.post_result = failed ? 0 : 1;
}

// ---------------------------------------------------------------- start

void service::start(std::ostream& console) {
    watchdog::toggle();
    hostname_handler();
    start_managers();
    watchdog::toggle();
    monitor_state_ = monitor_states::running;
    telnet_.start(lum::tcpip::address(), 500000);
    start_snmp();
    try {
        web_.start();
    } catch (lum::web::error const& e) {
        std::cout << "INIT: web failed to start: " << e.where()
                  << (e.reason().empty() ? "" : ": ") << e.reason() << std::endl;
    }
    launcher_2_.start("echo 1 > /proc/sys/vm/drop_caches");

    watchdog::start_thread_watch();
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    console_loop(console);
}

void service::start_snmp() {
    // setup_snmpd_paths always answers 0: the agent is enabled when the
    // table wrote snmpd.conf, and otherwise starts on the fallback file.
    bool const paths = SNMP::setup_snmpd_paths() == 0;
    bool built = false;
    {
        lum::os::mutex_guard g(arena_.snmp_config.mutex());
        built = arena_.snmp_config.build(false);
    }
    me = this;
    char const* name = arena_.branding.get_product_full_name();
    std::string const description =
        std::string(name) + " (Release " + release + " " + release_date + ")";
    set_init_local_vars_handler(local_mib_vars);
    if (SNMP::setup_qv_zel_snmpd(paths && built ? 1 : 0, snmp_agent_priority,
                                 description.c_str(), name) == 0)
        throw "snmpd setup failure";
}

namespace {

bool standard_output_is(unsigned major_number, unsigned minor_number) {
    struct stat st;
    return ::fstat(1, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == major_number &&
           minor(st.st_rdev) == minor_number;
}

// A session needs a terminal on standard input that is still there.
bool console_terminal() {
    if (!::isatty(0))
        return false;
    pollfd p{0, 0, 0};
    return ::poll(&p, 1, 0) == 0 || !(p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

}  // namespace

void service::console_loop(std::ostream& console) {
    using steady = std::chrono::steady_clock;
    constexpr unsigned long longest_retry_us = 30000000;
    unsigned long retry = timing_now.console_retry_us;
    bool reported = false;
    last_feed_ = steady::now();
    for (;;) {
        if (standard_output_is(1, 3)) {
            // No console: only the watchdog is fed.
            for (;;) {
                watchdog::toggle();
                lum::os::delay(timing_now.console_wait_us);
            }
        }
        // Without a terminal (input at its end, a terminal gone) a session
        // would end at once, and the next one too: wait, longer each time,
        // instead of spinning.
        if (!console_terminal()) {
            if (!reported)
                std::cout << "INIT: console: no terminal on standard input" << std::endl;
            reported = true;
            wait_fed(retry);
            retry = std::min(retry * 2, longest_retry_us);
            continue;
        }
        reported = false;
        auto const began = steady::now();
        {
            lum::command::console session("console", arena_.branding.get_product_full_name(),
                                          console_fd, console, arena_.shell, console_priority,
                                          console_stack, console_buffer_size,
                                          console_idle_limit, console_spare, login_required);
            if (standard_output_is(5, 1)) {
                int fd = ::open("/dev/console", O_WRONLY | O_CLOEXEC);
                if (fd >= 0) {
                    ::dup2(fd, 1);
                    ::dup2(fd, 2);
                    ::close(fd);
                }
            }
            constexpr unsigned long us_per_second = 1000000;
            unsigned long const wait_s =
                std::max(1ul, timing_now.console_wait_us / us_per_second);
            while (!session.is_closed()) {
                feed_when_due();
                session.close_wait(wait_s);
            }
        }
        // Faster than anyone logs in and out: the terminal is of no use.
        if (steady::now() - began < std::chrono::milliseconds(100)) {
            wait_fed(retry);
            retry = std::min(retry * 2, longest_retry_us);
        } else {
            retry = timing_now.console_retry_us;
        }
    }
}

void service::feed_when_due() {
    auto const now = std::chrono::steady_clock::now();
    if (now - last_feed_ >= std::chrono::microseconds(timing_now.feed_interval_us)) {
        watchdog::toggle();
        last_feed_ = now;
    }
}

void service::wait_fed(unsigned long microseconds) {
    using namespace std::chrono;
    auto const until = steady_clock::now() + duration_cast<steady_clock::duration>(
                                                 std::chrono::microseconds(microseconds));
    for (;;) {
        feed_when_due();
        auto const now = steady_clock::now();
        if (now >= until)
            return;
        auto const next_feed =
            last_feed_ + duration_cast<steady_clock::duration>(
                             std::chrono::microseconds(timing_now.feed_interval_us));
        auto const step = std::min(until, next_feed) - now;
        lum::os::delay(static_cast<unsigned long>(
            std::max<long long>(1, duration_cast<std::chrono::microseconds>(step).count())));
    }
}

// ---------------------------------------------------------------- saving

bool service::write_config() {
    if (log::enabled(log::SYS))
        log::writer << "SYS: writing config" << std::endl;
    lum::os::mutex_guard g(config_mutex_);
    if (arena_.config.sealed()) {
        std::cout << "SYS: configuration replaced: nothing is saved before a restart"
                  << std::endl;
        return false;
    }
    finalise_managers();
    non_volatile_log_setup();
    bool const written = arena_.config.write(std::cout, false, false);
    launcher_1_.start("/bin/flatfsd -s");
    hostname_handler();
    timed_reboot_setup(false);
    arena_.interface_registry.dns_event();
    return written;
}

bool service::import_config(char const* path) {
    if (log::enabled(log::SYS))
        log::writer << "SYS: import config" << std::endl;
    // One save at a time: a save on another thread must not write a
    // generation half of the imported values and half of the old.
    lum::os::mutex_guard g(config_mutex_);
    auto& store = arena_.config;
    if (store.sealed()) {
        std::cout << "SYS: configuration replaced: nothing is imported before a restart"
                  << std::endl;
        return false;
    }
    // What the store holds now, to go back to when the import cannot be
    // saved: a later save must not write a configuration half imported.
    if (!store.export_config(import_undo_path, true, std::cout, false, false)) {
        std::cout << "SYS: import config: the current configuration cannot be kept aside; "
                     "nothing imported"
                  << std::endl;
        ::unlink(import_undo_path);
        return false;
    }
    bool saved = false;
    if (store.import_config(path, std::cout, false)) {
        import_lists();
        store.import_config(path, std::cout, false);
        purge_guest_password();
        saved = store.write(std::cout, false, false);
        launcher_1_.start("/bin/flatfsd -s");
        // The flash still holds the configuration from before: so does the
        // store again, nothing waits for a restart, and saves stay
        // possible, so that the import can be tried again.
        if (!saved)
            store.import_config(import_undo_path, std::cout, false);
    }
    ::unlink(import_undo_path);
    if (!saved)
        return false;
    datastore_.restart_needed = true;
    // The managers still hold the configuration from before: a save now
    // would write it over the imported one.
    store.seal();
    return true;
}

bool service::export_config(char const* path) {
    return arena_.config.export_config(path, true, std::cout, false, false);
}

void service::reset_config() {
    {
        lum::os::mutex_guard g(config_mutex_);
        // Sealed first: from here on no save, import or store command
        // writes the configuration still in memory back.
        arena_.config.seal();
        datastore_.restart_needed = true;
    }
    launcher_1_.start("flatfsd -w");
    lum::os::delay(2 * timing_now.second_us);
}

}  // namespace qv::zel
