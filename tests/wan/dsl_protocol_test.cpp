// The module's command protocol against the simulated module: request
// frames on the wire, replies reassembled whatever their cut, the poll
// timing on the loop's own time, time-outs, refusals and the faults of
// frames out of turn.
#include <gtest/gtest.h>

#include <string>

#include "support/checks.h"
#include "wan/dsl_support.h"

using lum::test::captured_output;
using lum::test::dsl::fake_module;
using lum::test::dsl::loop_driver;
using lum::test::dsl::recording_owner;
using qv::zel::dsl::binary_parser;

namespace {

// Gives each test a parser of its own on a loop that the test turns. Two clocks are at work:
// advance() moves the loop's time and so fires timers, while settle() lets the real socket traffic
// with the module come through.
class DslProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        // The simulated module is one shared instance, so settings and scripted replies of an
        // earlier test are cleared first.
        module.reset();
        lum::test::dsl::router_link();
        loop.add(parser);
    }

    // Started, connected and greeted.
    void connect() {
        // start() does not connect at once; the attempt comes when connect_delay_ms has passed on
        // the loop. A failed ASSERT in this helper ends the helper, not the test that called it.
        parser.start();
        loop.advance(binary_parser::connect_delay_ms);
        ASSERT_TRUE(loop.settle([&] { return owner.has("hello"); })) << module.status();
        ASSERT_EQ(parser.state(), binary_parser::ready);
    }
    // Until the owner has been told `what` n times.
    bool told(std::string const& what, std::size_t n = 1) {
        // n is a total since owner.seen was last cleared, not a number of further events. A test
        // that does not clear the list must count the earlier ones in.
        return loop.settle([&] { return owner.count(what) >= n; });
    }
    std::size_t index_of(std::string const& what) {
        return static_cast<std::size_t>(
            std::find(owner.seen.begin(), owner.seen.end(), what) - owner.seen.begin());
    }

    fake_module& module = fake_module::get();
    // The order of declaration matters: the owner refers to the loop and the parser to both, so
    // the parser is made last and destroyed first.
    loop_driver loop;
    recording_owner owner{loop};
    binary_parser parser{loop.loop(), owner};
};

}  // namespace

TEST_F(DslProtocol, RequestFramesAsTheModuleReceivesThem) {
    connect();
    struct row {
        int line;
        std::function<bool()> send;
        // A frame is the opcode byte, a two-byte length with the high byte first, and the payload.
        // For "ls" that is 63, 0003 and 6c 73 00, as the command's closing NUL is counted. The
        // document <a/> is sent without a NUL and has length 4.
        char const* hex;
    } const rows[] = {
        {__LINE__, [&] { return parser.cmd_execute("ls", 10000); }, "6300036c7300"},
        {__LINE__, [&] { return parser.cmd_version(); }, "760000"},
        {__LINE__, [&] { return parser.cmd_read_config(); }, "720000"},
        {__LINE__, [&] { return parser.cmd_network_state(); }, "6e0000"},
        {__LINE__,
         [&] {
             std::string doc = "<a/>";
             return parser.cmd_write_config(doc);
         },
         "7700043c612f3e"},
    };
    // Counts the requests sent so far. It is the expected total both of finishes and of frames,
    // since neither record is cleared between the rows.
    std::size_t n = 0;
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        ASSERT_TRUE(r.send());
        EXPECT_EQ(parser.state(), binary_parser::busy);
        // The refused request is not queued either: the frame count below would otherwise be one
        // too high.
        EXPECT_FALSE(parser.cmd_version()) << "a second request while one is outstanding";
        ++n;
        ASSERT_TRUE(told("finished", n));
        auto const raw = module.raw();
        ASSERT_EQ(raw.size(), n);
        EXPECT_EQ(raw.back(), r.hex);
    }
    EXPECT_EQ(module.received().size(), n) << "nothing else was sent";
}

TEST_F(DslProtocol, RequestsOutsideReadyAreDropped) {
    EXPECT_FALSE(parser.cmd_version()) << "closed";
    // The module accepts the connection but does not greet, which holds the parser in the state
    // between closed and ready.
    module.set(R"("hello": false)");
    parser.start();
    loop.advance(binary_parser::connect_delay_ms);
    ASSERT_TRUE(loop.settle([&] { return parser.state() == binary_parser::awaiting_hello; }));
    EXPECT_FALSE(parser.cmd_execute("ls", 1000)) << "awaiting the hello";
    EXPECT_TRUE(parser.error_state());
    // Gives a request sent by mistake time to reach the module before its record is checked for
    // being empty.
    loop.cycle(0, 50);
    EXPECT_TRUE(module.received().empty());
}

