/*
 * Follows the reset switch while it is held and, at release, runs the action selected by the
 * length of the hold. selected starts a responder thread for a press; thread_main counts held_ in
 * tenths of a second, set_led shows the stage on the LEDs and moves pending_ along action_list,
 * and trigger runs the entry reached. A responder stays in a shared list until reap destroys it
 * from another thread, because it cannot be destroyed while its own thread still uses it.
 */
#include "qv/zel/reset_button.h"

#include <arpa/inet.h>

#include <iostream>
#include <list>
#include <memory>
#include <string>

#include "lum/os/mutex.h"
#include "lum/os/process.h"
#include "lum/os/shell_quote.h"
#include "lum/platform/hardware.h"
#include "qv/zel/arena.h"
#include "qv/zel/power_control.h"

namespace qv::zel {

namespace {

constexpr unsigned long tenth_of_a_second = 100000;   // microseconds
constexpr int thread_priority = 200;
constexpr int thread_stack = 4096;
constexpr std::uint32_t default_netmask = 0xFFFFFF00u;   // 255.255.255.0
constexpr unsigned long shutdown_seconds = 60;

// LED modes.
constexpr unsigned char led_off = 0;
constexpr unsigned char led_first = 2;
constexpr unsigned char led_second = 3;
constexpr unsigned char led_lockable = 6;

// Defined ahead of action_list, which is built from them: objects in one source file are
// initialised in the order they stand.
reset_button_action::no_operation const nothing;
reset_button_action::default_ip_address const default_address;
reset_button_action::shutdown const power_down;

// A responder follows the switch.  Taken by the monitor's press, given
// back by the responder at release; never recursive.
std::atomic<bool> responder_active{false};
// Goes up after the action has returned, not at release.
std::atomic<unsigned long> responders_finished{0};

// Every responder until it is reaped: one ends on its own thread, and is
// destroyed by the next press (or at exit) once that thread has ended.
struct responders {
    // Guards both the list and the pause function.
    lum::os::mutex lock{false};
    std::list<std::unique_ptr<reset_button_responder>> list;
    std::function<void(unsigned long)> pause = [](unsigned long us) {
        lum::platform::hardware::delay(us);
    };
};

// Made on first use and not deleted, so a responder thread still running at exit does not lose the
// list and lock under it.
responders& the_responders() {
    static responders* r = new responders;
    return *r;
}

// inet_ntop reads network order, hence htonl: 0xC0A80101 gives 192.168.1.1.
std::string dotted(std::uint32_t host_order) {
    in_addr a{htonl(host_order)};
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

void run(std::string const& command) {
    lum::os::process p(false);
    p.start(command.c_str(), false);
    std::cout << "RESET-BUTTON: " << command << std::endl;
}

// The LED's owner lock when it has one and shows the lockable mode.
qvhw::Leds::LEDLockerInterface* lockable(qvhw::Leds::LEDInterface* led) {
    if (!led || !led->SupportsMode(led_lockable))
        return nullptr;
    return dynamic_cast<qvhw::Leds::LEDLockerInterface*>(led);
}

}  // namespace

std::array<reset_button_responder::action, 3> const reset_button_responder::action_list = {{
    {0, nothing},
    {20, default_address},
    {40, power_down},
}};

bool reset_button_responder::selected(arena& a) {
    // Test and set are one step, so two presses reported at the same time cannot both start a
    // responder.
    if (responder_active.exchange(true))
        return false;
    // reap takes the same lock itself, so it must run before the guard below exists.
    reap();
    responders& r = the_responders();
    lum::os::mutex_guard g(r.lock);
    // The list owns the object before its thread starts. That thread needs the same lock to copy
    // the pause function, so it gets no further than that until this call is over.
    r.list.emplace_back(new reset_button_responder(a));
    reset_button_responder& started = *r.list.back();
    try {
        started.thread_.insert("RESET BUTTON ", started, &reset_button_responder::thread_main,
                               thread_priority, thread_stack, 0);
    } catch (...) {
        // Both steps are undone; with the flag left set, no later press would get a responder.
        r.list.pop_back();
        responder_active = false;
        throw;
    }
    return true;
}

unsigned long reset_button_responder::finished() { return responders_finished; }

void reset_button_responder::set_pause(std::function<void(unsigned long)> pause) {
    responders& r = the_responders();
    lum::os::mutex_guard g(r.lock);
    r.pause = std::move(pause);
}

void reset_button_responder::reap() {
    responders& r = the_responders();
    lum::os::mutex_guard g(r.lock);
    r.list.remove_if([](std::unique_ptr<reset_button_responder> const& p) {
        // done_ alone is not enough, as it is set while the thread is still on its way out.
        // thread_erased must confirm too before the object goes.
        return p->done_ && lum::os::thread_erased(p->thread_, 0, 0);
    });
}

reset_button_responder::reset_button_responder(arena& a) : arena_(a) {}

reset_button_responder::~reset_button_responder() = default;

void reset_button_responder::thread_main() {
    qvhw::Modems::ZEL* unit = arena_.unit;
    qvhw::Leds::LEDLockerInterface* signal = lockable(unit->SignalLED());
    qvhw::Leds::LEDLockerInterface* status = lockable(unit->StatusLED());
    // Kept only when taken: nobody else's lock is ever given back.
    if (signal && !signal->Lock(this))
        signal = nullptr;
    if (status && !status->Lock(this))
        status = nullptr;

    // Copied under the lock but called without it; holding the lock for the whole press would
    // block set_pause and reap.
    std::function<void(unsigned long)> pause;
    {
        responders& r = the_responders();
        lum::os::mutex_guard g(r.lock);
        pause = r.pause;
    }
    // One pass takes about a tenth of a second, so a held_ of 20 is roughly two seconds.
    while (unit->ReadConfigResetSwitch()) {
        ++held_;
        set_led(signal, status);
        pause(tenth_of_a_second);
    }

    // From here on a new press can start its own responder, even while this thread is still busy
    // with its action.
    responder_active = false;
    if (signal)
        signal->Unlock(this);
    if (status)
        status->Unlock(this);
    trigger(arena_);
    ++responders_finished;
    // Must stay last: once it is set, reap may destroy this object as soon as the thread is gone.
    done_ = true;
}

// Runs once per tenth. On reaching the current entry's hold_count, pending_ moves to the next
// entry, which is then the one a release runs: with pending_ at 1, a held_ of 20 makes it 2. Odd
// counts otherwise switch the LED off, which makes it blink.
void reset_button_responder::set_led(qvhw::Leds::LEDLockerInterface* signal,
                                     qvhw::Leds::LEDLockerInterface* status) {
    bool const odd = held_ % 2 != 0;
    unsigned char mode;
    // This test is what keeps pending_ from indexing past the list, here and in trigger, so
    // no_action must equal the index behind the last entry.
    if (pending_ == no_action) {
        mode = odd ? led_off : led_second;
    } else if (held_ >= action_list[pending_].hold_count) {
        mode = led_first;
        ++pending_;
    } else {
        mode = odd ? led_off : pending_ == 2 ? led_first : led_second;
    }
    qvhw::Modems::ZEL* unit = arena_.unit;
    // A locked LED is set in this responder's name, an unlocked one directly, and a missing one is
    // passed over.
    auto show = [&](qvhw::Leds::LEDLockerInterface* locked, qvhw::Leds::LEDInterface* led) {
        if (locked)
            locked->Mode(mode, this);
        else if (led)
            led->Mode(mode);
    };
    show(signal, unit->SignalLED());
    show(status, unit->StatusLED());
}

void reset_button_responder::trigger(arena& a) const {
    if (pending_ != no_action)
        action_list[pending_].trigger(a);
}

namespace reset_button_action {

void no_operation::trigger(arena&) const {}

void default_ip_address::trigger(arena& a) const {
    std::uint32_t address = 0, gateway = 0, first = 0, last = 0;
    a.branding.get_default_ip_configuration(address, gateway, first, last);
    std::string const text = dotted(address);
    auto const lan = a.interfaces->lan();
    if (!lan || !lan->enabled) {
        std::cout << "RESET-BUTTON: Unable to set " << text << ", LAN not enabled" << std::endl;
        return;
    }
    for (auto const& i : a.interfaces->registered()) {
        // An interface without an address holds none of the default's
        // network (the loopback, whose address sits on its alias, or a
        // link that is down); taking it down would only break it.
        if (i.id == lan->id || i.address == 0)
            continue;
        std::uint32_t const mask = i.netmask & default_netmask;
        if ((i.address & mask) != (address & mask))
            continue;
        // One write, so other threads' output cannot split the line.
        std::string const line =
            "RESET-BUTTON: disabling " + text + " on interface " + i.name + "\n";
        std::cout << line << std::flush;
        run("/sbin/ifconfig " + lum::os::shell_quote(i.device) + " down");
    }
    // Comes last, when the other interfaces on this network have been told to go down.
    run("/sbin/ifconfig eth0 add " + text + " netmask " + dotted(default_netmask));
}

void shutdown::trigger(arena& a) const {
    std::cout << "RESET-BUTTON: shutdown for 1 minute" << std::endl;
    power::reboot_now(a, shutdown_seconds);
}

}  // namespace reset_button_action

}  // namespace qv::zel
