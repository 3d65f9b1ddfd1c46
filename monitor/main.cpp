// monitor: the router's management daemon.
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "lum/os/delay.h"
#include "lum/platform/platform.h"
#include "qv/zel/branding.h"
#include "qv/zel/log.h"
#include "qv/zel/processes.h"
#include "qv/zel/service.h"
#include "qv/zel/startup.h"
#include "qv/zel/syslogger.h"

namespace {

// Dial-up processes a previous run may have left.
void stop_stale_processes() {
    for (char const* name : {"/bin/pppd", "/bin/option-ppp-emul"}) {
        if (qv::zel::check_process(name)) {
            qv::zel::kill_process(name, true, nullptr, false);
            lum::os::delay(5000000);
        }
    }
}

#ifndef LUM_DEVICE_BUILD
// The simulated device's tests may shorten the pause before a restart and
// the watchdog's feeds, and stop the monitor loop after some cycles (as a
// hung monitor would), through the environment.
constexpr unsigned long us_per_ms = 1000;
constexpr unsigned long shortest_console_wait_us = 1000000;   // the console's waits are whole seconds

unsigned long setting_ms(char const* name, unsigned long otherwise_us) {
    char const* ms = std::getenv(name);
    return ms ? std::strtoul(ms, nullptr, 10) * us_per_ms : otherwise_us;
}

void simulated_device_settings() {
    auto t = qv::zel::service::current_timing();
    t.reboot_pause_us = setting_ms("LUM_SIM_REBOOT_PAUSE_MS", t.reboot_pause_us);
    t.feed_interval_us = setting_ms("LUM_SIM_WATCHDOG_FEED_MS", t.feed_interval_us);
    t.console_wait_us =
        std::min(t.console_wait_us, std::max(t.feed_interval_us, shortest_console_wait_us));
    if (char const* cycles = std::getenv("LUM_SIM_STOP_MONITOR_AFTER"))
        t.monitor_cycles = std::strtoul(cycles, nullptr, 10);
    qv::zel::service::set_timing(t);
}

// ... and choose the non-volatile log's sources (NET is never on in the
// product), before the settings are read.
void simulated_device_settings(qv::zel::service& root) {
    if (char const* mask = std::getenv("LUM_SIM_NV_LOG_MASK"))
        root.get_datastore().nv_log_mask = std::strtoul(mask, nullptr, 0);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction children {};
    children.sa_handler = SIG_DFL;
    children.sa_flags = SA_NOCLDWAIT;
    sigaction(SIGCHLD, &children, nullptr);
    openlog("monitor", LOG_NDELAY, LOG_USER);
    qv::zel::log::init();

    // Everything printed goes to syslog as well; the console stream
    // reaches the terminal alone.  The route ends before the logger does.
    qv::zel::syslogger logger;
    qv::zel::output_route route(std::cout, logger);
    std::ostream console(route.console());

    signal(SIGPIPE, SIG_IGN);
    qv::zel::print_banner(std::cout, qv::zel::branding::read_flash_product_full_name());
    lum::os::uptime_init();

    std::string web_root;
    if (!qv::zel::parse_web_root(argc, argv, web_root, std::cout))
        return 1;
    // A restart ends this process with the restart status; the device
    // (or sim/device --boot) starts it again.
    lum::platform::set_restart_exits(true);
#ifndef LUM_DEVICE_BUILD
    simulated_device_settings();
#endif
    stop_stale_processes();

    try {
        auto root = std::make_unique<qv::zel::service>(web_root);
#ifndef LUM_DEVICE_BUILD
        simulated_device_settings(*root);
#endif
        root->read_config();
        root->post();
        root->start(console);
        std::cout << "qv::brevo: end: main if finishing" << std::endl;
        return 0;
    } catch (...) {
        return qv::zel::report_startup_failure(std::current_exception(), std::cout);
    }
}
