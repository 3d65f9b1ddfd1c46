// The VRRP supervisor's decisions, with a recorded daemon control and the
// connection tester's pollers answered by the test.
#include <gtest/gtest.h>

#include <unistd.h>

#include "network/lan_support.h"
#include "network/support.h"
#include "network/tester_support.h"
#include "qv/zel/arena.h"
#include "qv/zel/datastore.h"
#include "qv/zel/services/vrrpd.h"

namespace lum::test::network {
namespace {

using qv::zel::services::Vrrpd;

// Checks when the supervisor starts and stops its daemon, which commands it gives and what status
// it reports, without running a daemon. The scene puts a recorded control and fake pollers into
// the service's supervisor and counts the two mastership events. A test sets the inputs (interface
// states, self test result, poller replies), configures, calls Check() and then reads run(),
// Status() and the recorded calls. The scene has to exist before a poller is set, or that poller
// would not be a fake, and it must outlive the checks, as the control and the poller maker refer
// back into it. Each scenario has its own child process, so changed states do not carry over.
struct vrrp_scene {
    qv::zel::service& s;
    Vrrpd& v;
    recorded_control::book book;
    fake_pollers fakes;
    event_count master, left;

    explicit vrrp_scene(qv::zel::service& service)
        : s(service), v(service.get_arena().lan_services.vrrpd) {
        v.use_control(std::make_unique<recorded_control>(book));
        v.tester().use_poller_maker(fakes.maker());
        auto& hub = s.get_arena().events;
        hub.RegisterActionOnEvent(qv::zel::events::EventHub::vrrp_became_master,
                                  qv::zel::events::EventHub::first_action, &master);
        hub.RegisterActionOnEvent(qv::zel::events::EventHub::vrrp_left_master,
                                  qv::zel::events::EventHub::first_action, &left);
    }
    data& entry(int id) { return *s.get_arena().interface_registry.find_interface(id); }
    void configure(bool enabled, std::string const& watched, ct::Operation op, int priority = 100) {
        v.Configure(enabled, 1, priority, 1, lum::tcpip::address("10.10.10.254"), watched, op,
                    1800, 30, 4);
    }
};

// The rows amount to one rule: enabled, LAN up, the watched interface up or, when none is named,
// the self test passed, and a reply if polling is on. So "watched up, self test failed" still
// runs: a watched interface takes the place of the self test. An unknown name counts as down.
TEST(Vrrpd, TheCheckTable) {
    struct row {
        char const* what;
        bool enabled;
        bool lan_up;
        char const* watched;
        bool watched_up;
        int post;
        ct::Operation polling;
        bool replied;
        bool run;
    } const rows[] = {
        {"all well", true, true, "", false, 1, ct::Disabled, false, true},
        {"disabled", false, true, "", false, 1, ct::Disabled, false, false},
        {"LAN down", true, false, "", false, 1, ct::Disabled, false, false},
        {"self test failed", true, true, "", false, 0, ct::Disabled, false, false},
        {"watched up, self test failed", true, true, "Loopback", true, 0, ct::Disabled, false, true},
        {"watched down", true, true, "Loopback", false, 1, ct::Disabled, false, false},
        {"watched unknown", true, true, "Nowhere", true, 1, ct::Disabled, false, false},
        {"polling without a reply", true, true, "", false, 1, ct::TestFixedInterval, false, false},
        {"polling answered", true, true, "", false, 1, ct::TestFixedInterval, true, true},
    };
    for (auto const& r : rows) {
        with_service([&](qv::zel::service& s) {
            vrrp_scene x(s);
            s.get_datastore().post_result = r.post;
            x.entry(qv::zel::interface::LAN).state = r.lan_up ? 1 : 0;
            // The flag is applied to the loopback whatever name is watched, so the "Nowhere" row
            // shows that another interface being up does not help.
            x.entry(qv::zel::interface::LOOPBACK).state = r.watched_up ? 1 : 0;
            x.configure(r.enabled, r.watched, r.polling);
            // Set with icmp in the rows without polling too, so the maker has made a fake and
            // last() has an element to return. The reply is stored in that fake's state and is
            // used up by the first HasNewReply().
            x.v.tester().SetPoller(0, ct::icmp, "192.0.2.2");
            if (r.replied)
                x.fakes.last().reply = true;
            // Drops whatever configuring recorded, so that the comparison below sees only the
            // calls of this one Check().
            x.book.calls.clear();
            x.v.Check();
            EXPECT_EQ(r.run, x.v.run()) << r.what;
            std::vector<std::string> want;
            if (r.run)
                want = {"run /bin/vrrpd -i eth0 -v 1 -p 100 -d 1 10.10.10.254 -S /tmp &"};
            EXPECT_EQ(want, x.book.calls) << r.what;
            // 0 is disabled, 1 enabled but held back, 2 running without being master. 3 would need
            // the status file, which nothing in this test writes.
            EXPECT_EQ(r.run ? 2 : r.enabled ? 1 : 0, x.v.Status()) << r.what;
            // A running daemon is stopped when the condition fails.
            if (r.run) {
                // The LAN is required in each row that runs, so taking it down is enough to stop
                // the daemon. The order of the calls is part of the expectation: usr2 first, then
                // kill.
                x.entry(qv::zel::interface::LAN).state = 0;
                x.book.calls.clear();
                x.v.Check();
                EXPECT_EQ((std::vector<std::string>{"usr2 /bin/vrrpd", "kill /bin/vrrpd"}), x.book.calls)
                    << r.what;
            }
        });
    }
}

TEST(Vrrpd, TheSameValuesKeepTheDaemonAndAChangedPriorityRestartsItOnce) {
    with_service([](qv::zel::service& s) {
        vrrp_scene x(s);
        s.get_datastore().post_result = 1;
        x.entry(qv::zel::interface::LAN).state = 1;
        x.configure(true, "", ct::Disabled);
        x.v.Check();
        x.book.calls.clear();
        // Configuring again with equal values must neither stop the daemon nor make the next
        // Check() start it a second time, so the book stays empty after both calls.
        x.configure(true, "", ct::Disabled);
        x.v.Check();
        EXPECT_TRUE(x.book.calls.empty());
        // Configure itself stops the daemon when a value changes and leaves run() false. The start
        // with priority 150 is left to the next Check(), so the stop and the start are looked at
        // separately.
        x.configure(true, "", ct::Disabled, 150);
        EXPECT_EQ((std::vector<std::string>{"usr2 /bin/vrrpd", "kill /bin/vrrpd"}), x.book.calls);
        EXPECT_FALSE(x.v.run());
        x.book.calls.clear();
        x.v.Check();
        EXPECT_EQ((std::vector<std::string>{"run /bin/vrrpd -i eth0 -v 1 -p 150 -d 1 10.10.10.254 -S /tmp &"}),
                  x.book.calls);
    });
}

TEST(Vrrpd, IdsOutsideOneTo255KeepTheOldId) {
    with_service([](qv::zel::service& s) {
        vrrp_scene x(s);
        auto const a = lum::tcpip::address("10.10.10.254");
        // Gives the supervisor a valid id to fall back on. The loop then tries the values next to
        // the range, 0 and 256, and a negative one.
        x.v.Configure(true, 7, 100, 1, a, "", ct::Disabled, 1800, 30, 4);
        for (int id : {0, 256, -1}) {
            // A new capture for each id, so the text compared is exactly one message and not the
            // sum of the earlier rounds.
            captured_output out;
            x.v.Configure(true, id, 100, 1, a, "", ct::Disabled, 1800, 30, 4);
            EXPECT_EQ(7, x.v.id()) << id;
            EXPECT_EQ("VRRP: invalid virtual id specified\n", out.text()) << id;
        }
        // 255 is the highest id accepted. It goes into both the status file's name and the command
        // line, so the two stay in step.
        x.v.Configure(true, 255, 90, 2, a, "", ct::Disabled, 1800, 30, 4);
        EXPECT_EQ(255, x.v.id());
        EXPECT_EQ("/tmp/vrrpd_eth0_255.status", x.v.StatusFileName());
        EXPECT_EQ("/bin/vrrpd -i eth0 -v 255 -p 90 -d 2 10.10.10.254 -S /tmp &", x.v.command_line());
    });
}

TEST(Vrrpd, TheStatusFileCountsOnlyWhileItShouldRun) {
    with_service([](qv::zel::service& s) {
        vrrp_scene x(s);
        s.get_datastore().post_result = 1;
        x.entry(qv::zel::interface::LAN).state = 0;
        x.configure(true, "", ct::Disabled);
        // The file stands for a claim to be master. While the LAN is down it must not lift the
        // status above 1 or raise the event.
        write_file(x.v.StatusFileName(), "");
        x.v.Check();
        EXPECT_EQ(1, x.v.Status()) << "run false";
        EXPECT_EQ(0, x.master.count);
        // A file left by a daemon that was killed is gone when it starts.
        x.entry(qv::zel::interface::LAN).state = 1;
        // This Check() starts the daemon and removes the old file first; if the file stayed, the
        // new daemon would be taken for master at once.
        x.v.Check();
        EXPECT_FALSE(exists(x.v.StatusFileName()));
        EXPECT_EQ(0, x.master.count) << "the daemon started is not master yet";
        EXPECT_EQ(2, x.v.Status());
        // It becomes master: event 0 once, one check later; then leaves.
        write_file(x.v.StatusFileName(), "");
        // The second call shows that the event belongs to the change and not to the state: the
        // file is still there, yet the count stays at 1.
        x.v.Check();
        x.v.Check();
        EXPECT_EQ(1, x.master.count);
        EXPECT_EQ(3, x.v.Status());
        // The test has not removed the status file, so it is the LAN going down that ends the
        // mastership here.
        x.entry(qv::zel::interface::LAN).state = 0;
        x.v.Check();
        x.v.Check();
        EXPECT_EQ(1, x.left.count);
        EXPECT_EQ(1, x.master.count);
        ::unlink(x.v.StatusFileName().c_str());
    });
}

TEST(Vrrpd, TheRecordReadsBack) {
    with_service([](qv::zel::service& s) {
        vrrp_scene x(s);
        auto& config = s.get_arena().config;
        // Every value differs from those the other tests configure, apart from the enabled flag,
        // so the expectations below can only be met by reading the record.
        config.get("vrrpd")->set("d=0;e=1;i=9;p=120;t=3;a=10.10.10.250;w=1;m=Loopback;q=1;r=600;u=20;s=3");
        config.get("vrrp-poll-0")->set("m=2;a=192.0.2.2:22");
        x.v.update();
        EXPECT_TRUE(x.v.enabled());
        EXPECT_EQ(9, x.v.id());
        EXPECT_EQ(120, x.v.priority());
        EXPECT_EQ(3, x.v.interval());
        EXPECT_EQ("10.10.10.250", x.v.address().get_address_str());
        EXPECT_EQ("Loopback", x.v.watched()) << "m follows the dead w";
        EXPECT_EQ(ct::TestFixedInterval, x.v.tester().operation());
        EXPECT_EQ(600u, x.v.tester().poll_period());
        EXPECT_EQ(20u, x.v.tester().retry_period());
        EXPECT_EQ(3u, x.v.tester().failure_count());
        // 15 stands nowhere in the record, so reading it must leave the establishment period
        // alone.
        EXPECT_EQ(15u, x.v.tester().establishment_period());
        EXPECT_EQ(3u, x.v.tester().establishment_count());
        EXPECT_TRUE(x.v.tester().started());
        EXPECT_EQ(ct::tcp, x.v.tester().GetPoller(0)->GetProtocol());
        // Writes the values back in the same order of keys. Only w changes, from 1 to 0, since its
        // value is not kept; the poller's record comes back as it was.
        x.v.finalise();
        EXPECT_STREQ("d=0;e=1;i=9;p=120;t=3;a=10.10.10.250;w=0;m=Loopback;q=1;r=600;u=20;s=3",
                     config.get("vrrpd")->peek());
        EXPECT_STREQ("m=2;a=192.0.2.2:22", config.get("vrrp-poll-0")->peek());
        captured_output out;
        // A bad mode does not reject the whole record: q=7 is reported and skipped, while e=0
        // after it still takes effect and stops the tester.
        config.get("vrrpd")->set("q=7;e=0");
        x.v.update();
        EXPECT_EQ("VRRP: invalid polling operating mode specified 7\n", out.text());
        EXPECT_EQ(ct::TestFixedInterval, x.v.tester().operation()) << "the old mode stays";
        EXPECT_FALSE(x.v.tester().started()) << "disabled stops the tester";
    });
}

}  // namespace
}  // namespace lum::test::network
