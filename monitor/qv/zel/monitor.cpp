// The monitor thread "mon ": the daemon's supervisor.  Other threads only
// flag requests under the request mutex; the actions run here, outside it.
#include <cxxabi.h>

#include <iostream>
#include <list>
#include <string>

#include "lum/os/delay.h"
#include "qv/zel/ipsec/manager.h"
#include "qv/zel/power_control.h"
#include "qv/zel/pptp_l2tp/manager.h"
#include "qv/zel/reset_button.h"
#include "qv/zel/service.h"
#include "qv/zel/vpn/manager.h"

namespace qv::zel {

namespace {

// LED modes.
constexpr unsigned char led_off = 0;
constexpr unsigned char led_first = 2;    // failed self test, self test blink
constexpr unsigned char led_second = 3;   // passed self test
constexpr unsigned long us_per_ms = 1000;

void set_mode(qvhw::Leds::LEDInterface* led, unsigned char mode) {
    if (led)
        led->Mode(mode);
}

}  // namespace

void service::request_write_config() {
    lum::os::mutex_guard g(request_mutex_);
    write_request_ = true;
}

void service::request_interface_config_set() {
    lum::os::mutex_guard g(request_mutex_);
    interface_config_request_ = true;
}

void service::request_firewall_reload() {
    lum::os::mutex_guard g(request_mutex_);
    firewall_reload_request_ = true;
}

void service::emulate_power_chip(int seconds) { power_down_countdown_ = seconds; }

void service::cancel_emulate_power_chip() { power_down_countdown_ = 0; }

bool service::reboot_locked_out() {
    lum::os::mutex_guard g(request_mutex_);
    return reboot_lockout_;
}

void service::monitor() {
    try {
        monitor_running_ = true;
        unsigned cycle = 0;
        unsigned long last_check = 0;
        bool checked = false;
        auto const& t = current_timing();
        for (;;) {
            if (power_down_countdown_ != 0 && power_down_countdown())
                break;
            ++cycle;
            if (t.monitor_cycles != 0 && cycle > t.monitor_cycles)
                break;
            reset_switch_read();
            monitor_watch_.toggle();

            qvhw::Modems::ZEL* unit = arena_.unit;
            if (monitor_state_ == monitor_states::constructed) {
                lum::os::delay(t.second_us / 2);
                continue;
            }
            if (monitor_state_ == monitor_states::self_test) {
                set_mode(unit->SignalLED(), led_off);
                set_mode(unit->StatusLED(), led_first);
                lum::os::delay(t.second_us / 2);
                // Once the managers run (start applies the interfaces'
                // settings meanwhile), the running LEDs take over at once.
                if (monitor_state_ != monitor_states::self_test)
                    continue;
                set_mode(unit->SignalLED(), led_first);
                set_mode(unit->StatusLED(), led_off);
                lum::os::delay(t.second_us / 2);
                continue;
            }

            alarm_handlers();
            // A scheduled power-down blinks the status LED.
            if (arena_.power && arena_.power->sleeping())
                set_mode(unit->StatusLED(), cycle % 2 ? led_second : led_off);
            else
                set_mode(unit->StatusLED(), datastore_.post_result ? led_second : led_first);
            high_priority_checks();
            interface_events();
            cycle_checks();

            if (!checked || lum::os::elapsed(last_check) > 9) {
                checked = true;
                last_check = lum::os::uptime();
                periodic_checks();
            }

            // An interface event ends the wait at once.
            int const wait_ms = static_cast<int>(t.cycle_wait_us / us_per_ms);
            auto& registry = arena_.interface_registry;
            if (datastore_.vpn_error) {
                // The status LED shows the fault for the last quarter.
                if (registry.check_signaler(wait_ms * 3 / 4) == 0) {
                    set_mode(unit->StatusLED(), led_first);
                    registry.check_signaler(wait_ms / 4);
                }
            } else {
                registry.check_signaler(wait_ms);
            }
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        std::cout << "qv::brevo::monitor: UHE." << std::endl;
    }
    std::cout << "qv::brevo::monitor: finished." << std::endl;
}

// The power controller's stand-in for a timed power-down: the monitor
// blinks the LEDs and ends when the time is up, and the dead thread watch
// restarts the unit.  True when the thread is to end.
bool service::power_down_countdown() {
    auto const& t = current_timing();
    qvhw::Modems::ZEL* unit = arena_.unit;
    int countdown = power_down_countdown_;
    while (countdown > 0) {
        monitor_watch_.toggle();
        set_mode(unit->StatusLED(), led_first);
        set_mode(unit->SignalLED(), led_off);
        lum::os::delay(t.second_us / 20);
        set_mode(unit->StatusLED(), led_off);
        set_mode(unit->SignalLED(), led_off);
        lum::os::delay(t.second_us - t.second_us / 20);
        monitor_watch_.toggle();
        lum::os::delay(t.second_us);
        monitor_watch_.toggle();
        lum::os::delay(t.second_us);
        countdown -= 3;
        int const requested = power_down_countdown_;
        if (requested == 0)
            return countdown <= 0;
        if (requested < countdown)
            countdown = requested;
    }
    return true;
}

void service::high_priority_checks() {
    bool write = false;
    {
        lum::os::mutex_guard g(request_mutex_);
        std::swap(write, write_request_);
    }
    if (write)
        write_config();

    bool reboot = false;
    unsigned long delay = 0;
    {
        lum::os::mutex_guard g(request_mutex_);
        if (datastore_.reboot_request && !reboot_lockout_) {
            reboot = true;
            delay = datastore_.reboot_delay;
            datastore_.reboot_delay = 0;
            // Taken now, so a restart that fails does not repeat on its own.
            datastore_.reboot_request = false;
            reboot_lockout_ = true;
        }
    }
    if (reboot) {
        // One write: another thread's line must not land inside this one.
        std::cout << ("MONITOR: preparing to reboot, shutdown for " + std::to_string(delay) +
                      " seconds\n")
                  << std::flush;
        if (!carry_out_reboot(delay)) {
            // A restart that did not happen must not lock out the next request.
            std::cout << "MONITOR: reboot failed\n" << std::flush;
            lum::os::mutex_guard g(request_mutex_);
            reboot_lockout_ = false;
        }
    }

    bool interfaces = false;
    {
        lum::os::mutex_guard g(request_mutex_);
        std::swap(interfaces, interface_config_request_);
    }
    if (interfaces)
        arena_.interface_registry.set_configuration(false);
    // Changed tunnels restart outside the request lock: their commands
    // take a while.
    bool gre_changed = false;
    {
        lum::os::mutex_guard g(request_mutex_);
        gre_changed = arena_.gre.ConfigChanged();
    }
    if (gre_changed)
        arena_.gre.Reload();
}

bool service::carry_out_reboot(unsigned long delay) {
    bool const done = power::reboot_now(arena_.view, delay);
    // A reboot now that comes back did not happen; a power-down is under
    // way once programmed.
    return delay != 0 && done;
}

void service::interface_events() {
    bool reload = false;
    {
        lum::os::mutex_guard g(request_mutex_);
        std::swap(reload, firewall_reload_request_);
    }
    std::list<interface::event_record> events;
    arena_.interface_registry.pop_events(events);
    // The routes follow the firewall; then each event goes to the LAN
    // services, IPsec and the DSL manager.
    if (reload || !events.empty()) {
        arena_.firewall.execute_firewall_rules(&monitor_watch_);
        arena_.router.execute_routes();
    }
    for (auto const& e : events)
        pass_interface_event(*e.entry, e.events);
}

void service::alarm_handlers() {
    // Set again when the SSL VPN, IPsec or PPTP/L2TP manager reports a
    // fault (errored() == 2).
    constexpr int vpn_fault = 2;
    datastore_.vpn_error = 0;
    if (arena_.ssl_vpn && arena_.ssl_vpn->errored() == vpn_fault)
        datastore_.vpn_error = 1;
    if (arena_.ipsec && arena_.ipsec->Errored() == vpn_fault)
        datastore_.vpn_error = 1;
    if (arena_.pptp_l2tp && arena_.pptp_l2tp->errored() == vpn_fault)
        datastore_.vpn_error = 1;
}

void service::reset_switch_read() {
    bool const pressed = arena_.unit->ReadConfigResetSwitch();
    if (pressed == reset_switch_state_)
        return;
    reset_switch_state_ = pressed;
    if (pressed)
        reset_button_responder::selected(arena_.view);
}

}  // namespace qv::zel
