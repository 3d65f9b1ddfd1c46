// The root object of the daemon: `main` makes one and it lives until the
// process ends.  It is the managers' root services (qv/zel/root_services.h).
// Its constructor builds the arena, chooses the unit, makes
// the optional managers the hardware calls for, the users and groups and
// the shell's commands, and starts the monitor thread "mon ".
//
// Life: read_config (two passes), post (self test), start (managers, then
// the console loop for ever).  write_config, import_config, export_config
// and reset_config may be called from any thread.  Other threads reach the
// monitor only through the request flags.
#pragma once

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <ostream>
#include <string>

#include "lum/acl/users.h"
#include "lum/os/mutex.h"
#include "lum/os/thread.h"
#include "lum/tcpip/config.h"
#include "lum/tcpip/telnet_server.h"
#include "qv/zel/arena_owner.h"
#include "qv/zel/craft.h"
#include "qv/zel/datastore.h"
#include "qv/zel/process.h"
#include "qv/zel/root_services.h"
#include "qv/zel/service_controls.h"
#include "qv/zel/watchdog.h"
#include "qv/zel/web/service.h"

namespace lum::command { class console; }

namespace qv::zel {
namespace snmp {
class service;
}

// The shell's three process-wide access lists (entries added by the
// service's constructor).
extern lum::acl::acl default_acl;
extern lum::acl::acl admin_only_acl;
extern lum::acl::acl root_only_acl;

class service final : public root_services {
public:
    // Pauses of the monitor thread and the console loop, in microseconds
    // (tests shorten them; set before the service is made).
    struct timing {
        unsigned long second_us = 1000000;         // one second of the monitor's pauses
        unsigned long cycle_wait_us = 2000000;     // the wait that ends a running cycle
        unsigned long console_retry_us = 1000000;  // first pause after a session that
                                                   // ended at once; doubles up to 30 s
        unsigned long reboot_pause_us = 10000000;  // between the flash write-back and
                                                   // the restart
        unsigned long watchdog_reboot_wait_us = 1000000;  // a dead watch's message to
                                                          // its restart
        unsigned long feed_interval_us = 25000000;  // the console loop's feeds, at least
                                                    // this far apart
        unsigned long console_wait_us = 30000000;   // one wait of the console loop
        unsigned long answer_wait_us = 15000000;    // for a y/N answer in the shell
        // Test hook: the monitor loop ends after this many cycles (0: never).
        unsigned long monitor_cycles = 0;
    };
    static void set_timing(timing const& t);
    static timing const& current_timing();

    // What the monitor thread does, by the service's life.
    enum class monitor_states {
        constructed,   // waits for the self test
        self_test,     // blinks the self-test pattern
        running,       // supervises: LEDs, requests, periodic checks
    };

    explicit service(std::string const& web_root);
    ~service();
    service(service const&) = delete;
    service& operator=(service const&) = delete;

    void read_config();
    void post();
    // Starts the managers and runs the console loop; does not return.
    void start(std::ostream& console);

    // Saves under the configuration mutex; false when nothing was saved.
    bool write_config() override;
    // Loads the file into the store and saves it; false when it could not
    // be loaded or saved.  A saved import takes effect after a restart,
    // and until then nothing is saved (the managers would write their
    // configuration from before over it).  After a failed save nothing
    // waits for a restart and saves stay possible.
    bool import_config(char const* path) override;
    bool export_config(char const* path) override;
    // Wipes the stored configuration.  Until the unit restarts nothing is
    // saved again (the running configuration would bring the wiped one back).
    void reset_config() override;

    void request_write_config() override;
    void request_interface_config_set() override;
    void request_firewall_reload() override;
    void emulate_power_chip(int seconds) override;
    void cancel_emulate_power_chip() override;

    // Housekeeping that managers and pages call.
    // A device joins (add) or leaves the LAN bridge; true when the list
    // changed.  The monitor applies it.
    bool bridge_to_lan(std::string const& device, bool add) override;
    std::list<std::string> lan_bridge_members();
    // Applies a changed member list: the LAN's device becomes the bridge
    // "br0" of eth0 and the members, or eth0 again without members (the
    // monitor thread, with its periodic checks).
    void setup_lan_bridge();
    // Locks reboots out (true) or releases them; true when done.
    bool lockout_reboots(bool lock);
    // The LAN's state (vpn false) or the VPN tunnels' (true) for status
    // texts; with line ends when lines is true.
    void iface_status_as_string(std::string& text, bool vpn, bool lines) override;
    void dsl_status_as_string(std::string& text) override;
    void shutdown_dsl_module() override;
    void start_dsl_module() override;
    // Passes a control to the tunnels of that name.
    void vpn_control(service_controls control, char const* name);
    // One reading of the temperature sensor with its consequences.
    void read_temperature();
    // The periodic status lines; true when it wrote them.
    bool status_logging(unsigned long last);