TEST_F(DslProtocol, RepliesAreReassembledWhateverTheirCut) {
    std::string const long_text(300, 'q');
    struct row {
        int line;
        char const* settings;        // of the module
        std::string text;            // the version it answers
        // The owner gets one data event per frame; the parser joins the pieces of a frame but not
        // the frames of a reply. With size 7 the 20 characters arrive as 7, 7 and 6. An empty
        // version gives no data event, just the finish.
        std::vector<std::string> payloads;
    } const rows[] = {
        {__LINE__, R"("bytewise_headers": true, "byte_pause_ms": 5)", "B315", {"B315"}},
        {__LINE__, R"("frame_size": 0)", long_text, {long_text}},
        {__LINE__, R"("frame_size": 7)", "0123456789abcdefghij",
         {"0123456", "789abcd", "efghij"}},
        {__LINE__, R"("frame_size": 0)", "", {}},
    };
    connect();
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        module.set(r.settings);
        module.set(R"("version": )" + lum::test::dsl::quoted(r.text));
        // Drops the greeting and the events of the row before, so that the whole list can be
        // compared.
        owner.seen.clear();
        ASSERT_TRUE(parser.cmd_version());
        ASSERT_TRUE(told("finished"));
        std::vector<std::string> expected;
        for (auto const& p : r.payloads)
            expected.push_back("data:" + p);
        expected.push_back("finished");
        EXPECT_EQ(owner.seen, expected);
    }
}

TEST_F(DslProtocol, AnEmptyResultFrameHandsNothingOver) {
    // Empty result frames stand both before and after one with content, to show that they neither
    // produce data nor end the request.
    module.reply("v", R"([["r", ""], ["r", "x"], ["r", ""], ["f", ""]])");
    connect();
    owner.seen.clear();
    ASSERT_TRUE(parser.cmd_version());
    ASSERT_TRUE(told("finished"));
    EXPECT_EQ(owner.seen, (std::vector<std::string>{"data:x", "finished"}));
}

TEST_F(DslProtocol, AnUnexpectedOpcodeClosesTheConnection) {
    module.reply("v", R"([["x", ""]])");
    connect();
    captured_output out;
    ASSERT_TRUE(parser.cmd_version());
    ASSERT_TRUE(told("closed"));
    EXPECT_EQ(out.text(), "DSL: READ: unexpected opcode: x\n");
    EXPECT_EQ(parser.state(), binary_parser::closed);
    // The request is dropped with the connection, and the owner hears "closed" without a
    // "finished".
    EXPECT_FALSE(owner.has("finished"));
    // and a new connection one second later
    loop.advance(binary_parser::connect_delay_ms - 1);
    // One millisecond before the delay is up nothing may have happened yet; the next step is the
    // exact edge.
    EXPECT_EQ(parser.state(), binary_parser::closed);
    loop.advance(1);
    // The greeting from connect() is still in the list, so the new connection's is the second.
    EXPECT_TRUE(told("hello", 2));
}

TEST_F(DslProtocol, IdlePollsComeAtTheShortIntervalTenTimesThenTheLongOne) {
    // Each poll sends a request, as a real owner would, so the intervals are measured with an
    // exchange in between.
    owner.on_poll = [&] { parser.cmd_version(); };
    parser.start();
    loop.advance(binary_parser::connect_delay_ms);
    // Taken before the greeting is awaited; settling does not move the loop's time, so this is the
    // moment of the connect.
    long const connected_at = loop.now_ms();
    ASSERT_TRUE(told("hello"));
    std::vector<long> polls;
    // Steps by 100 ms, for at most 40 seconds, until one more poll is seen, so times are exact to
    // that step. It then waits for the poll's request to finish, because the parser must be ready
    // again for the next one. Finishes and polls run in pairs, hence the shared count.
    auto next_poll = [&] {
        std::size_t const before = owner.count("poll");
        for (int i = 0; i < 400 && owner.count("poll") == before; ++i)
            loop.advance(100);
        polls.push_back(loop.now_ms());
        ASSERT_TRUE(told("finished", owner.count("poll")));
    };
    // Poll 0 ends the connect's period, polls 1 to 10 follow at the short interval, and 11 and 12
    // show that the long one stays.
    for (int i = 0; i < 13; ++i)
        next_poll();
    EXPECT_EQ(polls[0] - connected_at, binary_parser::connect_timeout_ms)
        << "the first poll ends the connect's period";
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(polls[i] - polls[i - 1], binary_parser::fast_poll_ms) << "poll " << i;
    EXPECT_EQ(polls[11] - polls[10], binary_parser::idle_poll_ms);
    EXPECT_EQ(polls[12] - polls[11], binary_parser::idle_poll_ms);

    // fast_poll: at once the short interval again, then ten more
    parser.fast_poll();
    long const asked = loop.now_ms();
    polls.clear();
    // The first poll comes one short interval after the call, not at once. With the ten that
    // follow, indexes 0 to 10 are short and index 11 is the first long one.
    for (int i = 0; i < 12; ++i)
        next_poll();
    EXPECT_EQ(polls[0] - asked, binary_parser::fast_poll_ms);
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(polls[i] - polls[i - 1], binary_parser::fast_poll_ms) << "poll " << i;
    EXPECT_EQ(polls[11] - polls[10], binary_parser::idle_poll_ms);
}

