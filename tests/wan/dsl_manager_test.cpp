// The DSL module manager against the simulated module: the link it sets
// up, the poll cycle, the MAC comparison and rewrite, a failed
// configuration read, the hello, the pass-through, power and the
// "enabled" setting, the connection list, the self test and the
// service's own manager with the power control.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "lum/os/mutex.h"
#include "qv/zel/arena.h"
#include "qv/zel/power_control.h"
#include "qv/zel/processes.h"
#include "support/checks.h"
#include "wan/dsl_service.h"

using lum::test::captured_output;
using lum::test::eventually;
using lum::test::with_own_service;
using lum::test::command_output;
using lum::test::recorded_calls;
using namespace lum::test::dsl;
using qv::zel::dsl::binary_parser;
using qv::zel::dsl::manager;
using qv::zel::service;

namespace {

// A loop thread of its own, for the tests whose callers block while the
// loop works.  The polls are hurried along with wake-ups.
struct threaded_rig {
    // The loop must be built before the manager that takes it, which the order of the members
    // ensures. The timing is set before the loop's thread starts, so that thread never sees it
    // change.
    explicit threaded_rig(service& s, unsigned long passthrough_wait_us)
        : loop(100), m(s.get_arena(), loop) {
        auto t = quick_manager_timing();
        t.passthrough_wait_us = passthrough_wait_us;
        m.set_timing(t);
        loop.start();
    }
    // Started and through its first poll cycle (MAC, configuration,
    // version, statistics, state): the next poll is the caller's.
    void start() {
        // The document has to be ready before the start, since reading the configuration is part
        // of the first poll cycle.
        give_module_our_document(m);
        m.start();
        int turn = 0;
        // A failed assertion here leaves only this function, not the test that called it, so the
        // test goes on and may fail again further down.
        ASSERT_TRUE(eventually(
            [&] {
                // now and then: each wake-up sets the timer anew
                if (turn++ % 10 == 0)
                    m.get_parser().wake_up();
                auto const got = fake_module::get().received();
                // Both conditions are needed. The module having received "n" does not mean that
                // the manager is through with the answer, and a pass-through issued while an
                // operation is still running would be turned away as busy.
                return std::find(got.begin(), got.end(), "n") != got.end() &&
                       m.current_operation() == manager::no_operation;
            }))
            << fake_module::get().status() << " operation " << m.current_operation();
    }
    lum::async::core loop;
    manager m;
};

// A pass-through that the module never answers: its caller waits on a
// thread of its own, and the module has the command.
struct unanswered_passthrough {
    // The empty reply is set before the thread starts, so the command can never meet another
    // answer. The constructor returns only once the module has received the command, which means
    // that the pass-through is under way when the test goes on.
    unanswered_passthrough(manager& m, std::string const& command) : command(command) {
        fake_module::get().reply("c:" + command, "[]");
        // The thread uses this object and the manager by reference, so both must outlive it. The
        // command is taken from the member because the parameter is gone once the constructor has
        // returned.
        caller = std::thread([this, &m] { m.command_passthrough("mod", this->command, out); });
        EXPECT_TRUE(eventually([&] {
            auto const got = fake_module::get().received();
            return std::find(got.begin(), got.end(), "c:" + command) != got.end();
        }));
    }
    // A std::thread destroyed while still joinable ends the whole program, so a test that leaves
    // early without calling output() needs this join.
    ~unanswered_passthrough() {
        if (caller.joinable())
            caller.join();
    }
    // What the caller got once it returned.
    std::string output() {
        // The stream is written by the other thread, and the join makes reading it sound. It also
        // means that output() blocks until the pass-through ends and can be called only once, as a
        // second join would throw.
        caller.join();
        return out.str();
    }

    std::string command;
    std::ostringstream out;
    std::thread caller;
};

}  // namespace

