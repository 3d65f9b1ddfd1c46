// The line editor: what the user types, what the screen shows, what the
// shell receives.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <thread>

#include "lum/command/line_editor.h"
#include "support/threads.h"

namespace {

using lum::command::line_editor;
using lum::command::terminal::in;
using namespace std::chrono_literals;

std::string const up = "\x1b[A", down = "\x1b[B", left = "\x1b[D", right = "\x1b[C",
                  home = std::string("\x1b[\0", 3), end = "\x1b[e", ins = "\x1b[2~",
                  del = "\x1b[3~";

// The terminal line the echo draws: characters at the cursor, backspace
// moves left, a line end starts a new line.
struct screen {
    std::string line;
    std::size_t cursor = 0;
    int lines_ended = 0;

    void feed(std::string const& echo) {
        for (char c : echo) {
            if (c == '\b') {
                ASSERT_GT(cursor, 0u) << "backspace at column 0";
                --cursor;
            } else if (c == '\n') {
                line.clear();
                cursor = 0;
                ++lines_ended;
            } else {
                if (cursor == line.size())
                    line += c;
                else
                    line[cursor] = c;
                ++cursor;
            }
        }
    }
    // The text without the blanks that erased characters leave at its end.
    std::string text() const { return line.substr(0, line.find_last_not_of(' ') + 1); }
};

class LineEditor : public ::testing::Test {
protected:
    std::shared_ptr<in> terminal = std::make_shared<in>(512, "vt100");
    line_editor editor{terminal, 256, 20};
    std::ostringstream out;
    screen shown;

    void type(std::string const& s) {
        ASSERT_EQ(terminal->write(reinterpret_cast<unsigned char const*>(s.data()),
                                 static_cast<int>(s.size())),
                  static_cast<int>(s.size()));
    }

    // One read and its echo; "<ended>" when read answers false.  A read
    // that needs more input than was typed fails the test instead of
    // hanging it.
    std::pair<std::string, std::string> read_with_echo() {
        auto r = std::async(std::launch::async, [&] {
            char* line = nullptr;
            return editor.read(out, line) ? std::string(line) : std::string("<ended>");
        });
        if (r.wait_for(2s) != std::future_status::ready) {
            ADD_FAILURE() << "read is waiting for more input";
            terminal->terminate();
        }
        std::string line = r.get();
        std::string echo = out.str();
        out.str("");
        return {line, echo};
    }

    std::string read() {
        auto [line, echo] = read_with_echo();
        shown.feed(echo);
        return line;
    }

    // Types the keys and Enter: the line, and the screen as it stood when
    // Enter was pressed.
    std::pair<std::string, screen> line_and_screen(std::string const& keys) {
        type(keys + "\r");
        auto [line, echo] = read_with_echo();
        screen s = shown;
        s.feed(echo.substr(0, echo.rfind('\n')));
        shown.feed(echo);
        return {line, s};
    }

