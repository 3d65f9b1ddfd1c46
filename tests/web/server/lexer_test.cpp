// The ej lexer, one row per script: the tokens it cuts, written as
// "id:text" (operator codes as "#code"), up to the end of the script or
// the first error (written as its message's first line).
#include <gtest/gtest.h>

#include <string>

#include "core_fixture.h"

namespace {

// Drives the ej lexer directly on the fixture's engine, with no parser between. tokens() cuts a
// whole script and closes it; the tests that look at the lexer's state in between use open() and
// token() themselves.
class lexer : public lum::web::test::core_engine {
protected:
    void SetUp() override {
        core_engine::SetUp();
        ep_ = static_cast<ejEngine*>(ejHandles[eid_]);
    }
    void TearDown() override {
        // A test that called open() itself leaves its script open. It is closed here, while the
        // base class has not yet torn down the engine.
        if (ep_->input)
            ejLexCloseScript(ep_);
        core_engine::TearDown();
    }

    std::string token(int state) {
        int tid = ejLexGetToken(ep_, state);
        // An error message may run over several lines; only the text before the first newline is
        // compared.
        if (tid == EJ_TOK_ERR) {
            std::string error = ep_->error ? ep_->error : "";
            return "error:" + error.substr(0, error.find('\n'));
        }
        std::string text = ep_->token;
        // For these kinds the token text holds a one-byte operator code, not the characters of the
        // script: "<=" comes back as "8:#2". The cast to unsigned char keeps a code above 127 from
        // printing as a negative number.
        bool coded = tid == EJ_TOK_EXPR || tid == EJ_TOK_LOGICAL || tid == EJ_TOK_INC_DEC;
        if (coded)
            text = "#" + std::to_string(static_cast<unsigned char>(text[0]));
        return std::to_string(tid) + ":" + text;
    }

    // Every token of the script, the first in `first` state, the rest in
    // `rest` state.
    std::string tokens(std::string const& script, int first = EJ_LEX_EXPR,
                       int rest = EJ_LEX_EXPR) {
        open(script);
        std::string out;
        // The state changes after the first token, so a row can begin a statement and go on as an
        // expression. The closing token, end of script or error, is added before the loop ends,
        // which is why the rows end in "14:" or in an error text.
        for (int state = first;; state = rest) {
            std::string t = token(state);
            out += (out.empty() ? "" : " ") + t;
            if (ep_->tid == EJ_TOK_EOF || ep_->tid == EJ_TOK_ERR)
                break;
        }
        ejLexCloseScript(ep_);
        return out;
    }

    void open(std::string const& script) {
        // Lets one test open several scripts in turn without leaving the earlier one open.
        if (ep_->input)
            ejLexCloseScript(ep_);
        ASSERT_EQ(ejLexOpenScript(ep_, script.c_str()), 0);
    }