TEST(DslManager, StartSetsUpTheLinkToTheModule) {
    with_own_service(sarn_unit(), [](service& s) {
        fresh_module();
        // Forgets the calls recorded so far, so the count below covers only what the rig and its
        // start have loaded.
        lum::platform::clear_recorded();
        rig r(s);
        r.start();
        EXPECT_EQ(recorded_calls("load_module"), 1);
        bool qvveth = false;
        for (auto const& c : lum::platform::recorded())
            qvveth |= c.name == "load_module" && c.detail.find("qvveth") != std::string::npos;
        EXPECT_TRUE(qvveth);
        std::string const members = command_output("ip -o link show master br1");
        // The leading blank and the '@' make this match the whole interface name, as ip prints a
        // paired interface as "name@peer".
        EXPECT_NE(members.find(" eth1@"), std::string::npos) << members;
        EXPECT_NE(members.find(" veth0@"), std::string::npos) << members;
        EXPECT_NE(command_output("ip -o link show eth1").find("link/ether 02:51:56:fe:fe:fd"),
                  std::string::npos);
        // A /30 leaves two usable addresses, here .253 and .254. This end takes .254, and the ARP
        // entry checked below is for the module at .253.
        EXPECT_NE(command_output("ip -4 -o addr show dev veth0.c").find("10.255.255.254/30"),
                  std::string::npos);
        std::string const arp = command_output("arp -n 10.255.255.253");
        EXPECT_NE(arp.find("02:51:56:fe:fe:fa"), std::string::npos) << arp;
        // In the flags that arp prints, C stands for a complete entry and M for a permanent one,
        // which does not expire.
        EXPECT_NE(arp.find("CM"), std::string::npos) << "static: " << arp;
        EXPECT_NE(command_output("ip -o link show br1").find(",UP"), std::string::npos);
    });
}

TEST(DslManager, PollsInItsOrderAfterAHello) {
    with_own_service(sarn_unit(), [](service& s) {
        fresh_module();
        rig r(s);
        // Both sides get the same MAC, so that no rewrite command appears in the sequence compared
        // below.
        r.set_lan_mac(factory_mac0);
        r.fake.set(std::string(R"("mac": )") + quoted(factory_mac0));
        r.start();
        // Three state requests mean nine commands: the MAC, the configuration and the version once
        // each, then three pairs of statistics and state.
        ASSERT_TRUE(r.run_until([&] { return r.received("n", 3); }));
        auto const got = r.fake.received();
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 9),
                  (std::vector<std::string>{mac_read, "r", "v", statistics, "n", statistics, "n",
                                            statistics, "n"}))
            << "the MAC once, then configuration and version, then statistics and state";

        // A new hello reads the configuration and the version again; the
        // MAC stays compared.
        r.fake.control(R"({"op": "close"})");
        // Marks where the commands after the new hello begin. The three that follow must start
        // with "r", which shows that the MAC is not read a second time.
        std::size_t const before = r.fake.received().size();
        ASSERT_TRUE(r.run_until([&] { return r.fake.received().size() >= before + 3; }));
        auto const again = r.fake.received();
        EXPECT_EQ(std::vector<std::string>(again.begin() + static_cast<long>(before),
                                           again.begin() + static_cast<long>(before) + 3),
                  (std::vector<std::string>{"r", "v", statistics}));
    });
}

