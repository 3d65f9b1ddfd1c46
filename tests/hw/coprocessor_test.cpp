// The main-board and radio-board co-processor protocols against the
// simulated drivers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "board_fixture.h"
#include "qvhw/atmel/orlen.h"

using namespace hwtest;
namespace main_board = qvhw::Atmel::Orlen::MainBoard::Rev1;
namespace radio_board = qvhw::Atmel::Orlen::RadioBoard::Rev1;
using sim::coprocessor_id;

namespace {

// Short forms for looking at and changing the simulated co-processors. Tests drive the real
// protocol classes and then compare the requests the simulated driver recorded.
class CoprocessorTest : public board_test {
protected:
    void TearDown() override {
        // One test writes this firmware file; removing it keeps later tests from finding it. Where
        // it does not exist the call fails without effect.
        std::remove("/etc/3g.hex");
        board_test::TearDown();
    }
    // Returns a copy: a result that is held does not follow later requests, so it has to be
    // fetched again after every step.
    static sim::coprocessor state(coprocessor_id id) { return sim::coprocessor_state(id); }
    static void set(coprocessor_id id, std::function<void(sim::coprocessor&)> const& change) {
        sim::change_coprocessor(id, change);
    }
    // The requests with the given number, as (value) in order.
    static std::vector<std::uint32_t> sent(coprocessor_id id, unsigned number) {
        std::vector<std::uint32_t> values;
        // The copy returned by state() stays alive for the whole loop, because the range is bound
        // to a member of it.
        for (auto const& r : state(id).requests)
            if (r.number == number)
                values.push_back(r.value);
        return values;
    }
};

}  // namespace

TEST_F(CoprocessorTest, MainBoardInitChecksTheProtocolVersion) {
    struct {
        char const* name;
        std::function<void()> fault;
        bool ok;
        char const* line;
        // The two version failures differ here: a wrong version leaves the descriptor open, a
        // version that cannot be read closes it again.
        int left_open;
    } const rows[] = {
        {"version 1", [] {}, true, "", 1},
        {"version 2", [] { set(coprocessor_id::main_board, [](auto& c) { c.version = 2; }); },
         false, "Hardware Protocol does not match\n", 1},
        {"no driver", [] { set(coprocessor_id::main_board, [](auto& c) { c.present = false; }); },
         false, "Unable to open Mainboard Driver\n", 0},
        {"version request fails",
         [] { set(coprocessor_id::main_board, [](auto& c) { c.failing = {0x00}; }); }, false,
         "Unable to read Mainboard Version\n", 0},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        // Without the reset a fault such as a missing driver would still be there in the next row.
        // The fault has to come after it and before Init.
        sim::reset();
        row.fault();
        // Still in scope when the descriptors are counted, so the count shows what Init left and
        // not what the destructor does.
        main_board::Interface atmel;
        captured_output out;
        EXPECT_EQ(atmel.Init(), row.ok);
        EXPECT_EQ(out.text(), row.line);
        EXPECT_EQ(state(coprocessor_id::main_board).open_descriptors, row.left_open);
    }
}

TEST_F(CoprocessorTest, StatusLedSendsItsCodes) {
    main_board::Interface atmel;
    ASSERT_TRUE(atmel.Init());
    auto* led = atmel.StatusLed();
    // Six modes give only three requests: 3 is sent as 32, 2 as 16, and one more request carries
    // 0. The other modes send nothing.
    for (unsigned char mode : {3, 2, 0, 7, 6, 1})
        led->Mode(mode);
    EXPECT_EQ(sent(coprocessor_id::main_board, 0x10), (std::vector<std::uint32_t>{32, 16, 0}));
    EXPECT_EQ(state(coprocessor_id::main_board).led_mode, 0u);

    // The lock is held under an address, which serves only as a token.
    void const* owner = &atmel;
    ASSERT_TRUE(led->Lock(owner));
    // Dropped, because it does not name the owner: no second 32 is in the list below. The next
    // call passes the owner and adds 16.
    led->Mode(3);
    led->Mode(2, owner);
    led->Unlock(owner);
    EXPECT_EQ(sent(coprocessor_id::main_board, 0x10), (std::vector<std::uint32_t>{32, 16, 0, 16}));

    set(coprocessor_id::main_board, [](auto& c) { c.failing = {0x10}; });
    captured_output out;
    // Relies on the Unlock above, since a call without the owner would not reach the failing
    // request while the lock is held.
    led->Mode(3);
    EXPECT_EQ(out.text(), "Unable to set Status LED Mode\n");
}

TEST_F(CoprocessorTest, SignalLedModesAndConnectionDetails) {
    radio_board::Protocol protocol;
    ASSERT_TRUE(protocol.Init());
    radio_board::SignalLED led(protocol);
    // Unlike the status LED, the modes go out unchanged: 7, 3 and 6 arrive as they are, and 1 is
    // not sent.
    for (unsigned char mode : {7, 3, 1, 6})
        led.Mode(mode);
    EXPECT_EQ(sent(coprocessor_id::radio_board, 0x10), (std::vector<std::uint32_t>{7, 3, 6}));
    // Only the second argument shows in the request: 0x1F arrives as 31 with true, and 3 as 3 with
    // false.
    led.ConnectionDetails(true, 0x1F);
    led.ConnectionDetails(false, 3);
    EXPECT_EQ(sent(coprocessor_id::radio_board, 0x11), (std::vector<std::uint32_t>{31, 3}));
}

