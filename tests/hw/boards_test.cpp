// Boards on the simulated board: what Init sets up, the module power
// sequences in time, the reset switch, LAN port power and Close.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <tuple>
#include <vector>

#include "board_fixture.h"
#include "qvhw/boards/brevo.h"
#include "qvhw/boards/lomar.h"
#include "qvhw/boards/orlen.h"
#include "qvhw/boards/unknown_ks8695.h"

using namespace hwtest;
namespace reg = qvhw::ks8695;
namespace Boards = qvhw::Boards;

namespace {

// A module line changed: when (ms after the call), which pin, to what.
struct change {
    // Whole milliseconds, rounded down from the simulated clock's microseconds.
    std::uint64_t ms;
    unsigned pin;
    bool output;
    // The pin's bit in the data register, kept even while the pin is an input. So {750, 13, false,
    // true} means that at 750 ms pin 13 became an input with its data bit still set.
    bool high;
    // Lets EXPECT_EQ compare whole vectors of changes, order included.
    bool operator==(change const& o) const {
        return std::tie(ms, pin, output, high) == std::tie(o.ms, o.pin, o.output, o.high);
    }
};

// Used by the test library to print a mismatch, for example as "500ms GPIO12 out high".
std::ostream& operator<<(std::ostream& out, change const& c) {
    return out << c.ms << "ms GPIO" << c.pin << (c.output ? " out " : " in ")
               << (c.high ? "high" : "low");
}

// The changes of the given pins made by the writes after `from`.
std::vector<change> changes(std::size_t from, std::uint64_t start,
                            std::vector<unsigned> const& pins) {
    auto writes = sim::register_writes();
    // The replay starts at the first recorded write, not at `from`, because a change can be seen
    // only against the mode and data that the earlier writes left.
    std::uint32_t mode = 0, data = 0;
    std::vector<change> out;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        auto const& w = writes[i];
        // One write sets one of the two registers; the other keeps its last value, so a pin's
        // direction and level can be reported together.
        std::uint32_t new_mode = mode, new_data = data;
        if (w.offset == reg::gpio_mode_register)
            new_mode = w.value;
        else if (w.offset == reg::gpio_data_register)
            new_data = w.value;
        else
            continue;
        // A write that touches several pins reports them in the order of `pins`, not by number:
        // with {13, 12, 10}, pin 13 comes before 12. A write that leaves the given pins as they
        // were adds nothing.
        if (i >= from)
            for (unsigned p : pins)
                if (bit(new_mode ^ mode, p) || bit(new_data ^ data, p))
                    out.push_back({(w.time - start) / 1000, p, bit(new_mode, p), bit(new_data, p)});
        mode = new_mode;
        data = new_data;
    }
    return out;
}

// The order in which pins became outputs.
std::vector<unsigned> outputs_in_order() {
    std::vector<unsigned> order;
    // Counts from all pins being inputs, so the mode register must start at zero for the result to
    // hold just the pins that Init switched.
    std::uint32_t mode = 0;
    for (auto const& w : sim::register_writes()) {
        if (w.offset != reg::gpio_mode_register)
            continue;
        // Pins switched by the same write are listed in rising order. A pin that goes back to
        // input and then out again is listed twice.
        for (unsigned p = 0; p < 32; ++p)
            if (bit(w.value, p) && !bit(mode, p))
                order.push_back(p);
        mode = w.value;
    }
    return order;
}

// Lomar and Brevo boards behind one face for the tables.
struct any_board {
    // The templates below fill these members by position, so their order here and there must
    // agree.
    std::function<bool()> init;
    std::function<void()> close;
    std::function<void(bool)> module_power;
    std::function<bool()> module_powered;
    std::function<bool()> reset_switch;
    std::function<void(bool)> lan_power;
    std::function<qvhw::Leds::LEDInterface*()> status, signal;
    // Shares ownership of the board and deletes it as its real type, although the pointer is to
    // void.
    std::shared_ptr<void> keep;
};

