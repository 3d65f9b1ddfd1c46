// The register window and its pins on the simulated board.
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "qvhw/ks8695.h"

using namespace hwtest;
using qvhw::ks8695::ks8695;
using qvhw::ks8695::ks8695Gpio;
namespace reg = qvhw::ks8695;

namespace {

// Gives the tests the simulated board. A test opens a ks8695 window, acts through it or through
// ks8695Gpio pins that refer to it, and then compares the simulator's registers, write log and
// descriptor count. Tests that go through several rows call sim::reset themselves, since the
// fixture sets up once per test.
class WindowTest : public board_test {};

}  // namespace

TEST_F(WindowTest, InitFailuresPrintTheirLineAndLeavePinsInert) {
    struct {
        char const* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*fault)();
        // The open failure ends with the system's text for the injected EACCES; the map failure
        // prints a fixed text without the error.
        char const* line;
    } const rows[] = {
        {"open", [] { sim::fail_open("/dev/mem", EACCES); },
         "ks8695: open mem failed: Permission denied\n"},
        {"map", [] { sim::fail_map(EINVAL); }, "ks8695: Register Memory Map Failed.\n"},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        sim::reset();
        row.fault();
        ks8695 window;
        // The pin is bound to a window that is not open yet. After the failed Init its setters
        // must write nothing and its getters return false, instead of reaching for registers that
        // were not mapped.
        ks8695Gpio pin(window, 15);
        captured_output out;
        EXPECT_FALSE(window.Init());
        EXPECT_EQ(out.text(), row.line);
        pin.Mode(true);
        pin.State(true);
        EXPECT_FALSE(pin.Mode());
        EXPECT_FALSE(pin.State());
        EXPECT_TRUE(sim::register_writes().empty());
    }
}

TEST_F(WindowTest, CloseKeepsTheMappingAndReleasesTheDescriptor) {
    int before = sim::open_descriptors();
    ks8695 window;
    ASSERT_TRUE(window.Init());
    EXPECT_EQ(sim::open_descriptors(), before + 1);
    window.Close();
    EXPECT_EQ(sim::open_descriptors(), before);
    // A mapping outlives the descriptor it was made from, so a pin created after Close still
    // reaches the register. Pin 3 as an output sets 1 << 3, which is 8.
    ks8695Gpio pin(window, 3);
    pin.Mode(true);
    EXPECT_EQ(sim::register_value(reg::gpio_mode_register), 1u << 3);
}

TEST_F(WindowTest, SwitchPortPowerChangesOnlyTheSelectedBits) {
    // Mask bits 0 and 1 select the ports of register A, bits 2 and 3 those of register B. A set
    // register bit means powered down, so switching on clears: from 0x100010, mask 1 leaves 0x10
    // in A, mask 2 leaves 0x100000, and mask 12 leaves 0 in B. Mask 0 changes neither.
    struct {
        unsigned mask;
        bool on;
        std::uint32_t a, b;   // registers after, from all ports powered down
    } const rows[] = {
        {12, true, 0x100010, 0},  {3, true, 0, 0x100010},      {1, true, 0x10, 0x100010},
        {2, true, 0x100000, 0x100010}, {4, true, 0x100010, 0x10}, {8, true, 0x100010, 0x100000},
        {0, true, 0x100010, 0x100010},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(::testing::Message() << "mask " << row.mask);
        sim::reset();
        // 0x8000 is outside the power bits 0x100010. It must still be set afterwards, which a
        // plain write in place of read, change and write would break.
        sim::set_register(reg::switch_power_a_register, 0x100010 | 0x8000);
        sim::set_register(reg::switch_power_b_register, 0x100010 | 0x8000);
        ks8695 window;
        ASSERT_TRUE(window.Init());
        window.LANPowerControl(row.mask, row.on);
        EXPECT_EQ(sim::register_value(reg::switch_power_a_register), row.a | 0x8000);
        EXPECT_EQ(sim::register_value(reg::switch_power_b_register), row.b | 0x8000);
    }
    sim::reset();
    ks8695 window;
    ASSERT_TRUE(window.Init());
    // Switching off goes the other way and sets both power bits of B.
    window.LANPowerControl(12, false);
    EXPECT_EQ(sim::register_value(reg::switch_power_b_register), 0x100010u);
    EXPECT_EQ(sim::register_value(reg::switch_power_a_register), 0u);
    // Writing back an unchanged value would not show in the register, so the write log is searched
    // for A's offset.
    for (auto const& w : sim::register_writes())
        EXPECT_NE(w.offset, reg::switch_power_a_register) << "register A written";
}

TEST_F(WindowTest, WanPowerKeepsTheOtherBits) {
    sim::set_register(reg::wan_power_register, 0x80000001);
    ks8695 window;
    ASSERT_TRUE(window.Init());
    window.WANPowerControl(false);
    // Off sets 0x10 and on clears it. The top and bottom bits, set beforehand, must come through
    // both changes.
    EXPECT_EQ(sim::register_value(reg::wan_power_register), 0x80000011u);
    window.WANPowerControl(true);
    EXPECT_EQ(sim::register_value(reg::wan_power_register), 0x80000001u);
}

