// Units: what each class offers, and calls from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include <unistd.h>

#include "board_fixture.h"
#include "qvhw/mixin.h"
#include "qvhw/modems/orlen.h"
#include "qvhw/modems/sarn.h"
#include "qvhw/modems/tavic.h"
#include "qvhw/modems/unknown_ks8695.h"
#include "qvhw/modems/wendra.h"
#include "lum/platform/factory_model.h"
#include "support/device.h"

#include <sys/stat.h>

#include <cstdio>

using namespace hwtest;
using qvhw::Modems::ZEL;
using sim::coprocessor_id;
namespace reg = qvhw::ks8695;

namespace {

// Gives the constructors of unrelated unit classes one common function type, so a table row can
// hold a plain pointer to it. The unit is built when the row runs, after the board has been reset,
// and not when the table is set up.
template <class Unit>
std::unique_ptr<ZEL> make() {
    return std::make_unique<Unit>();
}

class UnitTest : public board_test {};

}  // namespace

TEST_F(UnitTest, SerialPortsOfEveryUnit) {
    struct {
        char const* name;
        std::unique_ptr<ZEL> (*make)();
        // display and device name of each port, in index order
        std::vector<std::pair<char const*, char const*>> ports;
    } const rows[] = {
        {"UnknownKS8695", make<qvhw::Modems::UnknownKS8695::Rev>, {}},
        {"Tavic Rev1", make<qvhw::Modems::Tavic::Rev1>, {{"S0", "/dev/ttyAM0"}}},
        {"Tavic Rev3", make<qvhw::Modems::Tavic::Rev3>, {{"S0", "/dev/ttyAM0"}}},
        {"Wendra Rev1", make<qvhw::Modems::Wendra::Rev1>,
         {{"S0", "/dev/ttyAM0"}, {"S1", "/dev/ttyS1"}, {"S2", "/dev/ttyS0"}}},
        {"Wendra Rev2", make<qvhw::Modems::Wendra::Rev2>,
         {{"S0", "/dev/ttyAM0"}, {"S1", "/dev/ttyS1"}, {"S2", "/dev/ttyS0"}}},
        {"ZELOrlen", make<qvhw::Modems::Orlen::Rev1::ZELOrlen>, {{"S0", "/dev/ttyAM0"}}},
        {"Sarn Rev2", make<qvhw::Modems::Sarn::Rev2>, {{"S0", "/dev/ttyAM0"}}},
        {"Sarn Rev3", make<qvhw::Modems::Sarn::Rev3>, {{"S0", "/dev/ttyAM0"}}},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        sim::reset();
        auto unit = row.make();
        ASSERT_TRUE(unit->Init());
        // Fatal on a mismatch, because the loop below indexes both the unit and the row up to this
        // count.
        ASSERT_EQ(unit->SerialCount(), row.ports.size());
        for (unsigned n = 0; n < row.ports.size(); ++n) {
            auto* port = unit->SerialPort(n);
            ASSERT_NE(port, nullptr) << "port " << n;
            EXPECT_EQ(port->DisplayName(), row.ports[n].first);
            EXPECT_EQ(port->DeviceName(), row.ports[n].second);
            // Pointers are compared, so a lookup by either name has to return the very object the
            // index gave, not another one with equal names.
            EXPECT_EQ(unit->SerialPortByDisplayName(row.ports[n].first), port);
            EXPECT_EQ(unit->SerialPortByDeviceName(row.ports[n].second), port);
            EXPECT_TRUE(port->Post()) << "port " << n;
        }
        // The count is the first index past the end. For the row without ports this asks for port
        // 0 and must still get null.
        EXPECT_EQ(unit->SerialPort(static_cast<unsigned>(row.ports.size())), nullptr);
        EXPECT_EQ(unit->SerialPortByDisplayName("S9"), nullptr);
        EXPECT_EQ(unit->SerialPortByDeviceName("/dev/ttyS9"), nullptr);
        // only the console is a DCE with RI and DCD outputs
        if (!row.ports.empty()) {
            // The guard is needed because a dynamic_cast of the null port 0 yields null, which
            // would fail this check for a unit without ports.
            EXPECT_NE(dynamic_cast<qvhw::Serial::DCESerialPortInterface*>(unit->SerialPort(0)),
                      nullptr);
        }
        for (unsigned n = 1; n < row.ports.size(); ++n)
            EXPECT_EQ(dynamic_cast<qvhw::Serial::DCESerialPortInterface*>(unit->SerialPort(n)),
                      nullptr);
        unit->Close();
    }
}