// Every call builds a new board, owned jointly by the lambdas and `keep`, so a copied any_board
// still works on the same object.
template <class Board>
any_board make() {
    auto b = std::make_shared<Board>();
    return {[b] { return b->Init(); },
            [b] { b->Close(); },
            [b](bool on) { b->ModulePower(on); },
            [b] { return b->ModulePower(); },
            [b] { return b->ReadConfigResetSwitch(); },
            [b](bool on) { b->LANPowerControl(on); },
            [b] { return b->StatusLED(); },
            [b] { return b->SignalLED(); },
            b};
}

// Module power and the reset switch are stand-alone stubs here: switching does nothing, and both
// reads answer false. That fits the table's row, which has no reset pin and no module outputs.
template <>
any_board make<Boards::UnknownKS8695::Rev>() {
    auto b = std::make_shared<Boards::UnknownKS8695::Rev>();
    return {[b] { return b->Init(); }, [b] { b->Close(); }, [](bool) {}, [] { return false; },
            [] { return false; },      [b](bool on) { b->LANPowerControl(on); },
            [b] { return b->StatusLED(); }, [b] { return b->SignalLED(); }, b};
}

struct board_row {
    char const* name;
    // A function and not a board, so that a test can reset the simulation before the board is
    // constructed.
    any_board (*make)();
    std::vector<unsigned> outputs;   // in the order Init makes them
    int reset_pin;                   // -1: none
    // True if Init leaves the WAN port on: bit 4 of its power register is then clear and one
    // interface request has been made.
    bool wan_powered;
};

// Lomar's revisions use GPIO 10 differently: it is the reset switch on Rev1, but an output on
// Rev3, where the switch moves to GPIO 2. Brevo makes 13 an output before 12, the reverse of
// Lomar.
std::vector<board_row> const boards = {
    {"Lomar Rev1", make<Boards::Lomar::Rev1>, {15, 14, 7, 6, 4, 5, 12, 13}, 10, false},
    {"Lomar Rev3", make<Boards::Lomar::Rev3>, {15, 14, 7, 6, 4, 5, 12, 13, 10}, 2, false},
    {"Brevo Rev2", make<Boards::Brevo::Rev2>, {15, 14, 7, 6, 4, 5, 13, 12}, 0, true},
    {"Brevo Rev3", make<Boards::Brevo::Rev3>, {15, 14, 7, 6, 4, 5, 13, 12}, 0, true},
    {"UnknownKS8695", make<Boards::UnknownKS8695::Rev>, {15, 14, 7, 6}, -1, false},
};

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class BoardTest : public board_test {};

}  // namespace

TEST_F(BoardTest, InitSetsUpPinsPortsAndLeds) {
    for (auto const& row : boards) {
        SCOPED_TRACE(row.name);
        sim::reset();
        // Matches the all-input start that outputs_in_order assumes; a pin already set here could
        // be counted as one that Init switched.
        sim::set_register(reg::gpio_mode_register, 0);
        any_board board = row.make();
        ASSERT_TRUE(board.init());
        EXPECT_EQ(outputs_in_order(), row.outputs);
        std::uint32_t mode = sim::register_value(reg::gpio_mode_register);
        // A pin of -1 would become a huge shift count in bit(), which is undefined.
        if (row.reset_pin >= 0) {
            EXPECT_FALSE(bit(mode, row.reset_pin)) << "reset switch is no input";
        }
        std::uint32_t data = sim::register_value(reg::gpio_data_register);
        for (unsigned led_pin : {14, 15, 6, 7})
            EXPECT_FALSE(bit(data, led_pin)) << "LED pin " << led_pin << " lit";
        EXPECT_EQ(sim::register_value(reg::switch_power_a_register), 0x100010u);
        EXPECT_EQ(sim::register_value(reg::switch_power_b_register), 0u);
        // A set bit means the port is off, hence the negation.
        EXPECT_EQ(bit(sim::register_value(reg::wan_power_register), 4), !row.wan_powered);
        EXPECT_EQ(sim::interface_requests().size(), row.wan_powered ? 1u : 0u);
    }
}

