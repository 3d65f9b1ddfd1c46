// The reset switch pressed through its file on the simulated board: every
// board wires its own pin, a press holds that pin alone for the time
// written (on the board's clock), and the file is taken at the next
// reading.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "board_fixture.h"
#include "lum/platform/reset_switch_model.h"
#include "qvhw/modems/orlen.h"
#include "qvhw/modems/sarn.h"
#include "qvhw/modems/tavic.h"
#include "qvhw/modems/wendra.h"
#include "support/device.h"

using namespace hwtest;
using qvhw::Modems::ZEL;
namespace model = lum::platform::reset_switch_model;

namespace {

// Gives every board class a plain function of the same type, so a table row can hold a pointer to
// it and the unit is built later, on a freshly reset board.
template <class Unit>
std::unique_ptr<ZEL> make() {
    return std::make_unique<Unit>();
}

// The result of mkdir is ignored because the directory may be there already. The stream is a
// temporary, so the file is closed on return and the next reading finds the whole text.
void write_press(std::string const& text) {
    ::mkdir("/run/sim", 0755);
    std::ofstream(model::press_file) << text;
}

bool press_file_there() { return ::access(model::press_file, F_OK) == 0; }

// TearDown removes a press that a failed test left behind, since the next test's first reading
// would take it. Holds run on simulated time, moved by sim::advance, so no test really waits.
class ResetSwitchTest : public board_test {
protected:
    void TearDown() override {
        ::unlink(model::press_file);
        board_test::TearDown();
    }
};

TEST_F(ResetSwitchTest, APressHoldsEachBoardsOwnSwitchForItsTime) {
    struct row {
        char const* name;
        std::unique_ptr<ZEL> (*make)();
    } const rows[] = {
        {"Tavic Rev1", make<qvhw::Modems::Tavic::Rev1>},
        {"Tavic Rev3", make<qvhw::Modems::Tavic::Rev3>},
        {"Wendra Rev1", make<qvhw::Modems::Wendra::Rev1>},
        {"ZELOrlen", make<qvhw::Modems::Orlen::Rev1::ZELOrlen>},
        {"Sarn Rev2", make<qvhw::Modems::Sarn::Rev2>},
        {"Sarn Rev3", make<qvhw::Modems::Sarn::Rev3>},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        sim::reset();
        auto unit = r.make();
        ASSERT_TRUE(unit->Init());
        bool const powered = unit->ModulePower();
        // Reads the switch before any press. If a board's pin or its polarity were wrong, it could
        // read as pressed from the start, and the check after the press would prove nothing.
        EXPECT_FALSE(unit->ReadConfigResetSwitch());

        write_press("0.5\n");
        EXPECT_TRUE(unit->ReadConfigResetSwitch());
        EXPECT_FALSE(press_file_there()) << "the press is taken at the reading";
        // the switch's pin alone: the module's lines read as before
        EXPECT_EQ(unit->ModulePower(), powered);
        // 0.5 s is 500000 microseconds. At 499999 the switch is still held and one microsecond
        // later it is free, so the end of the hold is exclusive.
        sim::advance(499999);
        EXPECT_TRUE(unit->ReadConfigResetSwitch());
        sim::advance(1);
        EXPECT_FALSE(unit->ReadConfigResetSwitch());
        unit->Close();
    }
}

TEST_F(ResetSwitchTest, ATextThatIsNoHoldIsTakenAndNoted) {
    qvhw::Modems::Tavic::Rev1 unit;
    ASSERT_TRUE(unit.Init());
    write_press("soon\n");
    EXPECT_FALSE(unit.ReadConfigResetSwitch());
    // The unusable text is consumed too. If the file stayed, each later reading would meet it
    // again.
    EXPECT_FALSE(press_file_there());
    EXPECT_NE(lum::test::read_file("/var/log/sim/board.log").find("reset switch: no press of soon"),
              std::string::npos);
    unit.Close();
}

TEST(ResetSwitchPress, TheHoldIsSecondsWithUpToSixDecimals) {
    // The accepted range is 0.000001 to 3600 seconds, both included, with zero refused in any
    // spelling. One line end, LF or CR LF, may follow, but no blank, sign, exponent or unit. The
    // row of twenty nines is larger than 64 bits can hold, so the parser has to refuse it and not
    // let it wrap round.
    struct row {
        char const* text;
        bool taken;
        // Decimals count as if filled up to six digits: ".25" becomes 250000 and "0.000001"
        // becomes 1. A seventh digit is refused, not rounded.
        std::uint64_t us;
    } const rows[] = {
        {"1", true, 1000000},        {"1\n", true, 1000000},   {"2.5\r\n", true, 2500000},
        {".25", true, 250000},       {"3.", true, 3000000},    {"0.000001", true, 1},
        {"3600", true, 3600000000u}, {"0", false, 0},          {"0.0", false, 0},
        {"", false, 0},              {".", false, 0},          {"\n", false, 0},
        {"3600.000001", false, 0},   {"99999999999999999999", false, 0},
        {"0.0000001", false, 0},     {"1.2.3", false, 0},      {"-1", false, 0},
        {"+1", false, 0},            {" 1", false, 0},         {"1 ", false, 0},
        {"1s", false, 0},            {"1\n2", false, 0},       {"1e3", false, 0},
    };
    for (auto const& r : rows) {
        // The quotes make rows distinguishable that differ just by a blank or a line end.
        SCOPED_TRACE(std::string("\"") + r.text + "\"");
        // No row expects 7, so a refused text that still changed the result would show.
        std::uint64_t us = 7;
        EXPECT_EQ(model::parse_press(r.text, us), r.taken);
        EXPECT_EQ(us, r.taken ? r.us : 7u);
    }
}

}  // namespace