TEST_F(UnitTest, TavicHasOneSimToSelect) {
    qvhw::Modems::Tavic::Rev1 unit;
    // Sim is overloaded: with an index it selects and reports success, without one it returns the
    // current selection. The refused index 1 equals the count, so it is the nearest invalid one.
    qvhw::Mixin::SimSupport& sims = unit;
    EXPECT_EQ(sims.SimCount(), 1u);
    EXPECT_FALSE(sims.Sim(1));
    EXPECT_TRUE(sims.Sim(0));
    EXPECT_EQ(sims.Sim(), 0);
}

TEST_F(UnitTest, FallbackUnitHasLedsAndLanPowerOnly) {
    qvhw::Modems::UnknownKS8695::Rev unit;
    ASSERT_TRUE(unit.Init());
    unit.StatusLED()->Mode(3);
    unit.SignalLED()->Mode(2);
    // Status mode 3 and signal mode 2 must leave pins 14 and 7 high. This is a copy of the
    // register, which is why it is read again after Close().
    std::uint32_t data = sim::register_value(reg::gpio_data_register);
    EXPECT_TRUE(bit(data, 14) && bit(data, 7));
    unit.LANPowerControl(false);
    EXPECT_EQ(sim::register_value(reg::switch_power_b_register), 0x100010u);
    // All 32 inputs go low, so a unit that read the switch from any of them as active low would
    // report it pressed.
    for (unsigned pin = 0; pin < 32; ++pin)
        sim::drive_input(pin, false);
    EXPECT_FALSE(unit.ReadConfigResetSwitch());
    // Counted right before the power-on call. An equal count afterwards shows that the call
    // touched no register at all, not merely that the power state stayed off.
    std::size_t writes = sim::register_writes().size();
    unit.PowerOnModule();
    EXPECT_FALSE(unit.ModulePower());
    EXPECT_EQ(sim::register_writes().size(), writes);
    unit.Close();
    data = sim::register_value(reg::gpio_data_register);
    EXPECT_FALSE(bit(data, 14) || bit(data, 7));
}

TEST_F(UnitTest, OrlenForwardsToItsCoprocessors) {
    qvhw::Modems::Orlen::Rev1::ZELOrlen unit;
    ASSERT_TRUE(unit.Init());
    unit.StatusLED()->Mode(2);
    unit.SignalLED()->Mode(7);
    // The two LEDs go to different boards, and the status mode is translated on the way: 2 arrives
    // as 16, while signal mode 7 arrives unchanged.
    EXPECT_EQ(sim::coprocessor_state(coprocessor_id::main_board).led_mode, 16u);
    EXPECT_EQ(sim::coprocessor_state(coprocessor_id::radio_board).led_mode, 7u);
    EXPECT_TRUE(unit.StatusLED()->SupportsMode(6));
    EXPECT_FALSE(unit.StatusLED()->SupportsMode(7));

    unit.PowerOnModule();
    EXPECT_TRUE(sim::coprocessor_state(coprocessor_id::radio_board).module_power);
    EXPECT_TRUE(unit.ModulePower());
    unit.PowerOffModule();
    EXPECT_FALSE(unit.ModulePower());

    EXPECT_EQ(unit.SimCount(), 2u);
    EXPECT_TRUE(unit.Sim(1));
    EXPECT_EQ(unit.Sim(), 1);
    // Changes the switch behind the unit's back: the current reading has to follow at once, while
    // the stored one keeps its earlier value.
    sim::change_coprocessor(coprocessor_id::radio_board, [](auto& c) { c.sim_switch = true; });
    EXPECT_TRUE(unit.ReadSimSwitchCurrent());
    EXPECT_FALSE(unit.ReadSimSwitchStored());

    // The switch is active low on this unit, so pin 10 driven low reads as pressed.
    sim::drive_input(10, false);
    EXPECT_TRUE(unit.ReadConfigResetSwitch());
    unit.Close();
    // After Close() the radio board has no descriptor left, whereas one on the main board is
    // expected to stay open.
    EXPECT_EQ(sim::coprocessor_state(coprocessor_id::radio_board).open_descriptors, 0);
    EXPECT_EQ(sim::coprocessor_state(coprocessor_id::main_board).open_descriptors, 1);
}