TEST_F(BoardTest, InitFailsWithoutTheWindow) {
    for (auto const& row : boards) {
        SCOPED_TRACE(row.name);
        sim::reset();
        // Has to follow the reset and come before Init, which opens the device.
        sim::fail_open("/dev/mem", ENOENT);
        any_board board = row.make();
        captured_output out;
        EXPECT_FALSE(board.init());
        EXPECT_EQ(out.text(), "ks8695: open mem failed: No such file or directory\n");
        // Without the register window a LED call must neither crash nor write, which the empty
        // write list confirms.
        board.status()->Mode(3);
        EXPECT_TRUE(sim::register_writes().empty());
    }
}

// Switching on starts with a full switch-off, even from a powered module. Lomar Rev1 drops 13 at 0
// ms and 12 at 2000, raises 12 at 3000 and 13 at 3500, and returns at 5000. Brevo ends its
// power-on with 13 as an input whose data bit is high, so its switch-off shows 13 twice at 0 ms:
// first as a high output, then low.
TEST_F(BoardTest, ModulePowerSequencesInTime) {
    using C = change;
    struct {
        char const* board;
        bool on;
        std::vector<change> expected;
        std::uint64_t duration_ms;
        bool powered;
    } const rows[] = {
        {"Lomar Rev1", false, {C{0, 13, true, false}, C{2000, 12, true, false}}, 2500, false},
        {"Lomar Rev1", true,
         {C{0, 13, true, false}, C{2000, 12, true, false}, C{3000, 12, true, true},
          C{3500, 13, true, true}},
         5000, true},
        {"Lomar Rev3", false,
         {C{0, 13, true, false}, C{2000, 12, true, false}, C{2500, 10, true, false}}, 2500, false},
        {"Lomar Rev3", true,
         {C{0, 13, true, false}, C{2000, 12, true, false}, C{2500, 10, true, false},
          C{2500, 10, true, true}, C{3000, 12, true, true}, C{3500, 13, true, true}},
         5000, true},
        {"Brevo Rev2", false, {C{0, 12, true, false}, C{0, 13, true, true}, C{0, 13, true, false}},
         0, false},
        {"Brevo Rev2", true,
         {C{0, 12, true, false}, C{250, 13, true, true}, C{500, 12, true, true},
          C{750, 13, false, true}},
         750, true},
        {"Brevo Rev3", false,
         {C{0, 12, true, true}, C{0, 12, true, false}, C{0, 13, true, true},
          C{0, 13, true, false}},
         0, false},
        {"Brevo Rev3", true,
         {C{0, 12, true, true}, C{0, 12, true, false}, C{250, 13, true, true},
          C{500, 12, true, true}, C{750, 13, false, true}, C{750, 12, false, true}},
         750, true},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.board << (row.on ? " on" : " off"));
        sim::reset();
        // The names in `rows` must match a name in `boards` exactly, since the result is used
        // directly.
        auto const& b = *std::find_if(boards.begin(), boards.end(), [&](auto const& r) {
            return std::string(r.name) == row.board;
        });
        any_board board = b.make();
        ASSERT_TRUE(board.init());
        board.module_power(true);   // from a powered module
        // Both marks are taken after the first power-on, so its writes and its delays stay out of
        // the expected values.
        std::size_t from = sim::register_writes().size();
        std::uint64_t start = sim::now();
        board.module_power(row.on);
        EXPECT_EQ(changes(from, start, {13, 12, 10}), row.expected);
        // Measures the whole call, including waits after the last change: Lomar Rev1 makes its
        // last switch-off change at 2000 ms but returns at 2500.
        EXPECT_EQ((sim::now() - start) / 1000, row.duration_ms);
        EXPECT_EQ(board.module_powered(), row.powered);
        // On these boards the WAN port follows the module: on clears bit 4, off sets it.
        if (b.wan_powered) {
            EXPECT_EQ(bit(sim::register_value(reg::wan_power_register), 4), !row.on)
                << "WAN port power";
        }
    }
}

