#include "qv/zel/chat_script.h"

#include "qv/reporters.h"

namespace qv::zel {

namespace {

constexpr int default_tries = 1;

bool is_empty(char const* text) { return *text == '\0'; }

}  // namespace

ChatScript::ChatScript(char const* const* expected, char const* const* replies)
    : ChatScript(expected, replies, nullptr, nullptr, default_tries) {}

ChatScript::ChatScript(char const* const* expected, char const* const* replies,
                       char const* recovery, char const* recovery_answer, int tries)
    : expected_(expected),
      replies_(replies),
      recovery_(recovery),
      recovery_answer_(recovery_answer),
      tries_(tries) {
    if (recovery_ && !recovery_answer_)
        ::qv::__qv_assert_failed(__FILE__, __LINE__, "ChatScript");
    Reset();
}

void ChatScript::Reset() {
    try_counter_ = 0;
    recovery_state_ = recovery_state::unused;
    index_ = 0;
    // a script without steps has nothing to do
    finished_ = !expected_ || !replies_ || !expected_[0];
    waiting_ = !finished_ && !is_empty(expected_[0]);
}

// Step index_ waits for its text, or has its reply due when it has none;
// past the last step the script is finished.
void ChatScript::await(unsigned step) {
    index_ = step;
    if (!expected_[step]) {
        finished_ = true;
        return;
    }
    waiting_ = !is_empty(expected_[step]);
}

// The current step's text was seen, or its tries are spent.
void ChatScript::move_on() {
    try_counter_ = 0;
    char const* reply = replies_[index_];
    if (!reply) {
        finished_ = true;
    } else if (!is_empty(reply)) {
        waiting_ = false;
    } else {
        await(index_ + 1);
    }
}

// Sends the reply that led to the current step once more, so that the
// same text is awaited again.  The first step was reached by no reply: it
// only awaits its text again.
void ChatScript::retry() {
    if (index_ == 0) {
        waiting_ = true;
        return;
    }
    if (!replies_[index_ - 1]) {
        ::qv::__qv_assert_failed(__FILE__, __LINE__, "ProcessMessageTimeout");
        return;
    }
    --index_;
    waiting_ = false;
}

bool ChatScript::ProcessInput(std::string const& input) {
    if (!IsWaitingForMessage() || input.find(expected_[index_]) == std::string::npos)
        return false;
    if (recovery_state_ == recovery_state::sent) {
        // The modem answers again after the recovery text; the answer
        // itself is not compared.  What timed out is sent again, unless
        // this is the first step, whose text has now been seen.
        recovery_state_ = recovery_state::used;
        if (index_ > 0) {
            retry();
            return true;
        }
    }
    move_on();
    return true;
}

char const* ChatScript::NextReply() {
    if (!HasReply())
        return nullptr;
    if (recovery_state_ == recovery_state::due) {
        recovery_state_ = recovery_state::sent;
        waiting_ = true;
        return recovery_;
    }
    char const* reply = replies_[index_];
    if (!reply) {
        ::qv::__qv_assert_failed(__FILE__, __LINE__, "NextReply");
        finished_ = true;
        return nullptr;
    }
    await(index_ + 1);
    return reply;
}

void ChatScript::ProcessMessageTimeout() {
    if (!IsWaitingForMessage()) {
        ::qv::__qv_assert_failed(__FILE__, __LINE__, "ProcessMessageTimeout");
        finished_ = true;
        return;
    }
    if (recovery_) {
        if (recovery_state_ == recovery_state::unused) {
            recovery_state_ = recovery_state::due;
            waiting_ = false;
            return;
        }
        recovery_state_ = recovery_state::used;
    }
    if (++try_counter_ < tries_)
        retry();
    else
        move_on();
}

}  // namespace qv::zel