TEST_F(UnitTest, OrlenWithAWrongMainBoardLeavesTheRadioAlone) {
    // Set before the unit exists, so that Init() already meets the wrong version.
    sim::change_coprocessor(coprocessor_id::main_board, [](auto& c) { c.version = 2; });
    qvhw::Modems::Orlen::Rev1::ZELOrlen unit;
    captured_output out;
    EXPECT_FALSE(unit.Init());
    EXPECT_EQ(out.text(), "Hardware Protocol does not match\n");
    // Counts opens, not open descriptors, so even a brief open and close of the radio board would
    // show. The main board's version must therefore be checked first.
    EXPECT_EQ(sim::coprocessor_state(coprocessor_id::radio_board).opens, 0u);
}

// Two threads switch the module while the monitor thread drives an LED:
// the power sequences must not interleave, and the LED must not wait for
// them.
TEST_F(UnitTest, ConcurrentModuleSwitchingRunsWholeSequences) {
    qvhw::Modems::Tavic::Rev1 unit;
    ASSERT_TRUE(unit.Init());
    sim::set_delay_divisor(50);   // sequences of 150 ms: room for a busy machine
    // The writes made by Init(). The monitor thread waits for the list to grow beyond this.
    std::size_t from = sim::register_writes().size();
    // Holds the three threads in a spin until all have been created, so that their calls start
    // close together.
    std::atomic<bool> go{false};
    // Kernel thread ids, the same kind the simulator notes with each register write; they let the
    // loop below tell who wrote what.
    std::atomic<long> on_thread{0}, off_thread{0};
    std::thread on([&] {
        on_thread = ::gettid();
        while (!go) {
        }
        unit.PowerOnModule();
    });
    std::thread off([&] {
        off_thread = ::gettid();
        while (!go) {
        }
        unit.PowerOffModule();
    });
    std::atomic<long> led_thread{0};
    // Starts as true so that the final check for false also proves the read took place. The main
    // thread looks at it after join(), so it need not be atomic.
    bool pressed = true;
    std::thread monitor([&] {
        led_thread = ::gettid();
        while (!go) {
        }
        // The first new write can only come from a switching thread, as this one has written
        // nothing yet. The LED call is thus made once a sequence has begun.
        while (sim::register_writes().size() == from)
            std::this_thread::yield();
        unit.StatusLED()->Mode(3);
        pressed = unit.ReadConfigResetSwitch();
    });
    go = true;
    on.join();
    off.join();
    monitor.join();

    // the switching threads' writes: all of one, then all of the other;
    // the LED's write lands before the first sequence has ended (order, not
    // time, so a busy machine cannot make it look late)
    std::string order;
    long first = 0;
    // The largest value stands for "no LED write seen", so a missing write fails the comparison
    // with first_last instead of passing as position 0.
    std::size_t first_last = 0, led_at = ~std::size_t{0}, i = 0;
    // Walks the whole list, including the writes of Init(). Those match none of the three threads
    // but still advance i, so the positions remain comparable.
    for (auto const& w : sim::register_writes()) {
        if (w.thread == on_thread || w.thread == off_thread) {
            char who = w.thread == on_thread ? 'N' : 'F';
            // Runs of writes by one thread collapse to one letter: on, on, off, off gives "NF",
            // while on, off, on gives "NFN" and fails.
            if (order.empty() || order.back() != who)
                order += who;
            if (!first)
                first = w.thread;
            // Moves forward with each write of whichever thread came first, and so ends at the
            // last write of the first sequence.
            if (w.thread == first)
                first_last = i;
        } else if (w.thread == led_thread && led_at == ~std::size_t{0}) {
            led_at = i;
        }
        ++i;
    }
    EXPECT_TRUE(order == "NF" || order == "FN") << "interleaved: " << order;
    // Compared for equality, so a simulated delay added or dropped in the run fails here even when
    // the order is right.
    EXPECT_EQ(sim::now(), 7500000u);
    EXPECT_LT(led_at, first_last) << "the LED waited for a module sequence";
    EXPECT_FALSE(pressed);
}

