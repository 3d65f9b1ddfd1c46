/*
 * Checks how parse_line splits a command line into words, and what it says when it cuts a line
 * that is too long or has too many words. The tests go through parse, which supplies the buffers
 * and collects words and messages. Quoting and escapes are checked from a table, the limits with
 * generated lines just at and beyond them.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "lum/command/parser.h"

using lum::command::max_words;
using lum::command::parse_line;
using lum::command::text_size;

namespace {

// Holds copies of the words, so the result outlives the buffers local to parse.
struct parsed {
    std::vector<std::string> words;
    std::string said;
};

parsed parse(std::string const& line) {
    char text[text_size];
    char* words[max_words];
    std::ostringstream out;
    parsed p;
    int const n = parse_line(line.c_str(), out, text, words);
    for (int i = 0; i < n; ++i)
        p.words.emplace_back(words[i]);
    // With max_words words the array is full, and words[n] would lie past its end.
    if (n < max_words) {
        EXPECT_EQ(words[n], nullptr) << "the pointer after the last word";
    }
    p.said = out.str();
    return p;
}

struct row {
    int line;
    char const* input;
    std::vector<std::string> words;
};

TEST(Parser, WordsQuotesAndEscapes) {
    // A dollar sign is dropped except inside single quotes, and nothing is expanded: $HOME gives
    // HOME. Outside single quotes \n and \r become control characters, while \t is just t. An
    // unclosed quote runs to the end of the line, and empty quotes still make a word.
    row const rows[] = {
        {__LINE__, "cmd \"a b\" 'c $d' e\\ f$g", {"cmd", "a b", "c $d", "e fg"}},
        {__LINE__, "x \"\"", {"x", ""}},
        {__LINE__, "x \"a", {"x", "a"}},
        {__LINE__, "x 'a b", {"x", "a b"}},
        {__LINE__, "   \t ", {}},
        {__LINE__, "", {}},
        {__LINE__, "  ls   /bin  ", {"ls", "/bin"}},
        {__LINE__, "a\\nb a\\rb a\\tb", {"a\nb", "a\rb", "atb"}},
        {__LINE__, "\"q\\\"uote\" \"a\\nb\"", {"q\"uote", "a\nb"}},
        {__LINE__, "'no\\escape' '$HOME'", {"no\\escape", "$HOME"}},
        {__LINE__, "$HOME \"$PATH\"", {"HOME", "PATH"}},
        {__LINE__, "$ x", {"", "x"}},
        {__LINE__, "a\"b c\"d", {"ab cd"}},
        {__LINE__, "''", {""}},
        {__LINE__, "\\", {""}},
        {__LINE__, "\\ ", {" "}},
        {__LINE__, "export PS1='\\u:\\w '", {"export", "PS1=\\u:\\w "}},
    };
    for (auto const& r : rows) {
        parsed const p = parse(r.input);
        EXPECT_EQ(p.words, r.words) << "row at line " << r.line;
        EXPECT_EQ(p.said, "") << "row at line " << r.line;
    }
}

TEST(Parser, LongLineIsCutAt255Characters) {
    std::string line = "echo ";
    while (line.size() < 300)
        line += 'x';
    parsed const p = parse(line);
    EXPECT_EQ(p.said, "tsh: truncating the command to 255characters\n");
    ASSERT_EQ(p.words.size(), 2u);
    // "echo " takes five of the 255 characters, which leaves 250 for the x's.
    EXPECT_EQ(p.words[1], std::string(250, 'x'));

    // Exactly 255 characters pass whole and silently.
    parsed const whole = parse(line.substr(0, 255));
    EXPECT_EQ(whole.said, "");
    EXPECT_EQ(whole.words[1].size(), 250u);
}

TEST(Parser, TwentyFiveWordsAreCutToTwenty) {
    // The 25 words take 90 characters, so only the word limit is met and its message stands alone.
    std::string line;
    for (int i = 0; i < 25; ++i)
        line += "w" + std::to_string(i) + " ";
    parsed const p = parse(line);
    EXPECT_EQ(p.said, "tsh: truncating the number of arguements to 20\n");
    ASSERT_EQ(p.words.size(), 20u);
    EXPECT_EQ(p.words.front(), "w0");
    EXPECT_EQ(p.words.back(), "w19");

    // Twenty words are no cut; trailing blanks after them neither.
    line.clear();
    for (int i = 0; i < 20; ++i)
        line += "w ";
    EXPECT_EQ(parse(line).said, "");
}

TEST(Parser, TextNeverOverflowsWithWordEndsAndQuotes) {
    // 255 one-letter words separated by blanks: the most NUL bytes a line
    // can produce; and a line of only quotes, which store nothing.
    std::string blanks;
    for (int i = 0; i < 150; ++i)
        blanks += "a ";
    // 300 characters exceed both limits; the word limit decides the count.
    parsed const p = parse(blanks);
    EXPECT_EQ(p.words.size(), 20u);
    parsed const q = parse(std::string(400, '"'));
    // The 255 quotes left after the cut are 127 empty pairs and one left open, all joined into a
    // single empty word.
    EXPECT_EQ(q.words, std::vector<std::string>{""});
}

}  // namespace
