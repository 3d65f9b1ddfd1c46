// Request time-outs and handler retries on the injected clock: nothing
// here waits for the times themselves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>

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

constexpr int BULK_BYTES = 800 * 1024;

// The kernel holds little of a connection's answer, as on a slow link
// (on loopback it would take all of it).
void small_send_buffer(webs_t wp) {
    int small = 4096;
    ::setsockopt(socketGetHandle(wp->socketId), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
}

// A long answer made at once, as a page or a CGI makes one: written in
// pieces, or a file sent after its header.
int bulkWritten(webs_t wp, char*, char*, void*, char*, char*, char*) {
    small_send_buffer(wp);
    websWrite(wp, "%s", "HTTP/1.0 200 OK\r\n\r\n");
    std::string const piece(8192, 'w');
    for (int n = 0; n < BULK_BYTES; n += static_cast<int>(piece.size()))
        if (websWriteBlock(wp, piece.data(), static_cast<int>(piece.size())) < 0)
            break;
    websDone(wp, 200);
    return 1;
}

std::string bulkFile;

int bulkSentFile(webs_t wp, char*, char*, void*, char*, char*, char*) {
    small_send_buffer(wp);
    websWrite(wp, "%s", "HTTP/1.0 200 OK\r\n\r\n");
    int fd = ::open(bulkFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        websWriteFile(wp, fd, BULK_BYTES);
    websDone(wp, 200);
    return 1;
}

void define_bulk() {
    websUrlHandlerDefine("/bulk-written", nullptr, nullptr, bulkWritten, 0);
    websUrlHandlerDefine("/bulk-file", nullptr, nullptr, bulkSentFile, 0);
}

// A client with a small receive buffer that asks and then reads nothing.
int stalled_reader(int port, std::string const& path) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 2048;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("connect");
    send_all(fd, "GET " + path + " HTTP/1.0\r\n\r\n");
    return fd;
}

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

// A client that asks for a long answer and reads nothing: the answer waits
// in its connection while others are served, and goes with the connection
// once the client took nothing for the request's time; one that reads
// gets it whole.
TEST_F(timeouts, a_client_that_stops_reading_waits_alone_until_its_time_out) {
    bulkFile = base_ + "/bulk.bin";
    lum::test::command_output("head -c " + std::to_string(BULK_BYTES) + " /dev/zero > " + bulkFile);
    start(true, define_bulk);
    for (std::string path : {"/bulk-written", "/bulk-file"}) {
        SCOPED_TRACE(path);
        int fd = stalled_reader(port_, path);
        ASSERT_TRUE(lum::test::eventually([&] { return waiting_output() > 0; }, 60000));
        wait_passes(20);
        EXPECT_EQ(status_of(exchange("GET /t HTTP/1.0\r\n\r\n")), 200);
        EXPECT_EQ(body_of(exchange("GET /index.html HTTP/1.0\r\n\r\n")), "<html>index</html>\n");
        EXPECT_GT(waiting_output(), 0);
        EXPECT_FALSE(peer_closed(fd));
        advance_clock(59000);
        wait_passes(10);
        EXPECT_GT(waiting_output(), 0);
        advance_clock(1000);
        EXPECT_TRUE(lum::test::eventually([&] { return waiting_output() == 0; }, 60000));
        std::string got = read_to_end(fd);
        EXPECT_LT(got.size(), static_cast<size_t>(BULK_BYTES));
        ::close(fd);
        std::string whole = exchange("GET " + path + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(body_of(whole), std::string(BULK_BYTES, path == "/bulk-file" ? '\0' : 'w'));
    }
}

// 800 slow clients from another address, in a process of their own, at a
// descriptor limit of the server's that could not hold them all: the
// server keeps its share of them and still serves a new client.
TEST_F(timeouts, eight_hundred_slow_clients_from_one_address_leave_the_server_to_others) {
    rlimit limit{512, 4096};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    start();
    std::string const script = base_ + "/slow.py";
    std::string const stop = base_ + "/slow.stop";
    std::ofstream(script)
        << "import os, resource, socket, sys, time\n"
           "hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]\n"
           "resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))\n"
           "held = []\n"
           "for n in range(800):\n"
           "    s = socket.socket()\n"
           "    s.bind(('127.0.0.2', 0))\n"
           "    s.settimeout(60)\n"
           "    try:\n"
           "        s.connect(('127.0.0.1', int(sys.argv[1])))\n"
           "        s.send(b'GET /t HTTP/1.0\\r\\nX-Slow: ')\n"
           "        held.append(s)\n"
           "    except OSError:\n"
           "        s.close()\n"
           "print('connected', len(held), flush=True)\n"
           "open(sys.argv[2] + '.ready', 'w').close()\n"
           "while not os.path.exists(sys.argv[2]):\n"
           "    for s in held:\n"
           "        try:\n"
           "            s.send(b'x')\n"
           "        except OSError:\n"
           "            pass\n"
           "    time.sleep(1)\n";
    std::string out;
    std::thread slow([&] {
        out = lum::test::command_output("timeout 600 python3 " + script + " " +
                                        std::to_string(port_) + " " + stop + " 2>&1");
    });
    int share = 0;
    on_server([&] { share = socketAddressShare(); });
    EXPECT_TRUE(lum::test::eventually([&] { return ::access((stop + ".ready").c_str(), F_OK) == 0; },
                                      300000));
    EXPECT_EQ(open_requests(), share);
    std::string reply = exchange("GET /index.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(status_of(reply), 200);
    EXPECT_EQ(body_of(reply), "<html>index</html>\n");
    EXPECT_LE(open_requests(), share);
    std::ofstream(stop) << "stop\n";
    slow.join();
    EXPECT_NE(out.find("connected "), std::string::npos) << out;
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

// A thousand idle connections from one address: the server holds its
// share of them (the rest it closes at once), in little memory, a client
// from elsewhere is served meanwhile, and those it holds close at 60 s.
TEST_F(timeouts, a_thousand_idle_connections_leave_room_for_a_request_and_all_close_at_60s) {
    constexpr int idle = 1000;
    rlimit limit{4096, 4096};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    start(true);
    int share = 0;
    on_server([&] { share = socketAddressShare(); });
    ASSERT_LT(share, idle);
    long before = resident_kib();
    std::vector<int> clients;
    for (int i = 0; i < idle; ++i) {
        clients.push_back(connect_from(port_, "127.0.0.2"));
        if (i % 50 == 49) {  // keep within the listen backlog
            int const held = std::min(i + 1, share);
            ASSERT_TRUE(lum::test::eventually([&] { return open_requests() == held; }));
        }
    }
    long grown = resident_kib() - before;
    EXPECT_LT(grown, idle * 32) << "KiB for " << idle << " idle connections";
    // the ones beyond the share were closed at once
    int closed = 0;
    EXPECT_TRUE(lum::test::eventually([&] {
        closed = 0;
        for (int fd : clients)
            closed += peer_closed(fd);
        return closed == idle - share;
    })) << closed;
    EXPECT_EQ(open_requests(), share);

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
    EXPECT_TRUE(lum::test::eventually([&] { return open_requests() == 0; }));
}

}  // namespace
}  // namespace lum::web::test