// Only the beginning of the module's line is compared, so text after a matching MAC does no harm,
// while a line that stops one byte short counts as different and is rewritten.
TEST(DslManager, AnotherMacOnTheModuleIsRewrittenWithTheFactoryMac) {
    struct row {
        int line;
        char const* module_mac;
        bool rewritten;
    } const rows[] = {
        {__LINE__, "02 51 56 00 00 01", true},
        {__LINE__, factory_mac0, false},
        {__LINE__, "02 00 5e 10 00 01 trailing", false},   // the start of the line counts
        {__LINE__, "02 00 5e 10 00", true},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.line);
        with_own_service(sarn_unit(), [&row](service& s) {
            fresh_module();
            rig r(s);
            r.set_lan_mac(factory_mac0);
            r.fake.set(std::string(R"("mac": )") + quoted(row.module_mac));
            r.start();
            // The version is asked for after the MAC has been dealt with, so once "v" has arrived
            // a rewrite would already be in the list.
            ASSERT_TRUE(r.run_until([&] { return r.received("v"); }));
            auto const got = r.fake.received();
            std::string const rewrite =
                std::string("c:sh -c \"echo '") + factory_mac0 + "' > /proc/nvram/BaseMacAddr\"";
            if (row.rewritten) {
                ASSERT_GE(got.size(), 2u);
                EXPECT_EQ(got[1], rewrite);
                // The command alone would show only that something was sent. The module's own
                // status shows that the new MAC was taken over.
                EXPECT_NE(r.fake.status().find(std::string("\"mac\": \"") + factory_mac0),
                          std::string::npos);
            } else {
                EXPECT_EQ(std::count(got.begin(), got.end(), rewrite), 0);
            }
        });
    }
}

TEST(DslManager, AFailedConfigurationReadIsReadAgainAndRestartsTheModule) {
    with_own_service(sarn_unit(), [](service& s) {
        fresh_module();
        rig r(s);
        r.set_lan_mac(factory_mac0);
        r.fake.set(std::string(R"("mac": )") + quoted(factory_mac0));
        // The reply consists of the finishing event alone, with no output before it, so the read
        // ends normally but brings no document.
        r.fake.reply("r", R"([["f", ""]])");   // finished without the document
        captured_output out;
        r.start();
        ASSERT_TRUE(r.run_until([&] { return r.received("r", 2); })) << r.fake.status();
        EXPECT_NE(out.text().find("DSL: failed to extract configuration.\n"), std::string::npos);
        // Entry 0 is the MAC read, which puts the two configuration reads at 1 and 2 with nothing
        // between them.
        auto const got = r.fake.received();
        EXPECT_EQ(got[1], "r");
        EXPECT_EQ(got[2], "r") << "read again at the next poll";
        // the next check restarts the module: line B low, then high again
        auto const before = board::pin_history(board::module_line_b).size();
        r.m.check();
        auto const b = board::pin_history(board::module_line_b);
        ASSERT_GE(b.size(), before + 2);
        EXPECT_FALSE(b[b.size() - 2].high);
        EXPECT_TRUE(b.back().high);
        EXPECT_TRUE(r.m.powered());
        // The first check used up the failure. If it stayed noted, every later check would restart
        // the module again.
        r.m.check();
        EXPECT_EQ(board::pin_history(board::module_line_b).size(), b.size())
            << "one restart for one failure";
    });
}

TEST(DslManager, AHelloStopsARunningTftpServer) {
    with_own_service(sarn_unit(), [](service& s) {
        fresh_module();
        // a stand-in of the TFTP server, by the name the manager stops
        ASSERT_EQ(sh("bash -c 'exec -a /bin/tftpd sleep 600' </dev/null >/dev/null 2>&1 &"), 0);
        ASSERT_TRUE(eventually([] { return qv::zel::check_process("/bin/tftpd") > 0; }));
        qv::zel::set_kill_poll_interval(10000);
        rig r(s);
        captured_output out;
        r.start();
        // The process may take a moment to go after the signal, so its end is waited for and not
        // checked just once.
        EXPECT_TRUE(eventually([] { return qv::zel::check_process("/bin/tftpd") == 0; }));
        EXPECT_NE(out.text().find("DSL: sending SIGTERM to /bin/tftpd"), std::string::npos)
            << out.text();
    });
}