    void enter_lines(int from, int to) {
        for (int i = from; i <= to; ++i) {
            type("line" + std::to_string(i) + "\r");
            ASSERT_EQ(read(), "line" + std::to_string(i));
        }
    }
};

TEST_F(LineEditor, KeepsAtMost255Characters) {
    auto [line, s] = line_and_screen(std::string(300, 'x'));
    EXPECT_EQ(line, std::string(255, 'x'));
    EXPECT_EQ(s.line, std::string(255, 'x'));
}

TEST_F(LineEditor, InsertAndOverwrite) {
    struct edit_case {
        int line;
        std::string keys;
        std::string result;
        std::size_t cursor;   // where the screen cursor stood before Enter
    };
    edit_case const cases[] = {
        {__LINE__, "abcd" + left + left + "Z", "abZcd", 3},
        {__LINE__, "abcd" + left + left + ins + "Z", "abZd", 3},
        {__LINE__, "abcd" + left + left + ins + "ZYX", "abZYX", 5},
        {__LINE__, "abc" + home + "Z", "Zabc", 1},
        {__LINE__, "abc" + home + end, "abc", 3},
        {__LINE__, "abc" + left + right + right, "abc", 3},
        {__LINE__, "abcd" + left + left + "\b", "acd", 1},
        {__LINE__, "abcd" + left + left + "\x7f", "acd", 1},
        {__LINE__, "abcd" + home + right + del, "acd", 1},
        // keys that cannot act change nothing
        {__LINE__, "\b" + left + "ab" + del + right, "ab", 2},
        {__LINE__, home + "\b" + del + "q", "q", 1},
        // function keys do nothing
        {__LINE__, "a\x1bOPb", "ab", 2},
        {__LINE__, "abc\x03x", "x", 1},
    };
    for (auto const& c : cases) {
        // a fresh editor per row, so that insert mode starts on
        line_editor fresh(terminal, 256, 20);
        type(c.keys + "\r");
        char* line = nullptr;
        ASSERT_TRUE(fresh.read(out, line)) << "row at line " << c.line;
        std::string echo = out.str();
        out.str("");
        screen s;
        s.feed(echo.substr(0, echo.rfind('\n')));
        EXPECT_EQ(std::string(line), c.result) << "row at line " << c.line;
        EXPECT_EQ(s.text(), c.result) << "row at line " << c.line;
        EXPECT_EQ(s.cursor, c.cursor) << "row at line " << c.line;
    }
}

TEST_F(LineEditor, EndEchoesTheRestOfTheLine) {
    type("abc" + home);
    type(end);
    type("\r");
    char* line;
    ASSERT_TRUE(editor.read(out, line));
    std::string echo = out.str();
    EXPECT_EQ(echo, "abc\b\b\babc\n");
}

TEST_F(LineEditor, UpAndDownWalkTheRing) {
    enter_lines(1, 3);
    type(up + up + up + up + up);
    // five Ups: line3, line2, line1 and then empty slots
    auto [line, s] = line_and_screen("");
    (void)s;
    EXPECT_EQ(line, "");   // an empty slot that never held a line

    // Up stops at the oldest slot: 19 steps back at most
    std::string keys;
    for (int i = 0; i < 30; ++i)
        keys += up;
    for (int i = 0; i < 30; ++i)
        keys += down;
    auto [back, s2] = line_and_screen(keys + "new");
    EXPECT_EQ(back, "new");
    EXPECT_EQ(s2.text(), "new");
}

TEST_F(LineEditor, RecallShowsEntriesNewestFirst) {
    for (auto [ups, expected] : {std::pair{1, "c"}, {2, "b"}, {3, "a"}}) {
        // a fresh ring per row: an entry entered again is stored again
        line_editor fresh(terminal, 256, 20);
        std::string keys = "a\rb\rc\r";
        for (int i = 0; i < ups; ++i)
            keys += up;
        type(keys + "\r");
        char* line = nullptr;
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(fresh.read(out, line));
        std::string echo = out.str();
        out.str("");
        screen s;
        s.feed(echo.substr(0, echo.rfind('\n')));
        EXPECT_EQ(std::string(line), expected) << ups;
        EXPECT_EQ(s.text(), expected) << ups;
        EXPECT_EQ(s.cursor, 1u) << ups;
    }
}

TEST_F(LineEditor, EditingARecalledLineLeavesTheEntry) {
    enter_lines(1, 1);
    auto [cancelled, s] = line_and_screen(up + "\b\bXY\x03");
    EXPECT_EQ(cancelled, "");
    EXPECT_EQ(s.text(), "");
    auto [edited, s2] = line_and_screen(up + "\b\bXY");
    EXPECT_EQ(edited, "linXY");
    auto [again, s3] = line_and_screen(up + up);
    EXPECT_EQ(again, "line1");
}

TEST_F(LineEditor, UpThenDownComesBackToTheLineBeingTyped) {
    enter_lines(1, 1);
    type("ab" + up + down);
    auto [line, s] = line_and_screen("c");
    EXPECT_EQ(line, "abc");
    EXPECT_EQ(s.text(), "abc");
    auto [entry, s2] = line_and_screen(up + up);
    EXPECT_EQ(entry, "line1");
}

TEST_F(LineEditor, HistoryNumbersAndReferences) {
    enter_lines(1, 25);
    std::ostringstream listing;
    editor.show_history(listing);
    std::string expected;
    for (int i = 7; i <= 25; ++i)
        expected += std::to_string(i) + " line" + std::to_string(i) + "\n";
    EXPECT_EQ(listing.str(), expected);

    struct ref_case {
        int line;
        std::string typed;
        std::string result;
    };
    ref_case const cases[] = {
        {__LINE__, "!7", "line7"},
        {__LINE__, "!-25", "line25"},
        {__LINE__, "x!20y", "x!20y"},   // only a line starting with ! refers
        {__LINE__, "!6", "!6"},
        {__LINE__, "!99999999999999999999", "!99999999999999999999"},
        {__LINE__, "!", "!"},
    };
    for (auto const& c : cases) {
        auto [line, s] = line_and_screen(c.typed);
        EXPECT_EQ(line, c.result) << "row at line " << c.line;
    }
    // a substituted line is stored as what it stands for
    auto [line, s] = line_and_screen(up + up + up + up + up + up);
    EXPECT_EQ(line, "line7");
}

TEST_F(LineEditor, EmptyLinesAreNotStored) {
    enter_lines(1, 1);
    type("\r");
    EXPECT_EQ(read(), "");
    auto [line, s] = line_and_screen(up);
    EXPECT_EQ(line, "line1");
}

TEST_F(LineEditor, TypeAheadIsKeptForTheNextRead) {
    type("ls\rpwd\r");
    EXPECT_EQ(read(), "ls");
    EXPECT_EQ(read(), "pwd");
    // CR LF is one line end, also split across reads
    type("a\r\nb\r");
    EXPECT_EQ(read(), "a");
    type("\nc\r");
    EXPECT_EQ(read(), "b");
    EXPECT_EQ(read(), "c");
    EXPECT_EQ(shown.lines_ended, 5);
    // LF alone ends a line too
    type("d\n\n");
    EXPECT_EQ(read(), "d");
    EXPECT_EQ(read(), "");
}

TEST_F(LineEditor, CommandsReadTheTypeAheadFirst) {
    type("passwd\rsecret\x7f");
    EXPECT_EQ(read(), "passwd");
    std::string got;
    for (int c; (c = editor.check_char()) != -1;)
        got += static_cast<char>(c);
    // as typed: the filter has not touched it
    EXPECT_EQ(got, "secret\x7f");
    type("q");
    EXPECT_EQ(editor.get_char(100000), 'q');
    type("later\rrest");
    EXPECT_EQ(read(), "later");
    editor.flush();
    EXPECT_EQ(editor.check_char(), -1);
}

TEST_F(LineEditor, EndOfInput) {
    type("ls\r\x04");
    EXPECT_EQ(read(), "ls");
    EXPECT_EQ(read(), "<ended>");

    line_editor second(terminal, 256, 20);
    type("ab\x04");
    char* line;
    EXPECT_FALSE(second.read(out, line));
    EXPECT_EQ(out.str(), "ab");   // what came before Ctrl-D was not lost

    line_editor none(256, 20);
    EXPECT_FALSE(none.read(out, line));
    EXPECT_EQ(none.check_char(), -1);
    EXPECT_EQ(none.get_char(0), -1);
    none.flush();
    none.terminate();
}

// The output as a connection sees it: each flush sends what has gathered.
struct pieces : std::streambuf {
    std::string gathering;
    std::vector<std::string> sent;
    int_type overflow(int_type c) override {
        gathering += traits_type::to_char_type(c);
        return c;
    }
    int sync() override {
        if (!gathering.empty())
            sent.push_back(gathering);
        gathering.clear();
        return 0;
    }
};

TEST_F(LineEditor, TheEchoOfWhatCameTogetherLeavesTogether) {
    pieces wire;
    std::ostream to_wire(&wire);
    type("abcd" + left + left + "Z" + home + "\b" + end + "\r");
    char* line = nullptr;
    ASSERT_TRUE(editor.read(to_wire, line));
    EXPECT_STREQ(line, "abZcd");
    ASSERT_EQ(wire.sent.size(), 1u) << "one piece for the keys and the line end";
    EXPECT_EQ(wire.sent[0], "abcd\b\bccd\b\b\bZ\b\b\babZcd\n");
}

TEST_F(LineEditor, TerminateEndsAWaitingRead) {
    auto r = lum::test::start_blocked([&] {
        char* line;
        return editor.read(out, line);
    });
    editor.terminate();
    ASSERT_EQ(r.wait_for(2s), std::future_status::ready);
    EXPECT_FALSE(r.get());
}

TEST_F(LineEditor, InterruptDiscardsTheLineBeingTyped) {
    type("abc");
    // abc taken, the read waits for more
    auto r = lum::test::start_blocked([&] {
        char* line;
        return editor.read(out, line) ? std::string(line) : std::string("<ended>");
    });
    terminal->interrupt();
    type("x\r");
    ASSERT_EQ(r.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(r.get(), "x");
    shown.feed(out.str());
    EXPECT_EQ(shown.lines_ended, 1);
}

}  // namespace