// The boot loader of a DSL unit after 2.33 has powered the module before
// the firmware runs; the unit's Init keeps it so.  Earlier ones leave it
// off, as does any unit without the DSL module.
TEST_F(UnitTest, TheBootLoaderOfADslUnitPowersItsModule) {
    namespace factory = lum::platform::factory_model;
    // The rows sit on both sides of the limit: with module 9, B233 leaves the supply off and B234
    // has it on. Module 3 with B234 stays off, so the loader alone does not decide.
    struct row {
        int line;
        std::uint32_t module;
        char const* loader;
        bool powered;
    } const rows[] = {
        {__LINE__, 9, "B234", true},  {__LINE__, 9, "B300", true}, {__LINE__, 9, "B233", false},
        {__LINE__, 9, "B100", false}, {__LINE__, 9, "", false},    {__LINE__, 0, "B234", false},
        {__LINE__, 3, "B234", false},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        // The factory values come before both the reset and the unit, so that each starts with
        // this row's model and loader in place.
        factory::clear();
        factory::set_number(40, r.module);
        factory::set_bootloader(r.loader);
        sim::reset();
        qvhw::Modems::Sarn::Rev2 unit;
        ASSERT_TRUE(unit.Init());
        EXPECT_EQ(unit.ModulePower(), r.powered);
        // Asks the simulated board as well as the unit, so the unit cannot pass by merely
        // remembering a state.
        EXPECT_EQ(sim::module_supply(), r.powered);
        unit.Close();
    }
    factory::use_file();
}

// The simulated module follows its supply through the file it made: both
// module lines high.  Brevo's power-on drops line B first, so a restart
// of a powered module is a power cycle.
TEST_F(UnitTest, TheModuleSupplyFileFollowsBothModuleLines) {
    namespace factory = lum::platform::factory_model;
    char const* const file = sim::module_supply_file;
    ::mkdir("/run/sim", 0755);
    factory::clear();
    factory::set_number(40, 9);
    // With B233 the module starts unpowered, so the first PowerOnModule() below is a real change
    // from off to on.
    factory::set_bootloader("B233");
    sim::reset();
    qvhw::Modems::Sarn::Rev2 unit;
    ASSERT_TRUE(unit.Init());
    // A file left by an earlier run would hide whether power-on creates one, which it must not.
    std::remove(file);
    unit.PowerOnModule();
    EXPECT_NE(::access(file, F_OK), 0) << "written only where the file is";

    // From here on the file exists, so the next power changes have to rewrite it. Its content
    // matches the present state, on.
    std::FILE* f = std::fopen(file, "w");
    ASSERT_TRUE(f);
    std::fputs("1\n", f);
    std::fclose(f);
    unit.PowerOffModule();
    EXPECT_EQ(lum::test::read_file(file), "0\n");
    unit.PowerOnModule();
    EXPECT_EQ(lum::test::read_file(file), "1\n");
    // line B low then high again: off and on, in that order
    auto const b = sim::pin_history(sim::module_line_b);
    // Fatal, because size() - 2 would wrap around with fewer than two entries.
    ASSERT_GE(b.size(), 2u);
    EXPECT_FALSE(b[b.size() - 2].high);
    EXPECT_TRUE(b.back().high);
    unit.Close();
    std::remove(file);
    factory::use_file();
}