TEST(DslManager, ThePassThroughCopiesTheCommandsOutput) {
    with_own_service(sarn_unit(), [](service& s) {
        fresh_module();
        threaded_rig r(s, 1000000);
        std::string command = "ps";
        // Before the start there is no connection, and the call answers with a message led by the
        // name passed as its first argument.
        std::ostringstream early;
        r.m.command_passthrough("mod", command, early);
        EXPECT_EQ(early.str(), "mod: processor unavailable\n") << "not connected";

        r.start();
        // The reply holds one output event and the finishing event. The "\r\n" in it comes out as
        // "\n", so the carriage return is dropped on the way.
        fake_module::get().reply("c:ps", R"([["r", "  PID CMD\r\n    1 init\n"], ["f", ""]])");
        std::ostringstream out;
        r.m.command_passthrough("mod", command, out);
        EXPECT_EQ(out.str(), "  PID CMD\n    1 init\n");

        // The caller holds the data lock already: the loop still adds the
        // output, which needs that lock.
        fake_module::get().reply("c:ps", R"([["r", "again\n"], ["f", ""]])");
        std::ostringstream locked;
        {
            // The guard covers the whole call, so caller and loop want the same lock at once. If
            // the wait kept the loop out, the output could not be added and the stream would stay
            // empty.
            lum::os::mutex_guard g(r.m.get_mutex());
            r.m.command_passthrough("mod", command, locked);
        }
        EXPECT_EQ(locked.str(), "again\n");
    });
}

TEST(DslManager, ASecondPassThroughIsBusyAndAnUnansweredOneGivesUp) {
    with_own_service(sarn_unit(), [](service& s) {
        fresh_module();
        threaded_rig r(s, 200000);   // ten waits of 0.2 s
        r.start();
        // This one must already be under way, or the second command would be accepted instead of
        // refused.
        unanswered_passthrough first(r.m, "sleepy");
        std::string other = "ps";
        std::ostringstream second;
        r.m.command_passthrough("two", other, second);
        // The refusal carries the second caller's own name, and the first pass-through is not
        // disturbed by it.
        EXPECT_EQ(second.str(), "two: processor busy\n");
        EXPECT_EQ(first.output(), "") << "it gave up without a word";
    });
}

// A new hello clears the pass-through: its caller stops without output.
TEST(DslManager, AHelloEndsAPassThroughLeftRunning) {
    with_own_service(sarn_unit(), [](service& s) {
        fresh_module();
        // With ten waits of 5 s the caller would take 50 s to give up by itself, so the new hello
        // gets there well before that.
        threaded_rig r(s, 5000000);   // longer than a reconnect
        r.start();
        unanswered_passthrough waiting(r.m, "long");
        fake_module::get().control(R"({"op": "close"})");   // it reconnects and greets
        EXPECT_EQ(waiting.output(), "");
        // The link is back in order, which sets this ending apart from the one where the module
        // stays away.
        EXPECT_FALSE(r.m.get_parser().error_state());
    });
}

TEST(DslManager, APassThroughWhoseModuleGoesEndsWithAnError) {
    with_own_service(sarn_unit(), [](service& s) {
        fresh_module();
        threaded_rig r(s, 200000);
        r.start();
        unanswered_passthrough waiting(r.m, "long");
        // Refusing has to be set before the connection is closed. The other way round the manager
        // could reconnect first, and the new hello would end the pass-through without the error
        // message.
        fake_module::get().set(R"("refuse": true)");
        fake_module::get().control(R"({"op": "close"})");
        EXPECT_EQ(waiting.output(), "mod: processor error\n");
    });
}