TEST_F(BoardTest, ResetSwitchReadsPressedWhileItsPinIsLow) {
    for (auto const& row : boards) {
        SCOPED_TRACE(row.name);
        sim::reset();
        any_board board = row.make();
        ASSERT_TRUE(board.init());
        EXPECT_FALSE(board.reset_switch());
        // One pin at a time is pulled low and then released, so a board that reads the wrong pin
        // fails at two numbers. With a reset pin of -1 no pin matches, and the switch must read as
        // released throughout.
        for (unsigned pin = 0; pin < 32; ++pin) {
            sim::drive_input(pin, false);
            EXPECT_EQ(board.reset_switch(), int(pin) == row.reset_pin) << "GPIO " << pin;
            sim::drive_input(pin, true);
        }
    }
}

TEST_F(BoardTest, LanPowerAndClose) {
    for (auto const& row : boards) {
        SCOPED_TRACE(row.name);
        sim::reset();
        any_board board = row.make();
        ASSERT_TRUE(board.init());
        board.lan_power(false);
        // Register A holds the same value with LAN power on or off; the switching shows in
        // register B, which is zero while the power is on.
        EXPECT_EQ(sim::register_value(reg::switch_power_a_register), 0x100010u);
        EXPECT_EQ(sim::register_value(reg::switch_power_b_register), 0x100010u);
        board.lan_power(true);
        EXPECT_EQ(sim::register_value(reg::switch_power_b_register), 0u);

        // Lights pins 14 and 7 first, so that the dark LEDs after Close prove that Close turned
        // them off.
        board.status()->Mode(3);
        board.signal()->Mode(2);
        std::uint32_t lit = sim::register_value(reg::gpio_data_register);
        EXPECT_TRUE(bit(lit, 14) && bit(lit, 7));
        // Counted just before Close, which must release exactly one descriptor.
        int open = sim::open_descriptors();
        board.close();
        std::uint32_t data = sim::register_value(reg::gpio_data_register);
        for (unsigned led_pin : {14, 15, 6, 7})
            EXPECT_FALSE(bit(data, led_pin)) << "LED pin " << led_pin << " lit after Close";
        EXPECT_EQ(sim::open_descriptors(), open - 1) << "window descriptor";
    }
}

TEST_F(BoardTest, OrlenMainBoard) {
    Boards::Orlen::Rev1::MainBoard board;
    ASSERT_TRUE(board.Init());
    // the DCE outputs go high before they drive
    for (unsigned pin : {4u, 5u}) {
        auto history = sim::pin_history(pin);
        // Stops before the indexing below if there are not two states. The pin must first be an
        // input with its data bit high and then an output; in the other order it could drive low
        // for a moment.
        ASSERT_EQ(history.size(), 2u) << "GPIO " << pin;
        EXPECT_FALSE(history[0].output);
        EXPECT_TRUE(history[0].high);
        EXPECT_TRUE(history[1].output);
        EXPECT_TRUE(history[1].high);
    }
    EXPECT_EQ(sim::register_value(reg::switch_power_a_register), 0x100010u);
    EXPECT_TRUE(bit(sim::register_value(reg::wan_power_register), 4));
    sim::drive_input(10, false);
    EXPECT_TRUE(board.ReadConfigResetSwitch());
    board.StatusLED()->Mode(3);
    // The status LED goes through the co-processor here, not a GPIO pin: Mode(3) arrives there as
    // led_mode 32.
    EXPECT_EQ(sim::coprocessor_state(sim::coprocessor_id::main_board).led_mode, 32u);
    board.Close();
    EXPECT_EQ(sim::coprocessor_state(sim::coprocessor_id::main_board).open_descriptors, 1)
        << "the co-processor device stays open";
}
