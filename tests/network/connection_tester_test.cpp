// The connection tester's judgement on a clock the test sets, with pollers
// whose replies the test hands out.
#include <gtest/gtest.h>

#include "lum/configs/agent.h"
#include "network/tester_support.h"
#include "qv/zel/factory_config.h"
#include "support/checks.h"

namespace lum::test::network {
namespace {

using ct::ConnectionTester;

// Drives a ConnectionTester second by second on a clock that moves when a test changes it, with
// fake pollers in place of network probes. A scenario calls Configure, then SetPoller, takes the
// newest fake from fakes, calls Start and then asks ConnectionUp. Asking is what makes the tester
// send its probes, notice replies and declare time-outs, so a test that skips seconds also skips
// the work due in them. One-off tests run beside this through StartTest and StatusTest, on the
// same clock and the same fakes. The tester is the last member, so it is destroyed before the
// clock, loop and agent it was built on.
struct tester_fixture : ::testing::Test {
    lum::configs::agent agent{"/tmp/tester-test/zel", 3, 5000, true, false, true};
    qv::zel::FactoryConfig::Parser factory;
    set_clock clock;
    lum::async::core loop{-1, clock};
    bool debug = true;
    fake_pollers fakes;
    std::unique_ptr<ConnectionTester> tester;