    arena& get_arena() { return arena_.view; }
    web::service& get_web() { return web_; }
    datastore& get_datastore() override { return datastore_; }
    // Guards the request flags, the datastore's reboot request and the
    // reboot lock-out.
    lum::os::mutex& request_mutex() override { return request_mutex_; }
    bool board_ok() const { return board_ok_; }
    // The application's MIB objects, made on the SNMP agent's thread by
    // its hook as the agent starts; a failure is printed and the agent
    // goes on with the standard objects.
    void create_snmp_vars();
    // Tests: what create_snmp_vars makes in place of the application MIB.
    static void set_snmp_vars_maker(void (*maker)(arena&));
    monitor_states monitor_state() const { return monitor_state_; }
    bool monitor_running() const { return monitor_running_; }
    bool reboot_locked_out();

private:
    bool get_modem_interface();
    void check_available_vpns();
    void initialise_users_and_groups();
    void setup_shell();
    // The reboot command's restart: flash write-back, pause, restart.
    static void reboot_unit();

    // The managers' life-cycle calls, in their orders (managers.cpp).
    void update_managers();
    void update_lists();
    void import_lists();
    void start_managers();
    void periodic_checks();
    void cycle_checks();
    void pass_interface_event(interface::data& entry, unsigned long bits);
    void managers_status_logging(std::ostream& out);
    void finalise_managers();

    void purge_guest_password();
    void non_volatile_log_setup();
    void timed_reboot_setup(bool locked);
    void hostname_handler();
    void print_lan_address();
    void auth_notify(lum::acl::auth_responses answer, std::string& origin,
                     std::string& detail, std::string& user);
    void console_loop(std::ostream& console);
    // Start step 5: snmpd.conf and the agent thread; throws when the
    // agent cannot start.
    void start_snmp();
    // The console loop's feeds: one when the interval has passed; waiting
    // as long, fed meanwhile.
    void feed_when_due();
    void wait_fed(unsigned long microseconds);

    // The monitor thread and its steps (monitor.cpp).
    void monitor();
    bool power_down_countdown();
    void high_priority_checks();
    void interface_events();
    void alarm_handlers();
    void reset_switch_read();
    void status_led();
    // Carries out a reboot request; false when the unit did not restart.
    bool carry_out_reboot(unsigned long delay);

    bool board_ok_ = false;
    arena_owner arena_;
    process launcher_1_;   // flash commits and the configuration wipe
    lum::tcpip::telnet_server telnet_;
    // "/net": with no network settings store, only the reading side works,
    // so nothing looks saved that the daemon never applies
    lum::tcpip::config network_commands_;
    web::service web_;   // the web interface, on the -w web root
    craft::service maintenance_commands_;
    // The application's SNMP objects, made on the agent thread.
    std::unique_ptr<snmp::service> snmp_vars_;
    bool write_request_ = false;
    bool reboot_lockout_ = false;
    bool firewall_reload_request_ = false;
    using auth_notice = lum::callbacks::member_translator_4<
        lum::acl::auth_responses, std::string&, std::string&, std::string&, service,
        void (service::*)(lum::acl::auth_responses, std::string&, std::string&, std::string&)>;
    auth_notice auth_notice_;
    bool interface_config_request_ = false;
    std::list<std::string> lan_bridge_;   // device names, in order; the request mutex
    bool lan_bridge_changed_ = false;
    process launcher_2_;   // module loads, the LAN bridge and the cache drop
    int temperature_sensor_address_ = 0;
    int last_logged_temperature_ = -99999;
    datastore datastore_;
    // Written by one thread, read by another.
    std::atomic<monitor_states> monitor_state_{monitor_states::constructed};
    std::atomic<int> power_down_countdown_{0};   // seconds
    std::atomic<bool> monitor_running_{false};
    lum::os::thread<service> monitor_thread_;
    watchdog::thread_watch monitor_watch_{"MON", monitor_thread_};
    lum::os::mutex config_mutex_;
    lum::os::mutex request_mutex_;
    bool reset_switch_state_ = false;
    std::string web_root_;
    // The monitor's periodic steps (monitor thread only).
    unsigned long last_status_log_ = 0;   // uptime of the last status lines
    int temperature_count_ = 0;           // periodic checks since the last reading
    // The console loop's last feed (main thread only).
    std::chrono::steady_clock::time_point last_feed_{};
};

}  // namespace qv::zel