TEST_F(DslProtocol, WakeUpPollsAtOnceOnlyWhenReady) {
    // A wake-up on a closed parser must leave no timer behind, so the time is moved on by the full
    // wake-up delay before looking.
    parser.wake_up();
    loop.advance(binary_parser::wake_up_ms);
    EXPECT_TRUE(owner.seen.empty()) << "closed: nothing";
    connect();
    parser.wake_up();
    loop.advance(binary_parser::wake_up_ms - 1);
    EXPECT_FALSE(owner.has("poll"));
    loop.advance(1);
    EXPECT_TRUE(owner.has("poll"));
}

TEST_F(DslProtocol, ABusyTimeOutFinishesTheRequestThenCloses) {
    module.reply("v", "[]");   // no answer at all
    connect();
    ASSERT_TRUE(parser.cmd_version());
    // Makes sure the request has reached the module, so that the silence tested below is the
    // module's and not an unsent frame.
    ASSERT_TRUE(loop.settle([&] { return !module.received().empty(); }));
    owner.seen.clear();
    loop.advance(binary_parser::reply_timeout_ms - 1);
    EXPECT_TRUE(owner.seen.empty());
    loop.advance(1);
    // The order counts: the owner learns first that its request is over and then that the
    // connection is gone.
    EXPECT_EQ(owner.seen, (std::vector<std::string>{"finished", "closed"}));
}

TEST_F(DslProtocol, AModuleWithoutHelloIsLeftAfterFiveSeconds) {
    module.set(R"("hello": false)");
    parser.start();
    loop.advance(binary_parser::connect_delay_ms);
    ASSERT_TRUE(loop.settle([&] { return parser.state() == binary_parser::awaiting_hello; }));
    loop.advance(binary_parser::connect_timeout_ms - 1);
    EXPECT_EQ(parser.state(), binary_parser::awaiting_hello);
    loop.advance(1);
    // No "finished" here, unlike the busy time-out, because no request was outstanding.
    EXPECT_EQ(owner.seen, (std::vector<std::string>{"closed"}));
    loop.advance(binary_parser::connect_delay_ms);
    ASSERT_TRUE(loop.settle([&] { return parser.state() == binary_parser::awaiting_hello; }))
        << "connected again one second later";
}

TEST_F(DslProtocol, ARefusedConnectIsTriedAgainASecondLater) {
    module.set(R"("refuse": true)");
    // The module closes its listening socket in real time, so the test waits until its status says
    // so; otherwise the first attempt could still be accepted.
    ASSERT_TRUE(lum::test::eventually(
        [&] { return module.status().find("\"listening\": false") != std::string::npos; }));
    captured_output out;
    parser.start();
    loop.advance(binary_parser::connect_delay_ms);
    ASSERT_TRUE(told("closed"));
    // Refused at once (the line) or on the connect's outcome (silent).
    std::string const said = out.text();
    if (!said.empty()) {
        EXPECT_EQ(said,
                  "DSL: setup connect failed , reason: Connection refused, error: Connection "
                  "refused\n");
    }
    EXPECT_EQ(parser.state(), binary_parser::closed);
    loop.advance(binary_parser::connect_delay_ms - 1);
    EXPECT_EQ(owner.count("closed"), 1u);
    loop.advance(1);
    // The second refusal shows that retries go on after a failed one, and do not stop at a single
    // repeat.
    EXPECT_TRUE(told("closed", 2));
    module.set(R"("refuse": false)");
    ASSERT_TRUE(lum::test::eventually(
        [&] { return module.status().find("\"listening\": true") != std::string::npos; }));
    loop.advance(binary_parser::connect_delay_ms);
    EXPECT_TRUE(told("hello"));
}