    void SetUp() override {
        tester = make("T", "t-poll");
        // Test ids are counted across testers, not per object. Without this reset an expected id
        // of 1 would depend on which tests ran earlier in the process.
        ct::reset_test_ids();
    }
    std::unique_ptr<ConnectionTester> make(char const* name, char const* record) {
        // The loop is handed over as a function that captures this fixture, so a tester made here
        // must not outlive the fixture.
        ConnectionTester::context c{agent, factory, [this]() -> lum::async::core& { return loop; },
                                    clock};
        auto t = std::make_unique<ConnectionTester>(c, debug, name, record, nullptr, 1);
        // The maker has to be in place before SetPoller or StartTest is called, because those
        // create the pollers whose sends and replies the tests watch.
        t->use_poller_maker(fakes.maker());
        return t;
    }
    // Asks every second up to and including `until`.
    void ask_until(unsigned long until) {
        // The clock moves first and the question follows, so the current second is not asked again
        // and a target already reached does nothing. From 1000, ask_until(1002) asks at 1001 and
        // 1002. The answers are dropped; callers look at the state left behind.
        while (clock.now_ < until) {
            ++clock.now_;
            tester->ConnectionUp();
        }
    }
};

TEST_F(tester_fixture, FixedIntervalWithTheDefaultsPollsAfter1800sAndIsDown120sAfterTheProbe) {
    // The arguments are mode, poll period, retry period, failure count, establishment period and
    // establishment count. The final 0 leaves out the establishment phase, which is why Start
    // sends no probe and the connection counts as up from the beginning.
    tester->Configure(ct::TestFixedInterval, 1800, 30, 4, 30, 0);
    ASSERT_TRUE(tester->SetPoller(0, ct::icmp, "192.0.2.2"));
    auto& p = fakes.last();
    tester->Start();
    EXPECT_TRUE(tester->ConnectionUp());
    EXPECT_EQ(0, p.sends);
    // The clock starts at 1000, so at 2800 exactly 1800 s have passed. The period must be
    // exceeded, not just reached, and the first probe goes out at 2801.
    ask_until(1000 + 1800);
    EXPECT_EQ(0, p.sends) << "not before more than 1800 s";
    ask_until(2801);
    EXPECT_EQ(1, p.sends);
    EXPECT_TRUE(tester->retrying());
    std::vector<unsigned long> sends_at;
    // Capturing starts before the time-out and lasts to the end of the test, so the later
    // comparison also proves that the message is printed once and not again at each question.
    captured_output out;
    int sends = p.sends;
    while (clock.now_ < 2801 + 120) {
        // This asks a second time within the same second. A repeated question must not bring the
        // time-out forward.
        EXPECT_TRUE(tester->ConnectionUp() || clock.now_ == 2801 + 120);
        ++clock.now_;
        bool const up = tester->ConnectionUp();
        if (p.sends != sends) {
            sends = p.sends;
            sends_at.push_back(clock.now_);
        }
        // The limit is the retry period times the failure count, 30 * 4 = 120 s after the
        // unanswered probe of 2801. The answer is therefore still up at 2920 and down at 2921.
        EXPECT_EQ(clock.now_ < 2801 + 120, up) << "at " << clock.now_;
    }
    // A retry also needs more than its period to pass, so the sends lie 31 s apart: 2801 + 31 =
    // 2832, then 2863 and 2894. The next would be due at 2925, after the time-out at 2921.
    EXPECT_EQ((std::vector<unsigned long>{2832, 2863, 2894}), sends_at) << "retries a period apart";
    EXPECT_EQ(2, tester->PollStatus());
    EXPECT_EQ(2, tester->ConnectionStatus());
    EXPECT_EQ(1u, tester->Stats().Count());
    ask_until(3000);
    EXPECT_EQ(1u, tester->Stats().Count()) << "one time-out counted";
    EXPECT_EQ(out.text(), "ConnectionTester T: polling has timed out\n");
    // A reply brings it up again.
    p.reply = true;
    // The reply is noticed at the next question, one second later, without waiting for another
    // probe to fall due.
    ++clock.now_;
    EXPECT_TRUE(tester->ConnectionUp());
    EXPECT_FALSE(tester->retrying());
}

TEST_F(tester_fixture, EstablishmentProbesEvery15sAndIsUpFromTheFirstReply) {
    // As the VRRP supervisor configures it: retry 30 and count 4 also set
    // the establishment phase.
    tester->Configure(ct::TestFixedInterval, 1800, 30, 4, 30, 4);
    // A period of 30 was asked for, but establishment periods above 15 are cut to 15.
    EXPECT_EQ(15u, tester->establishment_period());
    tester->SetPoller(0, ct::icmp, "192.0.2.2");
    auto& p = fakes.last();
    tester->Start();
    // With an establishment count above 0, Start sends a probe itself, and the connection counts
    // as down until a reply arrives.
    EXPECT_EQ(1, p.sends) << "a probe at Start";
    EXPECT_FALSE(tester->ConnectionUp());
    EXPECT_EQ(2, tester->EstablishmentPollStatus());
    // Here a probe goes out when the period is reached, not a second later: 1000, 1015 and 1030
    // make three, and the fourth is due at 1045.
    ask_until(1044);
    EXPECT_EQ(3, p.sends) << "at 1015 and 1030";
    ask_until(1059);
    EXPECT_EQ(1, tester->PollStatus()) << "not timed out before 60 s";
    // The establishment time-out is count times period, 4 * 15 = 60 s after Start at 1000.
    ask_until(1060);
    EXPECT_EQ(2, tester->PollStatus()) << "timed out 60 s after Start";
    EXPECT_TRUE(tester->establishing()) << "the probes go on";
    // The time-out does not end the phase. Probes at 1000, 1015, 1030, 1045, 1060 and 1075 add up
    // to six.
    ask_until(1075);
    EXPECT_EQ(6, p.sends);
    p.reply = true;
    // At 1076 no probe is due before 1090, so it is the reply alone that ends the phase.
    ++clock.now_;
    EXPECT_TRUE(tester->ConnectionUp());
    EXPECT_EQ(1, tester->EstablishmentPollStatus());
    EXPECT_FALSE(tester->establishing());
}

TEST_F(tester_fixture, AReplyDuringEstablishmentBringsItUpAtOnce) {
    tester->Configure(ct::TestFixedInterval, 1800, 30, 4, 30, 4);
    tester->SetPoller(0, ct::tcp, "192.0.2.2:22");
    tester->Start();
    // Three seconds is well before the second probe at 1015, so the reply answers the probe sent
    // by Start.
    clock.now_ += 3;
    fakes.last().reply = true;
    EXPECT_TRUE(tester->ConnectionUp());
    EXPECT_EQ(1, tester->ConnectionStatus());
}

TEST_F(tester_fixture, WithoutAnActivePollerRetryingAndEstablishingCountAsUp) {
    tester->Configure(ct::TestFixedInterval, 1800, 30, 4, 30, 4);
    tester->Start();
    // No SetPoller was called. 200 s is far beyond the 60 s after which a silent poller would have
    // timed out in this same configuration.
    ask_until(1200);
    EXPECT_TRUE(tester->ConnectionUp());
}

TEST_F(tester_fixture, ResetOnIdleWithoutATrafficInterface) {
    captured_output out;
    tester->Configure(ct::ResetOnIdle, 1800, 30, 4, 30, 0);
    EXPECT_EQ(out.text(), "ConnectionTester T: unsupported operating mode Reset on idle\n");
    EXPECT_EQ(ct::ResetOnIdle, tester->operation()) << "applied all the same";
    tester->SetPoller(0, ct::icmp, "192.0.2.2");
    auto& p = fakes.last();
    // The clock is set back before Start to show what the idle time is measured from. At 1801 only
    // 1701 s have passed since Start, yet the 1800 s limit is exceeded, so it counts from the
    // clock's zero.
    clock.now_ = 100;
    tester->Start();
    EXPECT_TRUE(tester->ConnectionUp());
    clock.now_ = 1800;
    EXPECT_TRUE(tester->ConnectionUp());
    clock.now_ = 1801;
    EXPECT_FALSE(tester->ConnectionUp()) << "no traffic for more than the poll period of uptime";
    EXPECT_EQ(0, p.sends) << "no regular probes";
    p.reply = true;
    // A reply waiting at the poller does not bring the connection up in this mode.
    tester->PollTimedOut();
    EXPECT_FALSE(tester->ConnectionUp()) << "up only until the next PollTimedOut";
}

TEST_F(tester_fixture, ConfigureCorrections) {
    // The first four numbers go into Configure and the next four are what must be read back. The
    // line is the whole expected output, so an empty one means the correction is made silently.
    struct row {
        unsigned poll, retry, failures, establishment;
        unsigned want_poll, want_retry, want_failures, want_establishment;
        char const* line;
    } const rows[] = {
        {0, 30, 4, 30, 5, 30, 4, 15, "ConnectionTester T: poll period connot be 0\n"},
        {30, 40, 4, 10, 30, 0, 4, 10,
         "ConnectionTester T: retry period connot be larger than the poll period\n"},
        {30, 30, 0, 16, 30, 30, 1, 15, ""},
        {0, 40, 4, 15, 5, 40, 4, 15, "ConnectionTester T: poll period connot be 0\n"},
    };
    for (auto const& r : rows) {
        // A new capture for each row keeps the output of earlier rows out of the comparison.
        captured_output out;
        // A poll period of 0 becomes 5, a retry period above the poll period becomes 0, and a
        // failure count of 0 becomes 1. The retry check does not follow a corrected poll period: 0
        // with a retry of 40 gives 5 and 40, with one message.
        tester->Configure(ct::TestFixedInterval, r.poll, r.retry, r.failures, r.establishment, 0);
        EXPECT_EQ(r.want_poll, tester->poll_period()) << r.poll << "/" << r.retry;
        EXPECT_EQ(r.want_retry, tester->retry_period()) << r.poll << "/" << r.retry;
        EXPECT_EQ(r.want_failures, tester->failure_count());
        EXPECT_EQ(r.want_establishment, tester->establishment_period());
        EXPECT_EQ(r.line, out.text());
    }
}

TEST_F(tester_fixture, AOneOffTestIsReportedOnceThenReadsAsFailed) {
    int const id = tester->StartTest(ct::icmp, "192.0.2.2", 10);
    EXPECT_EQ(1, id);
    auto& p = fakes.last();
    EXPECT_EQ(1, p.sends) << "one probe at once";
    EXPECT_EQ(ct::test_in_progress, tester->StatusTest(id));
    p.reply = true;
    // Reading a finished result also removes the test, so the caller has to keep it. The next read
    // finds no such id and gives the same answer as for an unknown one.
    EXPECT_EQ(ct::test_success, tester->StatusTest(id));
    EXPECT_EQ(ct::test_failed, tester->StatusTest(id));
    EXPECT_EQ(0u, tester->one_off_tests());

    int const silent = tester->StartTest(ct::tcp, "192.0.2.2:22", 10);
    // Reaching the time-out is enough here: exactly 10 s after the start the test has failed.
    clock.now_ += 10;
    EXPECT_EQ(ct::test_failed, tester->StatusTest(silent)) << "its time-out passed";
    EXPECT_EQ(ct::test_failed, tester->StatusTest(silent));
    EXPECT_EQ(ct::test_failed, tester->StatusTest(12345)) << "no such test";
    tester->CancelTest(12345);
}

TEST_F(tester_fixture, UnreadTestsArePurgedThirtySecondsAfterTheirTimeOut) {
    tester->StartTest(ct::icmp, "192.0.2.2", 10);
    tester->StartTest(ct::icmp, "192.0.2.3", 100);
    // The first test is kept for 10 + 30 = 40 s and the second for 100 + 30 = 130 s. At 39 s both
    // remain; at 40 s the first goes.
    clock.now_ += 39;
    tester->PollTimedOut();
    EXPECT_EQ(2u, tester->one_off_tests());
    clock.now_ += 1;
    tester->PollTimedOut();
    EXPECT_EQ(1u, tester->one_off_tests());
    EXPECT_TRUE(fakes.made[0]->stopped) << "its poller is stopped";
    EXPECT_FALSE(fakes.made[1]->stopped);
}

// With polling off nothing asks the tester, so a page's abandoned tests
// (each with its socket) go when the next one starts.
TEST_F(tester_fixture, UnreadTestsOfATesterNobodyAsksGoAtTheNextStart) {
    tester->StartTest(ct::icmp, "192.0.2.2", 10);
    clock.now_ += 40;
    // StartTest purges before the count is read, without a PollTimedOut in between. The first test
    // is exactly 40 s old, so just the new one is left.
    tester->StartTest(ct::icmp, "192.0.2.3", 10);
    EXPECT_EQ(1u, tester->one_off_tests());
    EXPECT_TRUE(fakes.made[0]->stopped);
    EXPECT_FALSE(fakes.made[1]->stopped);
}

TEST_F(tester_fixture, TestIdsStartAtOneAndGrowAcrossTesters) {
    auto other = make("U", "u-poll");
    EXPECT_EQ(1, tester->StartTest(ct::icmp, "192.0.2.2", 10));
    EXPECT_EQ(2, other->StartTest(ct::icmp, "192.0.2.2", 10));
    // A disabled poller still uses up an id, so the caller gets a valid number and learns of the
    // failure through StatusTest.
    int const third = tester->StartTest(ct::disabled, "", 10);
    EXPECT_EQ(3, third);
    EXPECT_EQ(ct::test_failed, tester->StatusTest(third)) << "a disabled poller fails at once";
}

TEST_F(tester_fixture, SetPollerWithTheSameValuesChangesNothing) {
    EXPECT_TRUE(tester->SetPoller(0, ct::icmp, "192.0.2.2"));
    EXPECT_EQ(1u, fakes.made.size());
    EXPECT_TRUE(tester->SetPoller(0, ct::icmp, "192.0.2.2"));
    EXPECT_EQ(1u, fakes.made.size()) << "no new poller";
    EXPECT_FALSE(fakes.made[0]->stopped);
    // A changed protocol or address replaces the poller, and the old one must be stopped or it
    // would go on beside the new one.
    EXPECT_TRUE(tester->SetPoller(0, ct::tcp, "192.0.2.2:22"));
    EXPECT_TRUE(fakes.made[0]->stopped);
    EXPECT_EQ(2u, fakes.made.size());
    EXPECT_FALSE(tester->SetPoller(-1, ct::icmp, "192.0.2.2"));
    EXPECT_FALSE(tester->SetPoller(1, ct::icmp, "192.0.2.2"));
    EXPECT_EQ(nullptr, tester->GetPoller(-1));
    EXPECT_EQ(nullptr, tester->GetPoller(1));
    // The refused indexes left the poller in slot 0 as it was.
    EXPECT_EQ("192.0.2.2:22", tester->GetPoller(0)->RemoteAddress());
}

TEST_F(tester_fixture, PollersLiveInTheirRecords) {
    tester->SetPoller(0, ct::tcp, "192.0.2.2:22");
    tester->Finalise();
    // The record name is the tester's record prefix plus the slot number. In the text, m is the
    // protocol's number and a the address.
    EXPECT_STREQ("m=2;a=192.0.2.2:22", agent.get("t-poll-0")->peek());
    // The unknown key x must be skipped without disturbing the fields around it.
    agent.get("t-poll-0")->set("m=1;x=5;a=192.0.2.9");
    tester->Update();
    EXPECT_EQ(ct::icmp, tester->GetPoller(0)->GetProtocol());
    EXPECT_EQ("192.0.2.9", tester->GetPoller(0)->RemoteAddress());
    agent.get("t-poll-0")->set("m=7;a=192.0.2.9");
    tester->Update();
    EXPECT_EQ(ct::disabled, tester->GetPoller(0)->GetProtocol()) << "an unknown protocol";
}

TEST(TesterTexts, NamesAndConversions) {
    EXPECT_EQ("Disabled", ct::OperationString(ct::Disabled));
    EXPECT_EQ("Test Fixed Interval", ct::OperationString(ct::TestFixedInterval));
    EXPECT_EQ("Test on idle", ct::OperationString(ct::TestOnIdle));
    EXPECT_EQ("Reset on idle", ct::OperationString(ct::ResetOnIdle));
    EXPECT_EQ("INVALID", ct::OperationString(static_cast<ct::Operation>(4)));
    EXPECT_EQ("Failed", ct::TestStatusStr(ct::test_failed));
    EXPECT_EQ("In progress", ct::TestStatusStr(ct::test_in_progress));
    EXPECT_EQ("Unknown", ct::TestStatusStr(static_cast<ct::TestStatus>(3)));
    for (int v : {-1, 0, 3, 4}) {
        // The preset value 2 shows that a refused conversion leaves its output alone: -1 and 4
        // still read as 2 afterwards.
        ct::Operation o = ct::TestOnIdle;
        EXPECT_EQ(v >= 0 && v <= 3, ct::ConvertOperation(v, o)) << v;
        EXPECT_EQ(v >= 0 && v <= 3 ? v : 2, static_cast<int>(o));
        ct::Protocol p = ct::tcp;
        // Protocols end at 2 while operations end at 3, so 3 is accepted above and refused here.
        EXPECT_EQ(v >= 0 && v <= 2, ct::ConvertProtocol(v, p)) << v;
    }
    ct::ConnectionStatistics s;
    s.Increment(ct::timeouts);
    EXPECT_EQ("1", s.ReportStr(ct::timeouts, false));
    EXPECT_EQ("Unknown stats type", s.ReportStr(static_cast<ct::ConnectionStatisticType>(1), true));
}

}  // namespace
}  // namespace lum::test::network
