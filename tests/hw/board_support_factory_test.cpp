// The board-support factory: factory data to unit class.
#include <gtest/gtest.h>

#include <memory>
#include <typeindex>
#include <typeinfo>

#include "board_fixture.h"
#include "lum/platform/factory_model.h"
#include "qv/zel/board_support_factory.h"
#include "qvhw/modems/orlen.h"
#include "qvhw/modems/sarn.h"
#include "qvhw/modems/tavic.h"
#include "qvhw/modems/unknown_ks8695.h"
#include "qvhw/modems/wendra.h"

using namespace hwtest;
using qv::zel::BoardSupportFactory;
using qv::zel::FactoryConfig::Parser;
namespace model = lum::platform::factory_model;
namespace Modems = qvhw::Modems;

namespace {

// Checks which unit class the factory picks for given factory data, along with its recognised
// flag. One test fills the parser's fields by hand and also compares the printed line; the other
// loads data files through the factory model and ReadConfig, then runs the unit through Init, a
// LED change and Close. The classes are kept as type_index values because a type_info can't be
// copied into a table row. The simulated board and the factory model are shared state, which the
// fixture resets around each test.
std::type_index const tavic1 = typeid(Modems::Tavic::Rev1), tavic3 = typeid(Modems::Tavic::Rev3),
                      wendra1 = typeid(Modems::Wendra::Rev1),
                      wendra2 = typeid(Modems::Wendra::Rev2),
                      orlen = typeid(Modems::Orlen::Rev1::ZELOrlen),
                      sarn2 = typeid(Modems::Sarn::Rev2), sarn3 = typeid(Modems::Sarn::Rev3),
                      fallback = typeid(Modems::UnknownKS8695::Rev);

// The whole captured output is compared, so the newline counts and a recognised board must print
// nothing at all.
char const* const unknown = "Unknown board revision\n";
char const* const unreleased = "Unreleased board revision\n";

class FactoryTest : public board_test {
protected:
    void SetUp() override {
        // The base class resets the simulated board first; TearDown undoes the two in the opposite
        // order.
        board_test::SetUp();
        model::clear();
    }
    void TearDown() override {
        model::use_file();
        board_test::TearDown();
    }
};

}  // namespace

// The rows pin down how the fields combine. For product 2000, variants 0 and 2 give Tavic and 3
// gives Wendra, while 1 and 4 fall back as unknown. Product 2001 is unreleased with variant 0 or
// 3, and 2003 gives the same classes as 2002. For 2300, 5001 and 5002 a different variant changes
// nothing, and platforms other than 2 fall back even with a known product code.
TEST_F(FactoryTest, EveryRowOfTheTable) {
    struct {
        // Filled with __LINE__, so a failure in the loop points at its table row.
        int line;
        std::uint32_t platform, product_code, variant, flags;
        std::type_index unit;
        bool recognised;
        char const* printed;
    } const rows[] = {
        {__LINE__, 2, 2000, 0, 0, tavic1, true, ""},
        {__LINE__, 2, 2000, 0, 0x90000, tavic1, true, ""},
        // the digital-I/O variant without the serial board
        {__LINE__, 2, 2000, 2, 0, tavic1, true, ""},
        {__LINE__, 2, 2000, 3, 0, wendra1, true, ""},
        {__LINE__, 2, 2000, 1, 0, fallback, false, unknown},
        {__LINE__, 2, 2000, 4, 0, fallback, false, unknown},
        {__LINE__, 2, 2001, 0, 0, fallback, false, unreleased},
        {__LINE__, 2, 2001, 3, 0, fallback, false, unreleased},
        {__LINE__, 2, 2002, 0, 0, tavic3, true, ""},
        {__LINE__, 2, 2002, 2, 0, tavic3, true, ""},
        {__LINE__, 2, 2002, 3, 0, wendra2, true, ""},
        {__LINE__, 2, 2002, 1, 0, fallback, false, unknown},
        {__LINE__, 2, 2003, 0, 0x40000, tavic3, true, ""},
        {__LINE__, 2, 2003, 2, 0, tavic3, true, ""},
        {__LINE__, 2, 2003, 3, 0, wendra2, true, ""},
        {__LINE__, 2, 2003, 7, 0, fallback, false, unknown},
        {__LINE__, 2, 2300, 0, 0, orlen, true, ""},
        {__LINE__, 2, 2300, 5, 0x10000, orlen, true, ""},
        {__LINE__, 2, 5001, 0, 0, sarn2, true, ""},
        {__LINE__, 2, 5001, 9, 0, sarn2, true, ""},
        {__LINE__, 2, 5002, 0, 0, sarn3, true, ""},
        {__LINE__, 2, 5002, 2, 0, sarn3, true, ""},
        {__LINE__, 2, 2004, 0, 0, fallback, false, unknown},
        {__LINE__, 2, 5003, 0, 0, fallback, false, unknown},
        {__LINE__, 2, 1000, 0, 0, fallback, false, unknown},
        {__LINE__, 0, 1000, 0, 0, fallback, false, unknown},
        {__LINE__, 0, 2000, 0, 0, fallback, false, unknown},
        {__LINE__, 1, 5001, 0, 0, fallback, false, unknown},
        {__LINE__, 3, 2300, 0, 0, fallback, false, unknown},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(::testing::Message() << "row of line " << row.line);
        Parser factory;
        factory.platform = row.platform;
        factory.product_code = row.product_code;
        factory.variant = row.variant;
        factory.flags = row.flags;
        // Starts as the opposite of the expected answer, so a factory that never sets the flag
        // fails the row.
        bool recognised = !row.recognised;
        captured_output out;
        std::unique_ptr<qvhw::Modems::ZEL> unit(
            BoardSupportFactory::ConstructBoardSupport(factory, recognised));
        // Must stop the test here, since the pointer is dereferenced next.
        ASSERT_NE(unit, nullptr);
        // typeid on a reference to the object gives its dynamic class; on the pointer it would
        // give just the pointer's type.
        auto& made = *unit;
        EXPECT_EQ(std::type_index(typeid(made)), row.unit);
        EXPECT_EQ(recognised, row.recognised);
        EXPECT_EQ(out.text(), row.printed);
        // Construction alone must open nothing; the hardware is for Init to open.
        EXPECT_EQ(sim::open_descriptors(), 0) << "the factory touched hardware";
    }
}