TEST(DslManager, PowerFollowsTheEnabledSetting) {
    with_own_service(sarn_unit(), [](service& s) {
        fresh_module();
        rig r(s);
        {
            // The data is changed under the manager's lock. The block ends the guard before the
            // manager is called, so the test does not hold the lock while start or check runs.
            lum::os::mutex_guard g(r.m.get_mutex());
            r.m.get_data().enabled = false;
        }
        give_module_our_document(r.m);
        r.m.start();
        EXPECT_FALSE(r.m.powered());
        EXPECT_FALSE(r.arena.unit->ModulePower());
        EXPECT_EQ(r.parser().state(), binary_parser::closed);
        r.loop.advance(10000);
        EXPECT_EQ(r.parser().state(), binary_parser::closed) << "no connect while off";
        r.m.check();
        EXPECT_FALSE(r.m.powered());
        {
            lum::os::mutex_guard g(r.m.get_mutex());
            r.m.get_data().enabled = true;
        }
        // A changed setting has no effect on the power by itself. It is check that compares the
        // two and switches the module on here and off again further down.
        r.m.check();
        EXPECT_TRUE(r.m.powered());
        EXPECT_TRUE(r.arena.unit->ModulePower());
        ASSERT_TRUE(r.run_until([&] { return r.parser().state() == binary_parser::ready; }, 10000));
        {
            lum::os::mutex_guard g(r.m.get_mutex());
            r.m.get_data().enabled = false;
        }
        r.m.check();
        EXPECT_FALSE(r.m.powered());
        EXPECT_FALSE(r.arena.unit->ModulePower());
        // The simulated module learns of the lost supply in its own time, so its status is waited
        // for, unlike the manager's own state.
        EXPECT_TRUE(eventually([] {
            return fake_module::get().status().find("\"powered\": false") != std::string::npos;
        })) << "the module followed its supply";
        // The simulated module is shared through get(), so it is given its power back before the
        // test ends.
        fake_module::get().power(true);
    });
}

TEST(DslManager, AShutDownModuleStaysOffUntilTheNextStart) {
    // With this boot loader the module is powered as soon as the manager exists, which the first
    // check confirms before any start.
    with_own_service(sarn_unit("B234"), [](service& s) {
        fresh_module();
        rig r(s);
        EXPECT_TRUE(r.m.powered()) << "the boot loader powered it";
        r.start();
        r.m.shutdown_module();
        EXPECT_FALSE(r.m.powered());
        EXPECT_FALSE(r.arena.unit->ModulePower());
        EXPECT_TRUE(r.m.is_shut_down());
        // The enabled setting has not been touched, so check would switch the module on again if
        // the shutdown did not take precedence. Only start clears that state.
        r.m.check();
        EXPECT_FALSE(r.m.powered()) << "check does nothing while shut down";
        // The value starts at 1 so that the 0 expected below can only come from pre_process.
        int fd, events, left = 1;
        r.m.pre_process(fd, events, left);
        EXPECT_EQ(left, 0) << "the timer is off";
        r.start();
        EXPECT_FALSE(r.m.is_shut_down());
        EXPECT_TRUE(r.m.powered());
        fake_module::get().power(true);
    });
}

// A missing, negative, zero or unreadable count makes no connections, and 12 is cut to the limit
// of eight. The index of a connection is its position in the list.
TEST(DslManager, TheStoredConnectionCountMakesAtMostEight) {
    struct row {
        int line;
        char const* count;
        std::size_t made;
    } const rows[] = {
        {__LINE__, nullptr, 0}, {__LINE__, "-1", 0}, {__LINE__, "0", 0},
        {__LINE__, "3", 3},     {__LINE__, "12", 8}, {__LINE__, "x", 0},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.line);
        with_own_service(sarn_unit(), [&row](service& s) {
            rig r(s);
            auto& made = r.with_connections(row.count);
            EXPECT_EQ(made.size(), row.made);
            EXPECT_EQ(static_cast<std::size_t>(r.m.count_connections()), row.made);
            for (std::size_t i = 0; i < made.size(); ++i)
                EXPECT_EQ(made[i]->index, static_cast<int>(i));
            r.m.update(true);
            for (auto* c : made)
                EXPECT_EQ(c->updates, 1);
            // an import grows the list to the count, within the same limit
            s.get_arena().config.get("dsl-conn-count")->set("12");
            r.m.import();
            EXPECT_EQ(r.m.count_connections(), 8);
            r.m.finalise();
            EXPECT_STREQ(s.get_arena().config.get("dsl-conn-count")->peek(), "8");
            // The connections are finalised in the order of the list, the first one at 0.
            for (std::size_t i = 0; i < made.size(); ++i)
                EXPECT_EQ(made[i]->finalised_at, static_cast<int>(i));
        });
    }
}

