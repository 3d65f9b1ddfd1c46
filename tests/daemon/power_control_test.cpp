// Power control: the daily schedule on an injected clock against the
// simulated chip, the corrections of stored settings, the chip's
// read-back, the orderly reboot, and the Kestra units' emulation that the
// monitor runs and the watchdog ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "daemon/own_service.h"
#include "lum/platform/hardware_sim.h"
#include "lum/platform/power_chip_model.h"
#include "qv/zel/power_control.h"

namespace {

namespace board = lum::platform::hardware::sim;
namespace chip = lum::platform::power_chip_model;
using lum::test::eventually;
using lum::test::service_output;
using lum::test::with_own_service;

constexpr std::time_t new_year = 1704067200;   // 2024-01-01 00:00 UTC
constexpr std::size_t gpio_data = 0xE608;
constexpr char const* control_file = "/sys/bus/i2c/devices/0-0022/control";

// Hours and minutes may run past a day: at(24, 60) is 25 hours after new_year, which is 01:00 on
// the following day.
std::time_t at(int hours, int minutes) { return new_year + (hours * 60 + minutes) * 60; }

lum::test::own_service_options power_unit() {
    lum::test::own_service_options o;
    o.factory_data = "/etc/sim/boards/tavic-rev1-power";
    // Runs in the forked child before the service is made, so the parent's environment and chip
    // model stay as they were. With UTC as the local zone, midnight of the schedule falls on
    // new_year whatever zone the machine uses.
    o.before = [] {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        chip::reset();
    };
    return o;
}

// The schedule's record as stored, read, with the clocks given.
qv::zel::power::control& scheduled(qv::zel::service& s, char const* record, std::time_t now,
                                   unsigned long uptime = 3600) {
    auto& a = s.get_arena();
    EXPECT_NE(a.power, nullptr);
    a.config.get("power-controller")->set(record);
    a.power->update();
    // Both clocks capture by value because they are called after this function has returned. They
    // stand still, so repeated checks see the same moment until a test sets other clocks.
    a.power->set_clock({[now] { return now; }, [uptime] { return uptime; }});
    return *a.power;
}

// A row loads a record, makes one check at a fixed moment and compares the planned shutdown, the
// chip's command and the printed text. Inside the on window the plan is the window's end; outside
// it the unit sleeps until the next window begins.
TEST(PowerControl, TheScheduleProgramsTheChip) {
    struct row {
        int line;
        char const* record;
        std::time_t now;
        // Seconds since the start. At 100 the check puts the shutdown off until 300 are reached,
        // hence 200 seconds after now in that row.
        unsigned long uptime;
        // "02" and the sleep in seconds as eight hex digits. From 01:00 to midnight are 1380
        // minutes; one goes to the 60 seconds before sleep mode, which leaves 1379 minutes, 82740
        // seconds or 00014334.
        char const* command;        // "" when no sleep is programmed
        // Equals now when the unit goes to sleep at once, and 0 when the schedule is off. At 23:57
        // the next window is 3 minutes away, less than the margin of 5, so the unit stays up until
        // that window ends at 25:00.
        std::time_t next_shutdown;
    } const rows[] = {
        // 1440 minutes, 60 on, from midnight, 5 minutes of margin
        {__LINE__, "e=1;c=1440;o=60;p=5;s=0", at(0, 30), 3600, "", at(1, 0)},
        {__LINE__, "e=1;c=1440;o=60;p=5;s=0", at(1, 0), 3600, "0200014334", at(1, 0)},   // 1379 min
        {__LINE__, "e=1;c=1440;o=60;p=5;s=0", at(23, 57), 3600, "", at(24, 60)},   // the next window
        // shorter cycles, counted from a start offset
        {__LINE__, "e=1;c=30;o=10;p=5;s=5", at(0, 2), 3600, "", at(0, 15)},
        {__LINE__, "e=1;c=30;o=10;p=5;s=5", at(0, 20), 3600, "0200000348", at(0, 20)},   // 14 min
        {__LINE__, "e=1;c=60;o=20;p=5;s=10", at(10, 45), 3600, "02000005a0", at(10, 45)},  // 24 min
        {__LINE__, "e=1;c=120;o=60;p=5;s=30", at(2, 15), 3600, "0200000348", at(2, 15)},
        {__LINE__, "e=1;c=120;o=60;p=5;s=30", at(0, 10), 3600, "0200000474", at(0, 10)},  // 19 min
        // the cycle's last minute: nothing left to sleep
        {__LINE__, "e=1;c=60;o=20;p=0;s=0", at(0, 59), 3600, "", at(0, 59)},
        // stored cycles the page never offers read as a day
        {__LINE__, "e=1;c=0;o=60;p=5;s=0", at(1, 0), 3600, "0200014334", at(1, 0)},
        {__LINE__, "e=1;c=45;o=60;p=5;s=0", at(1, 0), 3600, "0200014334", at(1, 0)},
        // less than 300 s after the start: not yet
        {__LINE__, "e=1;c=1440;o=60;p=5;s=0", at(1, 0), 100, "", at(1, 0) + 200},
        {__LINE__, "e=0;c=1440;o=60;p=5;s=0", at(1, 0), 3600, "", 0},
        // the margin is stored as it came, however large
        {__LINE__, "e=1;c=1440;o=60;p=-2147483648;s=0", at(23, 0), 3600, "0200000dd4", at(23, 0)},
        {__LINE__, "e=1;c=1440;o=60;p=2147483647;s=0", at(1, 0), 3600, "", at(2, 0) + 23 * 3600},
    };
    for (auto const& r : rows) {
        // Set before the fork, so failures that the child prints name the row too.
        SCOPED_TRACE("row at line " + std::to_string(r.line));
        with_own_service(power_unit(), [&](qv::zel::service& s) {
            auto& power = scheduled(s, r.record, r.now, r.uptime);
            // Empties the buffer, so that what is taken after check() was printed by the check
            // alone.
            service_output().take();
            power.check();
            auto const d = power.get_data();
            EXPECT_EQ(d.next_shutdown, r.next_shutdown);
            std::string const said = service_output().take();
            if (*r.command) {
                // The whole list is compared: the check must send this one command and no cancel
                // before it.
                EXPECT_EQ(chip::commands(), std::vector<std::string>{r.command});
                EXPECT_TRUE(power.sleeping());
                // Skips the "02" and reads the rest as hex: 0200000348 gives 840 seconds, the
                // number the message must show.
                unsigned long const seconds = std::strtoul(r.command + 2, nullptr, 16);
                EXPECT_NE(said.find("POWER: unit will enter sleep mode in 60 seconds for " +
                                    std::to_string(seconds) + " seconds.\n"),
                          std::string::npos)
                    << said;
            } else {
                // With no sleep planned before, a check that plans none sends nothing, not even a
                // cancel.
                EXPECT_TRUE(chip::commands().empty());
                EXPECT_FALSE(power.sleeping());
                EXPECT_EQ(said.find("POWER:"), std::string::npos) << said;
            }
        });
    }
}

TEST(PowerControl, StoredSettingsAreCorrected) {
    struct row {
        int line;
        char const* record;
        // Values after correction, in minutes. On time and start go down to multiples of 5 (37 to
        // 35, 13 to 10). An on time of 0 or beyond the cycle becomes the cycle less 5, and a start
        // of 30 with 40 on in a cycle of 60 moves back to 20 so that the window fits.
        int cycle, on_time, start;
    } const rows[] = {
        {__LINE__, "", 1440, 60, 0},   // the defaults (rows below set every letter)
        {__LINE__, "c=60;o=0;s=0", 60, 55, 0},
        {__LINE__, "c=60;o=40;s=62", 60, 40, 0},
        {__LINE__, "c=60;o=40;s=30", 60, 40, 20},
        {__LINE__, "c=60;o=37;s=13", 60, 35, 10},
        {__LINE__, "c=1440;o=2000;s=0", 1440, 1435, 0},
        {__LINE__, "c=45;o=60;s=0", 1440, 60, 0},
        {__LINE__, "c=0;o=0;s=0", 1440, 1435, 0},
        {__LINE__, "c=60;o=40;s=-30", 60, 40, 0},
        {__LINE__, "c=60;o=40;s=-2147483648", 60, 40, 0},
    };
    // One service reads the rows in turn, so the empty record that shows the defaults has to come
    // first.
    with_own_service(power_unit(), [&](qv::zel::service& s) {
        for (auto const& r : rows) {
            auto& power = scheduled(s, r.record, at(12, 0));
            auto const d = power.get_data();
            EXPECT_EQ(d.cycle, r.cycle) << "row at line " << r.line;
            EXPECT_EQ(d.on_time, r.on_time) << "row at line " << r.line;
            EXPECT_EQ(d.start, r.start) << "row at line " << r.line;
            // No record here has the letter e, so the schedule stays off by default.
            EXPECT_FALSE(d.enabled);
        }
    });
}

// After writing the sleep time the service reads it back and believes the chip only when both
// agree. Each failing row breaks another step and expects its own message, with no sleep left
// planned.
TEST(PowerControl, TheChipsReadBack) {
    struct row {
        int line;
        std::function<void()> chip_answers;
        std::string said;   // "" : confirmed
    } const rows[] = {
        {__LINE__, [] {}, ""},
        {__LINE__, [] { chip::set_readback(chip::readback::short_read); },
         "POWER: failed to set sleep time!\n"},
        {__LINE__, [] { chip::set_readback(chip::readback::different); },
         "POWER: failed to confirm the sleep time, set 0200014334, readback 0000000000\n"},
        {__LINE__, [] { chip::set_readback(chip::readback::unopenable); },
         std::string("POWER: failed to set sleep time, cannot read from ") + control_file + "\n"},
        {__LINE__, [] { chip::set_control_present(false); },
         std::string("POWER: failed to set sleep time, cannot write to ") + control_file + "\n"},
        {__LINE__, [] { chip::set_square_wave_present(false); },
         "POWER: failed to set sleep time, cannot open /sys/class/rtc/rtc0/device/sqwfreq\n"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE("row at line " + std::to_string(r.line));
        with_own_service(power_unit(), [&](qv::zel::service& s) {
            auto& power = scheduled(s, "e=1;c=1440;o=60;p=5;s=0", at(1, 0));
            // Comes after the service is made, because the chip's reset in power_unit() would undo
            // the setting, and just before the check that has to meet it.
            r.chip_answers();
            service_output().take();
            power.check();
            std::string const said = service_output().take();
            if (r.said.empty()) {
                EXPECT_EQ(said, "POWER: unit will enter sleep mode in 60 seconds for 82740 seconds.\n");
                EXPECT_TRUE(power.sleeping());
                EXPECT_TRUE(power.pending());
                // Leaves this row's scenario only; the loop goes on with the next row.
                return;
            }
            EXPECT_EQ(said, r.said);
            EXPECT_FALSE(power.sleeping());
            EXPECT_FALSE(power.pending()) << "a failure leaves the unit running";
            // The next check tries again.
            chip::reset();
            power.check();
            EXPECT_TRUE(power.sleeping());
            EXPECT_EQ(chip::commands(), std::vector<std::string>{"0200014334"});
        });
    }
}

TEST(PowerControl, ASaveCancelsTheSleepAndPlansAgain) {
    with_own_service(power_unit(), [&](qv::zel::service& s) {
        auto& power = scheduled(s, "e=1;c=1440;o=60;p=5;s=0", at(1, 0));
        power.check();
        ASSERT_TRUE(power.sleeping());
        chip::reset();
        service_output().take();
        // Saving withdraws the programmed sleep first, then plans from the same record at the same
        // moment. The chip therefore gets the cancel "0100000000" followed by the 82740 seconds
        // again.
        power.finalise();
        EXPECT_EQ(chip::commands(), (std::vector<std::string>{"0100000000", "0200014334"}));
        std::string const said = service_output().take();
        // Position 0 means the cancel is announced before anything the new plan prints.
        EXPECT_EQ(said.find("POWER: scheduled sleep cancelled.\n"), 0u) << said;
        EXPECT_STREQ(s.get_arena().config.get("power-controller")->peek(),
                     "e=1;c=1440;o=60;p=5;s=0");

        // Back in the on window, the planned sleep is cancelled.
        power.set_clock({[] { return at(0, 10); }, [] { return 3600ul; }});
        // Without this the list would still hold the two commands of the save.
        chip::reset();
        power.check();
        EXPECT_FALSE(power.sleeping());
        EXPECT_EQ(chip::commands(), std::vector<std::string>{"0100000000"});
    });
}

// A sleep is already pending here, and it must not hold back an immediate reboot.
TEST(PowerControl, RebootNowWithZeroSecondsAlwaysReboots) {
    with_own_service(power_unit(), [&](qv::zel::service& s) {
        auto& power = scheduled(s, "e=1;c=1440;o=60;p=5;s=0", at(1, 0));
        power.check();
        ASSERT_TRUE(power.sleeping());
        lum::platform::clear_recorded();
        service_output().take();
        EXPECT_TRUE(qv::zel::power::reboot_now(s.get_arena(), 0));
        EXPECT_EQ(service_output().take(), "POWER: unit will reboot now.\n");
        // The platform records the restart instead of ending the process, so the test can go on
        // and find the reboot still pending.
        EXPECT_EQ(lum::test::recorded_calls("restart"), 1);
        EXPECT_TRUE(power.pending());
    });
}

TEST(PowerControl, StartClearsWhatTheChipHolds) {
    with_own_service(power_unit(), [&](qv::zel::service& s) {
        lum::test::start_service(s);
        // The flash is fresh and the schedule off, so the cancel is the one command the start
        // sends.
        EXPECT_EQ(chip::commands(), std::vector<std::string>{"0100000000"});
        EXPECT_EQ(service_output().text().find("POWER:"), std::string::npos)
            << "the start's cancel is not announced";
    });
}

// Falls of the status LED's second pin in the data register's writes from
// `from` on: one per period of the power-down countdown.
int status_led_falls(std::size_t from, bool* second_colour_seen = nullptr) {
    // A copy, since the monitor's thread may go on writing while the list is walked.
    auto const writes = board::register_writes();
    int falls = 0;
    // Starts low, so a low first write is no fall; a pin has to be seen high from `from` on before
    // its fall counts. Bit 15 written as 1, 0, 0, 1, 0 gives two falls.
    bool high = false;
    for (std::size_t i = from; i < writes.size(); ++i) {
        if (writes[i].offset != gpio_data)
            continue;
        bool const now_high = (writes[i].value >> 15) & 1;
        falls += high && !now_high;
        high = now_high;
        // The flag is set but not cleared here, so the caller starts it at false.
        if (second_colour_seen && ((writes[i].value >> 14) & 1))
            *second_colour_seen = true;
    }
    return falls;
}

TEST(PowerControl, AKestraUnitSleepsByEmulationAndTheWatchdogRestartsIt) {
    auto options = power_unit();
    options.factory_data = "/etc/sim/boards/kestra";
    with_own_service(options, [&](qv::zel::service& s) {
        lum::test::start_service(s);
        // Taken once the service runs, so that the LED writes of the start are not counted as
        // countdown periods.
        std::size_t const from = board::register_writes().size();
        lum::platform::clear_recorded();
        service_output().take();
        ASSERT_TRUE(qv::zel::power::reboot_now(s.get_arena(), 10));
        // The restart comes from the watchdog after the monitor has finished, so waiting for it
        // means all three messages are out by then.
        ASSERT_TRUE(eventually([] { return lum::test::recorded_calls("restart") > 0; }));
        std::string const said = service_output().text();
        auto const entering = said.find("POWER: unit entering sleep mode for 10 seconds.\n");
        auto const finished = said.find("qv::brevo::monitor: finished.\n");
        auto const died = said.find("WATCHDOG: MON died, rebooting.\n");
        EXPECT_NE(entering, std::string::npos) << said;
        EXPECT_NE(finished, std::string::npos) << said;
        EXPECT_NE(died, std::string::npos) << said;
        EXPECT_TRUE(entering < finished && finished < died) << said;
        // Ten seconds do not divide evenly by 3: three periods cover 9, and a fourth covers the
        // last one.
        EXPECT_EQ(status_led_falls(from), 4) << "four 3-second periods for 10 seconds";
        // The chip's list was last emptied before the start, so this also shows that the start
        // sent no cancel here.
        EXPECT_TRUE(chip::commands().empty()) << "no chip on this family";
    });
}

TEST(PowerControl, ACancelledCountdownReturnsToOrdinaryCycles) {
    with_own_service(power_unit(), [&](qv::zel::service& s) {
        lum::test::start_service(s);
        std::size_t const from = board::register_writes().size();
        // The chip is programmed; the monitor stands in for 300 s.
        ASSERT_TRUE(qv::zel::power::reboot_now(s.get_arena(), 10));
        // One fall proves that the monitor has entered the countdown; a cancel before that would
        // not test the way back out of it.
        ASSERT_TRUE(eventually([&] { return status_led_falls(from) >= 1; }));
        service_output().take();
        qv::zel::power::cancel_reboot_now(s.get_arena(), true);
        // Compares the last command alone, as the list already holds the start's cancel and the
        // programmed sleep.
        EXPECT_EQ(chip::commands().back(), "0100000000");
        // Marks the writes after the cancel, so that a colour shown before the countdown cannot
        // satisfy the wait below.
        std::size_t const cancelled = board::register_writes().size();
        // An ordinary cycle shows the passed self test again.
        bool passed_shown = false;
        // Polled because the monitor writes the register on its own thread. Each try scans again
        // from the same mark, so a write between two tries is not missed.
        EXPECT_TRUE(eventually([&] {
            status_led_falls(cancelled, &passed_shown);
            return passed_shown;
        }));
        std::string const said = service_output().text();
        EXPECT_NE(said.find("POWER: scheduled sleep cancelled.\n"), std::string::npos) << said;
        // The emulated sleep ends with this message; its absence shows that the monitor left the
        // countdown and kept running.
        EXPECT_EQ(said.find("monitor: finished"), std::string::npos) << said;
        EXPECT_FALSE(s.get_arena().power->pending());
    });
}

}  // namespace
