// The chat script driven as its owner drives it: lines from the modem,
// time-outs and replies, each event followed by the state it must leave.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qv/zel/chat_script.h"
#include "support/checks.h"

using qv::zel::ChatScript;

namespace {

enum class event { input, timeout, next, reset };
enum class state { waiting, reply_due, finished };

struct step {
    int line;
    event what;
    char const* text = nullptr;     // input: the line; next: the reply (null: none)
    bool accepted = false;          // input: what ProcessInput answers
    state after = state::waiting;
    char const* report = nullptr;   // the function an assertion report names
};

step input(int line, char const* text, bool accepted, state after) {
    return {line, event::input, text, accepted, after};
}
step timeout(int line, state after, char const* report = nullptr) {
    return {line, event::timeout, nullptr, false, after, report};
}
step next(int line, char const* reply, state after, char const* report = nullptr) {
    return {line, event::next, reply, false, after, report};
}
step reset(int line, state after) { return {line, event::reset, nullptr, false, after}; }

state state_of(ChatScript const& chat) {
    EXPECT_FALSE(chat.HasReply() && chat.IsWaitingForMessage());
    if (chat.HasReply())
        return state::reply_due;
    return chat.IsWaitingForMessage() ? state::waiting : state::finished;
}

char const* name(state s) {
    return s == state::waiting ? "waiting" : s == state::reply_due ? "reply due" : "finished";
}

// Runs the steps; the script starts in `start`.
void run(ChatScript& chat, state start, std::vector<step> const& steps) {
    EXPECT_EQ(name(state_of(chat)), std::string(name(start))) << "at the start";
    for (auto const& s : steps) {
        std::string at = "step at line " + std::to_string(s.line);
        lum::test::captured_output out;
        switch (s.what) {
        case event::input:
            EXPECT_EQ(chat.ProcessInput(s.text), s.accepted) << at;
            break;
        case event::timeout:
            chat.ProcessMessageTimeout();
            break;
        case event::next: {
            char const* reply = chat.NextReply();
            if (!s.text)
                EXPECT_EQ(reply, nullptr) << at;
            else if (!reply)
                ADD_FAILURE() << at << ": no reply, expected " << s.text;
            else
                EXPECT_STREQ(reply, s.text) << at;
            break;
        }
        case event::reset:
            chat.Reset();
            break;
        }
        EXPECT_EQ(name(state_of(chat)), std::string(name(s.after))) << at;
        std::string report = out.text();
        if (s.report) {
            EXPECT_EQ(report.rfind("ASSERT FAILED: \t", 0), 0u) << at << ": " << report;
            EXPECT_NE(report.find(std::string(" ") + s.report + "(...)\n"), std::string::npos)
                << at << ": " << report;
        } else {
            EXPECT_EQ(report, "") << at;
        }
    }
}

// Reset, dial, connect.
char const* const dial_expected[] = {"", "OK", "CONNECT", nullptr};
char const* const dial_replies[] = {"ATZ", "ATD123", "", nullptr};

// Waits for the modem first.
char const* const ready_expected[] = {"READY", "OK", nullptr};
char const* const ready_replies[] = {"AT", "ATI", nullptr};

}  // namespace

TEST(ChatScript, DialsThroughToConnect) {
    ChatScript chat(dial_expected, dial_replies);
    run(chat, state::reply_due,
        {
            next(__LINE__, "ATZ", state::waiting),
            next(__LINE__, nullptr, state::waiting),   // nothing due while waiting
            input(__LINE__, "ATZ", false, state::waiting),   // the modem's echo
            input(__LINE__, "\r\nOK\r\n", true, state::reply_due),
            input(__LINE__, "OK", false, state::reply_due),   // not waiting
            next(__LINE__, "ATD123", state::waiting),
            input(__LINE__, "NO CARRIER", false, state::waiting),
            input(__LINE__, "CONNECT 115200", true, state::finished),
            input(__LINE__, "CONNECT", false, state::finished),
            next(__LINE__, nullptr, state::finished),
            reset(__LINE__, state::reply_due),
            next(__LINE__, "ATZ", state::waiting),
        });
}

TEST(ChatScript, EmptyTextsAwaitNothingAndSendNothing) {
    char const* const expected[] = {"", "", "OK", "DONE", nullptr};
    char const* const replies[] = {"AT", "ATE0", "", "x", nullptr};
    ChatScript chat(expected, replies);
    run(chat, state::reply_due,
        {
            next(__LINE__, "AT", state::reply_due),   // the next text is empty: due at once
            next(__LINE__, "ATE0", state::waiting),
            input(__LINE__, "OK", true, state::waiting),   // empty reply: awaits DONE
            input(__LINE__, "DONE", true, state::reply_due),
            next(__LINE__, "x", state::finished),
        });
}

TEST(ChatScript, OneTryMovesOnAtTheFirstTimeout) {
    ChatScript chat(dial_expected, dial_replies);
    run(chat, state::reply_due,
        {
            next(__LINE__, "ATZ", state::waiting),
            timeout(__LINE__, state::reply_due),   // as if OK had come
            next(__LINE__, "ATD123", state::waiting),
            timeout(__LINE__, state::finished),    // the empty last reply ends it
        });
}

TEST(ChatScript, ThreeTriesResendThePreviousReplyTwice) {
    ChatScript chat(dial_expected, dial_replies, nullptr, nullptr, 3);
    run(chat, state::reply_due,
        {
            next(__LINE__, "ATZ", state::waiting),
            timeout(__LINE__, state::reply_due),
            next(__LINE__, "ATZ", state::waiting),
            timeout(__LINE__, state::reply_due),
            next(__LINE__, "ATZ", state::waiting),
            timeout(__LINE__, state::reply_due),   // the third moves on
            next(__LINE__, "ATD123", state::waiting),
            timeout(__LINE__, state::reply_due),   // the count starts again
            next(__LINE__, "ATD123", state::waiting),
            input(__LINE__, "CONNECT", true, state::finished),
        });
}