// The simulated device's factory data files reach every unit class.
TEST_F(FactoryTest, SimulatedBoardsFromTheirFactoryData) {
    struct {
        char const* file;
        std::type_index unit;
        bool recognised;
    } const rows[] = {
        {"/etc/factory-data", tavic1, true},
        {"/etc/sim/boards/tavic-rev1", tavic1, true},
        {"/etc/sim/boards/tavic-rev1-dio", tavic1, true},
        {"/etc/sim/boards/tavic-rev1-power", tavic1, true},
        {"/etc/sim/boards/wendra-rev1", wendra1, true},
        {"/etc/sim/boards/tavic-rev3", tavic3, true},
        {"/etc/sim/boards/wendra-rev2", wendra2, true},
        {"/etc/sim/boards/orlen", orlen, true},
        {"/etc/sim/boards/tavic-rev1-wan", tavic1, true},
        {"/etc/sim/boards/sarn-rev2", sarn2, true},
        {"/etc/sim/boards/sarn-rev3", sarn3, true},
        {"/etc/sim/boards/unreleased", fallback, false},
        {"/etc/sim/boards/unknown", fallback, false},
        {"/etc/sim/boards/kestra", fallback, false},   // no board class of its own
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.file);
        // The previous row ran Init and Close on the simulated board, so its registers are put
        // back before this unit starts.
        sim::reset();
        // The load has to come before ReadConfig, which takes its fields from the loaded data. A
        // failed load ends the test, as the later checks would then say nothing about this file.
        ASSERT_TRUE(model::load(row.file));
        Parser factory;
        ASSERT_TRUE(factory.ReadConfig());
        bool recognised = !row.recognised;
        captured_output out;
        std::unique_ptr<qvhw::Modems::ZEL> unit(
            BoardSupportFactory::ConstructBoardSupport(factory, recognised));
        auto& made = *unit;
        EXPECT_EQ(std::type_index(typeid(made)), row.unit);
        EXPECT_EQ(recognised, row.recognised);
        // and the simulated board answers the unit
        EXPECT_TRUE(unit->Init());
        // The fallback rows come through here too: a unit for an unrecognised board must still
        // pass Init, take a LED mode and close.
        unit->StatusLED()->Mode(3);
        unit->Close();
    }
}