TEST_F(CoprocessorTest, RadioRequestsAndTheirFailures) {
    radio_board::Protocol protocol;
    {
        // Before Init there is no open device, and the call prints the same line as for a request
        // the driver refuses.
        captured_output out;
        protocol.ModulePower(true);
        EXPECT_EQ(out.text(), "Unable to set Module Power state\n") << "closed device";
    }
    ASSERT_TRUE(protocol.Init());
    protocol.ModulePower(true);
    EXPECT_TRUE(state(coprocessor_id::radio_board).module_power);
    EXPECT_TRUE(protocol.ModulePower());
    EXPECT_TRUE(protocol.SelectSim(1));
    EXPECT_EQ(protocol.Sim(), 1);
    EXPECT_EQ(protocol.Version(), 2);
    set(coprocessor_id::radio_board, [](auto& c) { c.sim_switch_stored = true; });
    EXPECT_FALSE(protocol.ReadSimSwitchCurrent());
    // The two reads are separate requests: only the stored state was set, so the current one stays
    // false.
    EXPECT_TRUE(protocol.ReadSimSwitchStored());
    protocol.ResetModule();
    EXPECT_EQ(sent(coprocessor_id::radio_board, 0x22).size(), 1u);

    struct {
        unsigned request;
        std::function<bool()> call;
        // What the call gives when its request fails. The two SIM switch reads answer true, the
        // others false or 0. The steps above left the opposite values, such as SIM 1 and power on,
        // so an answer here comes from the failure and not from the device. Calls without a result
        // return a fixed false.
        bool answer;
        char const* line;
    } const rows[] = {
        {0x40, [&] { return protocol.ReadSimSwitchCurrent(); }, true, "Unable to read Sim Switch\n"},
        {0x41, [&] { return protocol.ReadSimSwitchStored(); }, true,
         "Unable to check Sim Switch toggle\n"},
        {0x30, [&] { return protocol.SelectSim(0); }, false, "Unable to select SIM\n"},
        {0x31, [&] { return protocol.Sim() != 0; }, false, "Unable to read Selected Sim index\n"},
        {0x21, [&] { return protocol.ModulePower(); }, false, "Unable to read Module Power state\n"},
        {0x00, [&] { return protocol.Version() != 0; }, false, "Unable to read 3GBoard Version\n"},
        {0x22, [&] { protocol.ResetModule(); return false; }, false, "Unable to Reset Module\n"},
        {0x11, [&] { protocol.SetSignalLEDConnectionDetails(1); return false; }, false,
         "Unable to set Signal LED Conn Details\n"},
    };
    // Each row replaces the set of failing requests, so just one request fails at a time.
    for (auto const& row : rows) {
        SCOPED_TRACE(::testing::Message() << "request " << std::hex << row.request);
        set(coprocessor_id::radio_board, [&](auto& c) { c.failing = {row.request}; });
        captured_output out;
        EXPECT_EQ(row.call(), row.answer);
        EXPECT_EQ(out.text(), row.line);
    }
}

TEST_F(CoprocessorTest, RadioWithTheExpectedVersionIsNotReprogrammed) {
    radio_board::Interface radio;
    captured_output out;
    EXPECT_TRUE(radio.Init());
    EXPECT_EQ(out.text(), "");
    // With the expected version one open is enough; the device is not opened again for an upgrade.
    EXPECT_EQ(state(coprocessor_id::radio_board).opens, 1u);
    EXPECT_EQ(radio.SimCount(), 2u);
}

TEST_F(CoprocessorTest, RadioWithAnOldVersionIsReprogrammedOnce) {
    // Intel HEX: the first record puts four bytes at 0x0580, the second four at 0x05C0. The last
    // byte makes the record's sum zero: 04+05+80+00+01+02+03+04 is 0x93, so the checksum is 0x6D.
    // The stream is a temporary, so the file is complete before Init reads it.
    std::ofstream("/etc/3g.hex") << ":04058000010203046D\n:0405C000DEADBEEFFF\n:00000001FF\n";
    set(coprocessor_id::radio_board, [](auto& c) { c.version = 1; });
    radio_board::Interface radio;
    {
        captured_output out;
        EXPECT_TRUE(radio.Init());
        EXPECT_EQ(out.text(), "Upgrading RF Atmel to version 2\nRF Atmel upgrade successful\n");
    }
    auto after = state(coprocessor_id::radio_board);
    EXPECT_EQ(after.version, 2u);
    // The failed upgrade below ends in mode 2 as well, so the version and Init's result are what
    // tell success.
    EXPECT_EQ(after.mode, 2u);
    // The first and last byte of the second record and the last of the first: the file's addresses
    // are used without an offset.
    EXPECT_EQ(after.flash[0x5C0], 0xDE);
    EXPECT_EQ(after.flash[0x5C3], 0xEF);
    EXPECT_EQ(after.flash[0x583], 0x04);
    EXPECT_EQ(sent(coprocessor_id::radio_board, 0x80).size(), 1u) << "invalidated once";
    EXPECT_EQ(after.open_descriptors, 1) << "the interface keeps one descriptor";

    // without a usable file the old firmware stays and Init says so
    sim::reset();
    // The first half of the test wrote this file; with it in place the second upgrade would have
    // firmware to load.
    std::remove("/etc/3g.hex");
    set(coprocessor_id::radio_board, [](auto& c) { c.version = 1; });
    radio_board::Interface stale;
    captured_output out;
    EXPECT_FALSE(stale.Init());
    EXPECT_EQ(out.text(), "Upgrading RF Atmel to version 2\nRF Atmel upgrade failed\n");
    EXPECT_EQ(state(coprocessor_id::radio_board).mode, 2u) << "application stopped";
}