// Nothing was sent before the first expected text: a retry there only
// waits again, and after the tries the script goes on as if it had come.
TEST(ChatScript, RetryOfTheFirstStepSendsNothing) {
    ChatScript chat(ready_expected, ready_replies, nullptr, nullptr, 3);
    run(chat, state::waiting,
        {
            timeout(__LINE__, state::waiting),
            next(__LINE__, nullptr, state::waiting),
            timeout(__LINE__, state::waiting),
            input(__LINE__, "READY", true, state::reply_due),
            next(__LINE__, "AT", state::waiting),
            input(__LINE__, "OK", true, state::reply_due),
            next(__LINE__, "ATI", state::finished),
            reset(__LINE__, state::waiting),
            timeout(__LINE__, state::waiting),
            timeout(__LINE__, state::waiting),
            timeout(__LINE__, state::reply_due),   // tries spent: READY counts as seen
            next(__LINE__, "AT", state::waiting),
        });
    ChatScript once(ready_expected, ready_replies);
    run(once, state::waiting,
        {
            timeout(__LINE__, state::reply_due),
            next(__LINE__, "AT", state::waiting),
        });
}

TEST(ChatScript, RecoveryTextComesFirstAndOnce) {
    ChatScript chat(dial_expected, dial_replies, "+++", "OK", 2);
    run(chat, state::reply_due,
        {
            next(__LINE__, "ATZ", state::waiting),
            timeout(__LINE__, state::reply_due),   // not a try
            next(__LINE__, "+++", state::waiting),
            timeout(__LINE__, state::reply_due),   // the first try
            next(__LINE__, "ATZ", state::waiting),
            timeout(__LINE__, state::reply_due),   // the second: moves on
            next(__LINE__, "ATD123", state::waiting),
            timeout(__LINE__, state::reply_due),   // no second recovery
            next(__LINE__, "ATD123", state::waiting),
            reset(__LINE__, state::reply_due),     // a new run may recover again
            next(__LINE__, "ATZ", state::waiting),
            timeout(__LINE__, state::reply_due),
            next(__LINE__, "+++", state::waiting),
        });
}

// The modem answers after the recovery text: what timed out is sent
// again.  The recovery answer is not what is compared; the step's text is.
TEST(ChatScript, AnAnswerAfterRecoveryResendsTheReply) {
    ChatScript chat(dial_expected, dial_replies, "+++", "OK", 2);
    run(chat, state::reply_due,
        {
            next(__LINE__, "ATZ", state::waiting),
            timeout(__LINE__, state::reply_due),
            next(__LINE__, "+++", state::waiting),
            input(__LINE__, "OK", true, state::reply_due),
            next(__LINE__, "ATZ", state::waiting),
            input(__LINE__, "OK", true, state::reply_due),
            next(__LINE__, "ATD123", state::waiting),
        });
    // on the first step nothing timed out but the wait: its text has come
    ChatScript ready(ready_expected, ready_replies, "AT", "OK", 1);
    run(ready, state::waiting,
        {
            timeout(__LINE__, state::reply_due),
            next(__LINE__, "AT", state::waiting),
            input(__LINE__, "READY", true, state::reply_due),
            next(__LINE__, "AT", state::waiting),
            input(__LINE__, "OK", true, state::reply_due),
        });
}

TEST(ChatScript, ARecoveryTextNeedsItsAnswer) {
    {
        lum::test::captured_output out;
        ChatScript chat(dial_expected, dial_replies, "+++", nullptr, 1);
        std::string report = out.text();
        EXPECT_EQ(report.rfind("ASSERT FAILED: \t", 0), 0u) << report;
        EXPECT_NE(report.find(" ChatScript(...)\n"), std::string::npos) << report;
        EXPECT_TRUE(chat.HasReply());   // still usable
    }
    lum::test::captured_output out;
    ChatScript with_answer(dial_expected, dial_replies, "+++", "OK", 1);
    ChatScript without_recovery(dial_expected, dial_replies, nullptr, nullptr, 1);
    EXPECT_EQ(out.text(), "");
}

TEST(ChatScript, MisuseIsReportedAndEndsTheScript) {
    ChatScript chat(dial_expected, dial_replies);
    run(chat, state::reply_due,
        {
            timeout(__LINE__, state::finished, "ProcessMessageTimeout"),   // nothing awaited
            timeout(__LINE__, state::finished, "ProcessMessageTimeout"),
            input(__LINE__, "OK", false, state::finished),
        });
    char const* const expected[] = {"", nullptr};
    char const* const replies[] = {nullptr};
    ChatScript null_reply(expected, replies);
    run(null_reply, state::reply_due, {next(__LINE__, nullptr, state::finished, "NextReply")});
    char const* const no_steps[] = {nullptr};
    ChatScript empty(no_steps, no_steps);
    run(empty, state::finished, {next(__LINE__, nullptr, state::finished)});
}

// The last reply is null: the script ends when its text has come.
TEST(ChatScript, ANullReplyEndsTheScriptWhenItsTextComes) {
    char const* const expected[] = {"OK", "NEVER", nullptr};
    char const* const replies[] = {nullptr};
    ChatScript chat(expected, replies);
    run(chat, state::waiting, {input(__LINE__, "OK", true, state::finished)});
}
