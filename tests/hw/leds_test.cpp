// LEDs of two GPIO pins and their owner locks.
#include <gtest/gtest.h>

#include <cstdint>

#include "board_fixture.h"
#include "qv/zel/locker.h"
#include "qvhw/ks8695.h"
#include "qvhw/leds.h"

using namespace hwtest;
using qv::zel::Locker;
using qvhw::Leds::LocalTTLEDController;
using qvhw::Leds::TwoToneLED;

namespace {

// Owners above 4 GiB, as on any 64-bit host.
void const* const owner_a = reinterpret_cast<void const*>(std::uintptr_t{0x7f12345678a0});
// The tests use both owners as identities and never dereference them. The addresses need more than
// 32 bits, so a message that cut a pointer short would not match the expected text.
void const* const owner_b = reinterpret_cast<void const*>(std::uintptr_t{0x7f12345678b0});

// SetUp follows a fixed order: the window is opened before the pins use it, and both pins become
// outputs before led.Init, which would fail otherwise. Tests then change the LED through `led` and
// read the result back from the pins with lit().
class LedTest : public board_test {
protected:
    void SetUp() override {
        board_test::SetUp();
        ASSERT_TRUE(window.Init());
        first.Mode(true);
        second.Mode(true);
        ASSERT_TRUE(led.Init());
    }
    // 0 dark, 2 second pin lit, 3 first pin lit, -1 both
    int lit() const {
        bool f = first.State(), s = second.State();
        // The results 2 and 3 equal the modes that light those pins. No test expects -1, so both
        // pins high at once is a failure everywhere.
        return f && s ? -1 : f ? 3 : s ? 2 : 0;
    }

    // The order of these members matters: the pins refer to the window, `two` to the pins and
    // `led` to `two`, and members are built in this order and destroyed in reverse.
    qvhw::ks8695::ks8695 window;
    qvhw::ks8695::ks8695Gpio first{window, 14};
    qvhw::ks8695::ks8695Gpio second{window, 15};
    TwoToneLED two{first, second};
    LocalTTLEDController led{"Status", two};
};

}  // namespace

TEST(LockerTest, ConflictsPrintWholeAddresses) {
    Locker lock("Signal");
    {
        // Each block captures anew, so its text holds the messages of that step alone.
        captured_output out;
        EXPECT_TRUE(lock.Lock(owner_a));
        // The lock does not nest: a second Lock by the holder itself is refused and reported just
        // like a stranger's.
        EXPECT_FALSE(lock.Lock(owner_a));
        EXPECT_FALSE(lock.Lock(owner_b));
        EXPECT_EQ(out.text(),
                  "Unable to set Signal Locker, storedLocker 0x7f12345678a0, locker 0x7f12345678a0\n"
                  "Unable to set Signal Locker, storedLocker 0x7f12345678a0, locker 0x7f12345678b0\n");
    }
    {
        captured_output out;
        lock.Unlock(owner_b);
        EXPECT_TRUE(lock.ValidateLock(owner_a)) << "a stranger's unlock freed it";
        EXPECT_EQ(out.text(),
                  "Unable to unlock Signal Locker, storedLocker 0x7f12345678a0, locker "
                  "0x7f12345678b0\n");
    }
    {
        captured_output out;
        lock.Unlock(owner_a);
        EXPECT_FALSE(lock.Locked());
        // A free lock stores null, so null validates and the former holder no longer does. Null
        // cannot take the lock, though: that attempt prints the one expected message, while
        // unlocking a free lock with null prints nothing.
        EXPECT_TRUE(lock.ValidateLock(nullptr));
        EXPECT_FALSE(lock.ValidateLock(owner_a));
        lock.Unlock(nullptr);
        EXPECT_FALSE(lock.Lock(nullptr));
        EXPECT_EQ(out.text(), "Unable to set Signal Locker, storedLocker 0x0, locker 0x0\n");
    }
}

TEST_F(LedTest, ModesLightThePins) {
    struct {
        unsigned char mode;
        int lit;   // after the mode, starting from mode 3
    } const rows[] = {{0, 0}, {2, 2}, {3, 3}, {6, 3}, {1, 3}, {5, 3}, {7, 3}, {255, 3}};
    for (auto const& row : rows) {
        SCOPED_TRACE(::testing::Message() << "mode " << int(row.mode));
        // Starting from mode 3 makes an ignored mode visible: 1, 5, 7 and 255 leave the first pin
        // lit.
        led.Mode(3);
        led.Mode(row.mode);
        EXPECT_EQ(lit(), row.lit);
        // Mode 6 leaves the same pin lit as an ignored mode would, so the pins cannot tell the two
        // apart; SupportsMode does.
        EXPECT_EQ(led.SupportsMode(row.mode), row.mode == 0 || row.mode == 2 || row.mode == 3 ||
                                                  row.mode == 6);
    }
}

TEST_F(LedTest, ALockedLedObeysOnlyItsHolder) {
    led.Mode(3);
    EXPECT_EQ(lit(), 3);
    ASSERT_TRUE(led.Lock(owner_a));
    led.Mode(2);
    EXPECT_EQ(lit(), 3) << "ordinary mode change while locked";
    led.Mode(2, owner_b);
    EXPECT_EQ(lit(), 3) << "a stranger changed it";
    led.Mode(2, owner_a);
    EXPECT_EQ(lit(), 2);
    led.Unlock(owner_a);
    EXPECT_EQ(lit(), 2) << "the holder's last mode stays";
    // An owner that is passed in must match the stored one, even on a free LED. The plain call
    // below, without an owner, is the one that works after Unlock.
    led.Mode(0, owner_a);
    EXPECT_EQ(lit(), 2) << "a former holder changed a free LED";
    led.Mode(0);
    EXPECT_EQ(lit(), 0);
}

TEST_F(LedTest, CloseDarkensALitLed) {
    // The LED is lit first, since a dark one would pass even if Close did nothing.
    led.Mode(3);
    EXPECT_TRUE(led.Close());
    EXPECT_EQ(lit(), 0);
}

TEST_F(LedTest, InitNeedsBothPinsAsOutputs) {
    second.Mode(false);
    // Serves as a marker: an Init that darkened the pins before checking their direction would
    // pull this one low.
    first.State(true);
    TwoToneLED other(first, second);
    captured_output out;
    EXPECT_FALSE(other.Init());
    EXPECT_EQ(out.text(), "ASSERT FAILED: \t../hw-leds:27 Init(...)\n");
    EXPECT_TRUE(first.State()) << "pins driven although Init failed";
}

TEST_F(LedTest, ModeChangesAreTimedPinWrites) {
    sim::advance(1000);
    led.Mode(3);
    sim::advance(250000);
    led.Mode(2);
    sim::advance(250000);
    led.Mode(0);
    // Each pin has three entries although three modes were set after Init. Mode 3 found pin 15 low
    // already and mode 0 found pin 14 low already, and a level that does not change is not
    // expected in the history.
    auto a = sim::pin_history(14), b = sim::pin_history(15);
    // Init made them outputs (low) at time 0
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[1].time, 1000u);
    EXPECT_TRUE(a[1].high);
    // 1000 + 250000 is 251000. The change from mode 3 to 2 lowers this pin and raises the other at
    // the same simulated time.
    EXPECT_EQ(a[2].time, 251000u);
    EXPECT_FALSE(a[2].high);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[1].time, 251000u);
    EXPECT_TRUE(b[1].high);
    EXPECT_EQ(b[2].time, 501000u);
    EXPECT_FALSE(b[2].high);
}
