// The expect-and-reply engine for talking to a modem.  A script is two
// parallel arrays, each ended by a null entry: step i awaits expected
// text i and then sends reply i.  An empty expected text awaits nothing
// (the reply is due at once); an empty reply sends nothing.
//
// The object does no input, output or timing: its owner feeds it the
// modem's lines, tells it when its wait timed out, and sends the replies
// it hands out.  The arrays are the owner's and must outlive the object.
#pragma once

#include <string>

namespace qv::zel {

class ChatScript {
public:
    ChatScript(char const* const* expected, char const* const* replies);
    // `recovery` is sent once, at the first time-out of a run, and needs a
    // `recovery_answer`; every step gets `tries` time-outs before the
    // script moves on.
    ChatScript(char const* const* expected, char const* const* replies, char const* recovery,
               char const* recovery_answer, int tries);
    ~ChatScript() = default;

    void Reset();
    bool HasReply() const { return !finished_ && !waiting_; }
    bool IsWaitingForMessage() const { return !finished_ && waiting_; }
    // True when the input holds the awaited text (and the script moved on).
    bool ProcessInput(std::string const& input);
    // The reply that is due, or null when none is.
    char const* NextReply();
    // The owner's wait for input ran out.
    void ProcessMessageTimeout();

private:
    enum class recovery_state {
        unused,   // not used in this run yet
        due,      // the recovery text is the next reply
        sent,     // sent; the step's expected text is awaited
        used,
    };

    void move_on();
    void retry();
    void await(unsigned step);

    char const* const* expected_;
    char const* const* replies_;
    char const* recovery_;                 // null: none
    char const* recovery_answer_;          // required with a recovery text, never compared
    int tries_;                            // time-outs per step before moving on
    int try_counter_ = 0;                  // time-outs of the current step
    recovery_state recovery_state_ = recovery_state::unused;
    bool finished_ = false;                // ended, or used wrongly
    unsigned index_ = 0;                   // the current step
    bool waiting_ = false;                 // input awaited (else a reply is due)
};

}  // namespace qv::zel