TEST_F(WindowTest, PinsTouchOnlyTheirOwnBit) {
    ks8695 window;
    ASSERT_TRUE(window.Init());
    ks8695Gpio p15(window, 15), p10(window, 10), p13(window, 13);
    p15.Mode(true);
    EXPECT_EQ(sim::register_value(reg::gpio_mode_register), 1u << 15);
    EXPECT_TRUE(p15.Mode());
    EXPECT_FALSE(p10.Mode());

    // an input reads the level from outside, an output what was written
    sim::drive_input(10, false);
    EXPECT_FALSE(p10.State());
    sim::drive_input(10, true);
    EXPECT_TRUE(p10.State());
    p15.State(true);
    EXPECT_TRUE(p15.State());
    p15.State(false);
    EXPECT_FALSE(p15.State());

    // With all mode bits set, clearing bit 13 alone gives 0xFFFFDFFF; a change to any other pin's
    // direction would show.
    sim::set_register(reg::gpio_mode_register, 0xFFFFFFFF);
    p13.SetFloating();
    EXPECT_EQ(sim::register_value(reg::gpio_mode_register), ~(1u << 13));
    // Nothing drives pin 13 here, and a floating pin is expected to read high.
    EXPECT_TRUE(bit(sim::register_value(reg::gpio_data_register), 13));
}

TEST_F(WindowTest, WanSettingSendsTheDriverBlockOnEth1) {
    ks8695 window;
    ASSERT_TRUE(window.Init());
    EXPECT_TRUE(window.WANForce100FD());
    auto calls = sim::interface_requests();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].interface, "eth1");
    EXPECT_EQ(calls[0].request, 0x89FFul);
    std::vector<std::uint8_t> expected = {0x15, 0, 19, 0, 0, 0, 0, 0, 1, 0,
                                          0,    0, 1,  0, 0, 0, 1, 0, 0, 0};
    // The block is compared byte by byte, so a field that changes its width or place is caught
    // even when the request number is right.
    EXPECT_EQ(calls[0].data, expected);

    int before = sim::open_descriptors();
    sim::fail_request("eth1", 0x89FF, EOPNOTSUPP);
    captured_output out;
    EXPECT_FALSE(window.WANForce100FD());
    EXPECT_EQ(out.text(), "ks8695: ioctl: set wan parameters: failed\n");
    EXPECT_EQ(sim::open_descriptors(), before) << "socket left open";

    sim::fail_socket(EPERM);
    // Without a socket the call fails silently. `out` has been capturing since the failed request,
    // so its text must still be that one line.
    EXPECT_FALSE(window.WANForce100FD());
    EXPECT_EQ(out.text(), "ks8695: ioctl: set wan parameters: failed\n") << "no second line";
}

// Threads that each drive their own pins of the shared registers must
// never undo each other's bits.
TEST_F(WindowTest, ConcurrentPinChangesLoseNoUpdate) {
    ks8695 window;
    ASSERT_TRUE(window.Init());
    // Yielding at a register read lets other threads run between the read and the write of a pin
    // change, so a change made without mutual exclusion has many chances to lose a bit.
    sim::set_yield_on_read(true);
    // Keep the round count odd: the last r is then 1500, and r % 2 == 0 leaves the pins on. Thread
    // t owns pins t * 4 to t * 4 + 3, together 0 to 15, which is where 0xFFFF comes from.
    constexpr unsigned threads = 4, pins_each = 4, rounds = 1501;
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&window, t] {
            // Each thread has its own pin objects and shares just the window, so exclusion cannot
            // rest on something kept in a pin.
            std::vector<ks8695Gpio> pins;
            for (unsigned p = 0; p < pins_each; ++p)
                pins.emplace_back(window, t * pins_each + p);
            for (unsigned r = 0; r < rounds; ++r)
                for (auto& pin : pins) {
                    pin.Mode(r % 2 == 0);
                    pin.State(r % 2 == 0);
                }
        });
    }
    for (auto& w : workers)
        w.join();
    // the last round made every pin an output and drove it high
    EXPECT_EQ(sim::register_value(reg::gpio_mode_register), 0xFFFFu);
    EXPECT_EQ(sim::register_value(reg::gpio_data_register) & 0xFFFF, 0xFFFFu);
    // each pin change alters one mode bit: a write that alters more has
    // put back a bit another thread had just changed
    std::uint32_t mode = 0;
    unsigned clobbering = 0, writes = 0;
    for (auto const& w : sim::register_writes()) {
        if (w.offset != reg::gpio_mode_register)
            continue;
        ++writes;
        // XOR marks the bits that differ between two writes in a row. From 0x0011 to 0x0031 is one
        // bit, as it should be; from 0x0011 to 0x0020 is three, because pins 0 and 4 were undone
        // while pin 5 was set.
        if (__builtin_popcount(w.value ^ mode) > 1)
            ++clobbering;
        mode = w.value;
    }
    // 4 * 4 * 1501 is 24016: one mode write for each Mode call, and none from State or Init.
    EXPECT_EQ(writes, threads * pins_each * rounds);
    EXPECT_EQ(clobbering, 0u);
}