TEST(DslManager, DuplicatePvcsLeaveTheFirstEnabled) {
    with_own_service(sarn_unit(), [](service& s) {
        rig r(s);
        auto& made = r.with_connections("4");
        ASSERT_EQ(made.size(), 4u);
        // All four start on the same 8/35, and the lines below set them apart. Connection 2 moves
        // to 8/36 and connection 1 is off, which leaves 0 and 3 in conflict, and the later of the
        // two is switched off.
        for (auto* c : made)
            c->on = true;
        made[2]->path_vci = 36;
        made[1]->on = false;   // a disabled one never counts
        r.m.update(true);
        EXPECT_TRUE(made[0]->on);
        EXPECT_FALSE(made[3]->on) << "8/35 again";
        EXPECT_TRUE(made[2]->on) << "8/36";
        // Switched on again with the PVC of connection 2. Both update and finalise must settle
        // such a conflict, as this one arises only after the update.
        made[3]->on = true;
        made[3]->path_vci = 36;
        r.m.finalise();
        EXPECT_FALSE(made[3]->on) << "8/36 again, at the save";
        EXPECT_TRUE(made[2]->on);
    });
}

TEST(DslManager, ABridgedConnectionPutsTheModulesPortIntoTheLanBridge) {
    with_own_service(sarn_unit(), [](service& s) {
        rig r(s);
        auto& made = r.with_connections("2");
        made[1]->on = true;
        made[1]->kind = qv::zel::dsl::bridged;
        // The bridge is brought in line by finalise, not by setting the fields. The count is
        // compared with 1 so that a port added twice would show as well.
        r.m.finalise();
        auto members = s.lan_bridge_members();
        EXPECT_EQ(std::count(members.begin(), members.end(), "veth0.f"), 1);
        made[1]->on = false;
        r.m.finalise();
        // The list is a copy taken at the time of the call, so it has to be fetched again after
        // the second finalise.
        members = s.lan_bridge_members();
        EXPECT_EQ(std::count(members.begin(), members.end(), "veth0.f"), 0);
    });
}

TEST(DslManager, ItRegistersTheEightDslEntries) {
    with_own_service(sarn_unit(), [](service& s) {
        auto& registry = s.get_arena().interface_registry;
        {
            // The block limits the life of the rig. The registry belongs to the service and lives
            // on, so the entries can be looked up after the manager is gone.
            rig r(s);
            for (int n = 0; n < manager::max_connections; ++n) {
                auto* e = registry.find_interface(qv::zel::interface::DSL_FIRST + n);
                ASSERT_TRUE(e);
                EXPECT_EQ(r.m.slot(n), e);
                EXPECT_EQ(e->display_name, "DSL");
                EXPECT_EQ(e->device_name, "xxx");
                EXPECT_EQ(e->cls, qv::zel::interface::interface_class::wan);
                EXPECT_FALSE(e->configurable);
                EXPECT_FALSE(e->active);
            }
            // The slots run from 0 to 7, and a number past the last gives a null pointer.
            EXPECT_EQ(r.m.slot(8), nullptr);
        }
        EXPECT_EQ(registry.find_interface(qv::zel::interface::DSL_FIRST), nullptr)
            << "a manager that goes takes its entries with it";
    });
}