// An 'f' out of turn: while awaiting the hello it must not make the
// connection ready; while ready it finishes nothing.  Its payload is read
// and dropped.
TEST_F(DslProtocol, AFinishOnlyEndsARequestThatIsOutstanding) {
    module.set(R"("hello": false)");
    parser.start();
    loop.advance(binary_parser::connect_delay_ms);
    ASSERT_TRUE(loop.settle([&] { return parser.state() == binary_parser::awaiting_hello; }));
    // The module sends these frames unasked. The result frame before the greeting is still handed
    // over as data, which also shows that the parser found the next frame's start after the
    // dropped "stray".
    module.send(R"([["f", "stray"], ["r", "early"], ["h", ""]])");
    ASSERT_TRUE(told("hello"));
    EXPECT_EQ(owner.seen, (std::vector<std::string>{"data:early", "hello"}))
        << "the 'f' neither readied the link nor handed its payload over";
    module.send(R"([["f", "again"], ["h", ""]])");
    // The condition cannot become true, so this turns the loop for the whole limit and gives
    // unwanted events the time to appear.
    loop.settle([] { return false; }, 100);
    EXPECT_FALSE(owner.has("finished"));
    EXPECT_FALSE(owner.has("data:again"));
    EXPECT_EQ(parser.state(), binary_parser::ready);
    EXPECT_EQ(owner.count("hello"), 1u) << "a second hello changes nothing";
}

// The finishing frame's payload reaches the owner before the end of the
// request, so a request started at the end sees none of it.
TEST_F(DslProtocol, AFinishesPayloadComesBeforeTheEnd) {
    module.reply("v", R"([["r", "a"], ["f", "tail"]])");
    connect();
    // The new request is made from within the callback, so the parser must already be ready when
    // it reports the finish; otherwise the request would be refused and the second "finished"
    // would not come.
    owner.on_finished = [&] {
        owner.on_finished = nullptr;
        parser.cmd_network_state();
    };
    owner.seen.clear();
    ASSERT_TRUE(parser.cmd_version());
    ASSERT_TRUE(told("finished", 2));
    EXPECT_EQ(owner.seen, (std::vector<std::string>{"data:a", "data:tail", "finished", "finished"}));
}

TEST_F(DslProtocol, ARequestTooLongForTheLengthFieldIsRefused) {
    connect();
    captured_output out;
    // The length field has 16 bits and holds at most 65535. The NUL makes this command 65536 bytes
    // long, whereas a document has none and may use the full 65535.
    std::string const command(65535, 'a');   // with its NUL, one too many
    EXPECT_FALSE(parser.cmd_execute(command.c_str(), 1000));
    std::string too_long(65536, 'b');
    EXPECT_FALSE(parser.cmd_write_config(too_long));
    EXPECT_EQ(out.text(), "DSL: request too long (65536 bytes)\nDSL: request too long (65536 bytes)\n");
    // A refused request leaves the connection as it was, and the next one is accepted at once.
    EXPECT_EQ(parser.state(), binary_parser::ready);
    std::string longest(65535, 'c');
    EXPECT_TRUE(parser.cmd_write_config(longest));
    EXPECT_TRUE(told("finished"));
    // Six hex digits are the three header bytes: the opcode 77 and the largest length, ffff.
    EXPECT_EQ(module.raw().back().substr(0, 6), "77ffff");
}

TEST_F(DslProtocol, StopSilencesTheParserUntilTheNextStart) {
    connect();
    parser.stop();
    EXPECT_EQ(parser.state(), binary_parser::closed);
    EXPECT_TRUE(parser.error_state());
    owner.seen.clear();
    // A minute of loop time is far longer than the reconnect delay, so a timer that survived
    // stop() would show itself as an event.
    loop.advance(60000);
    EXPECT_TRUE(owner.seen.empty());
    // The module notices the closed socket in real time; waiting for it makes sure that the old
    // connection is gone before the new start.
    ASSERT_TRUE(lum::test::eventually(
        [&] { return module.status().find("\"connections\": 0") != std::string::npos; }));
    parser.start();
    loop.advance(binary_parser::connect_delay_ms);
    EXPECT_TRUE(told("hello"));
}
