// Request time-outs and handler retries on the injected clock: nothing
// here waits for the times themselves.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include "fixture.h"
#include "support/checks.h"

namespace lum::web::test {
namespace {

using timeouts = web_server;

std::atomic<int> calls{0};
std::atomic<int> answer_two_times{0};

// Answers 2 (call me again) `answer_two_times` times, then 1.
int retrying(webs_t wp, char*, char*, void*, char*, char*, char*) {
    if (++calls <= answer_two_times)
        return 2;
    websWrite(wp, "%s", "HTTP/1.0 200 OK\r\n\r\ndone after retries\n");
    websDone(wp, 200);
    return 1;
}

void define_retrying() { websUrlHandlerDefine("/retry", nullptr, nullptr, retrying, 0); }

TEST_F(timeouts, a_silent_client_is_closed_after_60_seconds_without_an_answer) {
    start(true);
    int fd = connect_to(port_);
    wait_passes();
    advance_clock(59000);
    wait_passes(10);
    EXPECT_FALSE(peer_closed(fd));
    advance_clock(1000);
    EXPECT_TRUE(lum::test::eventually([&] { return peer_closed(fd); }));
    EXPECT_EQ(read_to_end(fd, 1000), "");
    ::close(fd);
}

TEST_F(timeouts, activity_moves_the_time_out) {
    start(true);
    int fd = connect_to(port_);
    send_all(fd, "GET /t HTTP/1.0\r\n");
    wait_passes();
    advance_clock(40000);
    send_all(fd, "X-A: 1\r\n");  // activity at 40 s
    wait_passes(10);
    advance_clock(30000);  // 70 s after connect, 30 s after the activity
    wait_passes(10);
    EXPECT_FALSE(peer_closed(fd));
    advance_clock(30000);
    EXPECT_TRUE(lum::test::eventually([&] { return peer_closed(fd); }));
    ::close(fd);
    EXPECT_EQ(probe_calls(), 0);
}

TEST_F(timeouts, a_handler_answering_2_three_times_runs_four_times_a_second_apart) {
    calls = 0;
    answer_two_times = 3;
    start(true, define_retrying);
    int fd = connect_to(port_);
    send_all(fd, "GET /retry HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(lum::test::eventually([] { return calls == 1; }));
    for (int expected = 2; expected <= 4; ++expected) {
        wait_passes(10);
        EXPECT_EQ(calls, expected - 1);  // not before the second has passed
        advance_clock(1000);
        ASSERT_TRUE(lum::test::eventually([&] { return calls == expected; })) << expected;
    }
    std::string reply = read_to_end(fd);
    ::close(fd);
    EXPECT_EQ(status_of(reply), 200);
    EXPECT_EQ(body_of(reply), "done after retries\n");
    EXPECT_EQ(calls, 4);
}

TEST_F(timeouts, a_handler_still_retrying_after_30_retries_is_closed_without_an_answer) {
    calls = 0;
    answer_two_times = 1000;
    start(true, define_retrying);
    int fd = connect_to(port_);
    send_all(fd, "GET /retry HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(lum::test::eventually([] { return calls == 1; }));
    for (int expected = 2; expected <= 31; ++expected) {  // the first run and 30 retries
        advance_clock(1000);
        ASSERT_TRUE(lum::test::eventually([&] { return calls == expected; })) << expected;
    }
    EXPECT_FALSE(peer_closed(fd));
    advance_clock(1000);
    EXPECT_TRUE(lum::test::eventually([&] { return peer_closed(fd); }));
    EXPECT_EQ(calls, 31);
    EXPECT_EQ(read_to_end(fd, 1000), "");
    ::close(fd);
}

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

TEST_F(timeouts, a_thousand_idle_connections_leave_room_for_a_request_and_all_close_at_60s) {
    constexpr int idle = 1000;
    rlimit limit{4096, 4096};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    start(true);
    auto requests = [this] {
        int n = 0;
        on_server([&] {
            for (int i = 0; i < websMax; ++i)
                n += webs[i] != nullptr;
        });
        return n;
    };
    long before = resident_kib();
    std::vector<int> clients;
    for (int i = 0; i < idle; ++i) {
        clients.push_back(connect_to(port_));
        if (i % 50 == 49) {  // keep within the listen backlog
            ASSERT_TRUE(lum::test::eventually([&] { return requests() == i + 1; }));
        }
    }
    long grown = resident_kib() - before;
    EXPECT_LT(grown, idle * 32) << "KiB for " << idle << " idle connections";

    std::string reply = exchange("GET /index.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(status_of(reply), 200);
    EXPECT_EQ(body_of(reply), "<html>index</html>\n");

    wait_passes();
    advance_clock(60000);
    EXPECT_TRUE(lum::test::eventually(
        [&] {
            for (int fd : clients)
                if (!peer_closed(fd))
                    return false;
            return true;
        }));
    for (int fd : clients)
        ::close(fd);
    EXPECT_TRUE(lum::test::eventually([&] { return requests() == 0; }));
}

}  // namespace
}  // namespace lum::web::test