TEST(DslManager, TheSelfTestNeedsAPoweredModule) {
    for (char const* loader : {"B233", "B234"}) {
        SCOPED_TRACE(loader);
        with_own_service(sarn_unit(loader), [loader](service& s) {
            // The capture is opened before the rig because the message about the boot loader comes
            // while the manager is being made.
            captured_output out;
            rig r(s);
            bool const newer = std::string(loader) == "B234";
            EXPECT_EQ(out.text().find("DSL: bootloader started the DSL module\n") !=
                          std::string::npos,
                      newer);
            // the unit's Init ran before: with the newer boot loader the
            // module is powered still
            r.arena.unit->PowerOffModule();
            if (newer)
                r.arena.unit->PowerOnModule();
            EXPECT_EQ(r.m.post(), newer);
            EXPECT_EQ(out.text().find("DSL: POST failed - module not powered\n") !=
                          std::string::npos,
                      !newer);
        });
    }
}

TEST(DslManager, TheLineComesUpOnceForShowtimeOnEveryPoll) {
    with_own_service(sarn_unit(), [](service& s) {
        fresh_module();
        rig r(s);
        r.fake.set(R"("line": "up")");
        captured_output out;
        r.start();
        // Three statistics replies all say Showtime. The first raises the line, and the later ones
        // find it up already, so "link up" and the rates are each printed once.
        ASSERT_TRUE(r.run_until([&] { return r.received(statistics, 3); }));
        // A request that the module has received may still be unanswered, so the output is read
        // only after this.
        r.answered();
        std::string const said = out.text();
        auto count = [&](std::string const& what) {
            std::size_t n = 0;
            for (std::size_t at = said.find(what); at != std::string::npos;
                 at = said.find(what, at + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(count("DSL: link up\n"), 1u) << said;
        EXPECT_EQ(count("DSL: sync down: 8000, sync up: 1000\n"), 1u) << said;
        EXPECT_EQ(r.m.error_state(), 1);
        // Declared after the rig, the guard is released before the rig is destroyed, so the
        // manager does not go while its lock is held.
        lum::os::mutex_guard g(r.m.get_mutex());
        EXPECT_EQ(r.m.get_data().firmware_version, "3.15");
        EXPECT_EQ(r.m.get_data().status, "Showtime");
        EXPECT_EQ(r.m.get_data().mode, "ADSL2+");
    });
}

// A Sarn unit's own service makes the manager; the power control stops
// the module for a reboot and starts it again when a sleep is cancelled.
TEST(DslManager, TheServiceMakesItAndThePowerControlStopsAndStartsIt) {
    lum::test::own_service_options o;
    // With the data of this board the service makes the manager itself, so no rig is used here and
    // the test works on the one in the arena.
    o.factory_data = "/etc/sim/boards/sarn-rev2";
    with_own_service(o, [](service& s) {
        auto& a = s.get_arena();
        ASSERT_TRUE(a.dsl);
        EXPECT_NE(lum::test::service_output().text().find(
                      "DSL: bootloader started the DSL module\n"),
                  std::string::npos);
        EXPECT_TRUE(a.dsl->post());
        EXPECT_TRUE(a.dsl->powered());
        // The reboot goes through the same shutdown as a direct call, so the module is off and
        // check alone would not bring it back.
        EXPECT_TRUE(qv::zel::power::reboot_now(a, 0));
        EXPECT_TRUE(a.dsl->is_shut_down());
        EXPECT_FALSE(a.dsl->powered());
        EXPECT_FALSE(a.unit->ModulePower());
        // The two cancels differ only in their last argument. With false the module stays shut
        // down, and with true it is started and powered again.
        qv::zel::power::cancel_reboot_now(a, false);
        EXPECT_TRUE(a.dsl->is_shut_down()) << "a silent cancel leaves it";
        qv::zel::power::cancel_reboot_now(a, true);
        EXPECT_FALSE(a.dsl->is_shut_down());
        EXPECT_TRUE(a.dsl->powered());
        EXPECT_TRUE(a.unit->ModulePower());
    });
}