    ejEngine* ep_ = nullptr;
};

struct row {
    int line;
    const char* script;
    // The lexer state for the first token; `rest` is the state for those after it.
    int first;
    int rest;
    const char* expected;
};

constexpr int E = EJ_LEX_EXPR;
constexpr int S = EJ_LEX_STMT;

TEST_F(lexer, cuts_each_script_into_its_tokens) {
    // A name is 11 when a parenthesis follows, even across blanks and newlines, and 13 otherwise.
    // A newline after a number is a token of its own (12), while one after a name is swallowed. In
    // statement state "if(x)" loses its parenthesis and "if (x)" only its blank, so the second
    // still shows "1:(".
    const row table[] = {
        {__LINE__, "a<=b", E, E, "13:a 8:#2 13:b 14:"},
        {__LINE__, "a< =b", E, E, "13:a 8:#1 17:= 13:b 14:"},
        {__LINE__, "'a''b'", E, E, "10:a 10:b 14:"},
        {__LINE__, "\"x\" 'y'", E, E, "10:x 10:y 14:"},
        {__LINE__, "'\\x41'", E, E, "10:A 14:"},
        {__LINE__, "'\\101'", E, E, "10:A 14:"},
        {__LINE__, "'\\u0041\\n\\t'", E, E, "10:A\n\t 14:"},
        {__LINE__, "'a\\0b'", E, E, "10:a 14:"},  // a NUL byte ends the text
        {__LINE__, "'\\q'", E, E, "error:Invalid Escape Sequence"},
        {__LINE__, "'abc", E, E, "error:Unmatched Quote"},
        {__LINE__, "'", E, E, "error:Syntax Error"},
        {__LINE__, "/* a */ b", E, E, "13:b 14:"},
        {__LINE__, "/* a **/ b */ c", E, E, "13:c 14:"},  // "**/" does not close
        {__LINE__, "/* a **/", E, E, "error:Syntax Error"},
        {__LINE__, "1 // to the end\n2", E, E, "10:1 10:2 14:"},  // the newline goes with it
        {__LINE__, "// no end", E, E, "error:Syntax Error"},
        {__LINE__, "1\n2", E, E, "10:1 12: 10:2 14:"},
        {__LINE__, "12abc", E, E, "10:12 13:abc 14:"},
        {__LINE__, "f (", E, E, "11:f 1:( 14:"},
        {__LINE__, "f \r\n\t(1)", E, E, "11:f 1:( 10:1 2:) 14:"},
        {__LINE__, "f x", E, E, "13:f 13:x 14:"},
        {__LINE__, "a\\b $c _d", E, E, "13:ab 13:$c 13:_d 14:"},
        {__LINE__, "@", E, E, "error:Invalid identifier @"},
        {__LINE__, "&& || & ", E, E, "7:#1 7:#2 error:Syntax Error"},
        {__LINE__, "! != == = << >> >= > < <=", E, E,
         "8:#17 8:#6 8:#5 17:= 8:#11 8:#12 8:#4 8:#3 8:#1 8:#2 14:"},
        {__LINE__, "+ ++ - -- * / %", E, E, "8:#7 19:#15 8:#8 19:#16 8:#13 8:#9 8:#10 14:"},
        {__LINE__, "( ) { } ; ,", E, E, "1:( 2:) 5:{ 6:} 9:; 15:, 14:"},
        // keywords only where a statement begins; "if" takes the next character
        {__LINE__, "if(x)", S, E, "3:if 13:x 2:) 14:"},
        {__LINE__, "if (x)", S, E, "3:if 1:( 13:x 2:) 14:"},
        {__LINE__, "if (x)", E, E, "11:if 1:( 13:x 2:) 14:"},
        {__LINE__, "else{x", S, E, "4:else 13:x 14:"},
        {__LINE__, "for (", S, E, "18:for 1:( 14:"},
        {__LINE__, "var a", S, E, "16:var 13:a 14:"},
        {__LINE__, "return(1)", S, E, "20:return 1:( 10:1 2:) 14:"},
        {__LINE__, "return;", S, E, "20:return 9:; 14:"},
        {__LINE__, "return 1", S, E, "20:return 10:1 14:"},
    };
    for (auto const& r : table)
        EXPECT_EQ(tokens(r.script, r.first, r.rest), r.expected) << "row at line " << r.line;
}

// The script has three newlines: two inside the comment and one after b.
TEST_F(lexer, counts_lines_through_block_comments_and_keeps_the_current_line) {
    open("a /* one\ntwo\nthree */ b\nc");
    EXPECT_EQ(token(E), "13:a");
    // Reading a has not yet entered the comment, so the count still stands at 1.
    EXPECT_EQ(ep_->input->lineNumber, 1);
    EXPECT_EQ(token(E), "13:b");  // the newline after b goes with the name
    EXPECT_EQ(token(E), "13:c");
    // 1 plus the two newlines of the comment plus the one after b makes 4.
    EXPECT_EQ(ep_->input->lineNumber, 4);
    // The text comes back in a buffer the caller must release with bfreeSafe. It holds just the
    // current line, with nothing left of the lines before.
    char* line = ejLexLineText(ep_);
    EXPECT_STREQ(line, "c");
    bfreeSafe(line);
}

TEST_F(lexer, a_put_back_token_comes_again_without_reading) {
    open("alpha + beta");
    EXPECT_EQ(token(E), "13:alpha");
    ejLexPutbackToken(ep_, ep_->tid, ep_->token);
    // Measured after the put-back. An equal length after the next token shows that the token came
    // from the put-back store and that the script was not touched.
    int left = ringqLen(&ep_->input->script);
    EXPECT_EQ(token(E), "13:alpha");
    EXPECT_EQ(ringqLen(&ep_->input->script), left);
    // Reading then goes on where it had stopped, at the plus sign.
    EXPECT_EQ(token(E), "8:#7");
}

TEST_F(lexer, a_restored_state_reads_the_same_tokens_again) {
    open("a b\nc d");
    EXPECT_EQ(token(E), "13:a");
    ejInput saved{};
    // Saved after a, so the replay has to start at b.
    ejLexSaveInputState(ep_, &saved);
    EXPECT_EQ(token(E), "13:b");
    EXPECT_EQ(token(E), "13:c");
    // The newline after b has been consumed by now, so the restore has a line number to turn back
    // as well as text.
    EXPECT_EQ(ep_->input->lineNumber, 2);
    ejLexRestoreInputState(ep_, &saved);
    EXPECT_EQ(ep_->input->lineNumber, 1);
    EXPECT_EQ(token(E), "13:b");
    EXPECT_EQ(token(E), "13:c");
    // Goes one token past the point reached before the restore, which shows the rest of the script
    // is intact too.
    EXPECT_EQ(token(E), "13:d");
    // The saved copy is released on its own, separately from the engine's input, once no further
    // restore needs it.
    ejLexFreeInputState(ep_, &saved);
}

}  // namespace
