// URL splitting, decoding and the canonical path, base64 and HTTP dates:
// tables of inputs and what they become.  Inputs and outputs sit in heap
// buffers of their exact size, so a byte read or written beyond them shows
// under the address sanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "webs/webs.h"

namespace {

// `text` in a heap block of exactly its length plus the zero.
std::unique_ptr<char[]> exact(std::string const& text) {
    auto block = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(block.get(), text.c_str(), text.size() + 1);
    return block;
}

std::string decoded(std::string const& in) {
    auto input = exact(in);
    auto output = std::make_unique<char[]>(in.size() + 1);
    websDecodeUrl(output.get(), input.get(), static_cast<int>(in.size()));
    return output.get();
}

std::string decoded_in_place(std::string const& in) {
    auto block = exact(in);
    websDecodeUrl(block.get(), block.get(), static_cast<int>(in.size()));
    return block.get();
}

struct decode_row {
    int line;
    std::string in, out;
};

TEST(web_url, decoding_copies_broken_escapes_and_stays_inside_both_buffers) {
    std::vector<decode_row> rows = {
        {__LINE__, "%", "%"},
        {__LINE__, "%4", "%4"},
        {__LINE__, "%zz", "%zz"},
        {__LINE__, "%%41", "%A"},
        {__LINE__, "+", " "},
        {__LINE__, "%2B", "+"},
        {__LINE__, "%a", "%a"},
        {__LINE__, "a%", "a%"},
        {__LINE__, "a%4", "a%4"},
        {__LINE__, "a%zz", "a%zz"},
        {__LINE__, "a%%41", "a%A"},
        {__LINE__, "a+", "a "},
        {__LINE__, "a%2B", "a+"},
        {__LINE__, "%x1b", "%x1b"},
        {__LINE__, "a%b", "a%b"},
        {__LINE__, "a%4b", "aK"},
        {__LINE__, "x%zzy", "x%zzy"},
        {__LINE__, "x%%41y", "x%Ay"},
        {__LINE__, "x+y", "x y"},
        {__LINE__, "x%2By", "x+y"},
        {__LINE__, "%2526", "%26"},
        {__LINE__, "%41%42%43", "ABC"},
        {__LINE__, "", ""},
    };
    for (auto const& row : rows) {
        EXPECT_EQ(decoded(row.in), row.out) << "row " << row.line;
        EXPECT_EQ(decoded_in_place(row.in), row.out) << "row " << row.line << " in place";
    }
}

TEST(web_url, decoding_reads_no_more_than_the_length_given) {
    std::string text = "ab%41cd";
    auto input = exact(text);
    char out[16];
    websDecodeUrl(out, input.get(), 3);  // "ab%": the escape lies beyond the length
    EXPECT_STREQ(out, "ab%");
    websDecodeUrl(out, input.get(), 5);
    EXPECT_STREQ(out, "abA");
}

struct split_row {
    int line;
    std::string url, host, path, port, query, ext;
};

TEST(web_url, splitting_decodes_the_path_once_and_keeps_the_query_as_sent) {
    std::vector<split_row> rows = {
        {__LINE__, "/index.asp?a=1&a=2", "localhost", "/index.asp", "0", "a=1&a=2", ".asp"},
        {__LINE__, "http://192.168.7.1:8081/lib/app.JS", "192.168.7.1", "/lib/app.JS", "8081", "",
         ".JS"},
        {__LINE__, "http://router", "router", "/", "0", "", ".htm"},
        {__LINE__, "http://router?x=1", "router", "/", "0", "x=1", ".htm"},
        {__LINE__, "/status/", "localhost", "/status/", "0", "", ".htm"},
        {__LINE__, "/a.b/c", "localhost", "/a.b/c", "0", "", ".htm"},
        {__LINE__, "/dir.x/", "localhost", "/dir.x/", "0", "", ".x"},
        {__LINE__, "/a%3Fb?c=%26", "localhost", "/a?b", "0", "c=%26", ".htm"},
        {__LINE__, "/x%2526y", "localhost", "/x%26y", "0", "", ".htm"},
        {__LINE__, "/p#frag?no", "localhost", "/p", "0", "", ".htm"},
        {__LINE__, "/p?q=1#frag", "localhost", "/p", "0", "q=1", ".htm"},
        {__LINE__, "/a+b.txt", "localhost", "/a b.txt", "0", "", ".txt"},
        {__LINE__, "/%2e%2e/x", "localhost", "/../x", "0", "", ".htm"},
        {__LINE__, "\\..\\x", "localhost", "\\..\\x", "0", "", ".htm"},
    };
    for (auto const& row : rows) {
        char *buf = nullptr, *host, *path, *port, *query, *proto, *tag, *ext;
        ASSERT_EQ(websUrlParse(row.url.c_str(), &buf, &host, &path, &port, &query, &proto, &tag, &ext),
                  0)
            << "row " << row.line;
        EXPECT_EQ(host, row.host) << "row " << row.line;
        EXPECT_EQ(path, row.path) << "row " << row.line;
        EXPECT_EQ(port, row.port) << "row " << row.line;
        EXPECT_EQ(query, row.query) << "row " << row.line;
        EXPECT_EQ(ext, row.ext) << "row " << row.line;
        EXPECT_STREQ(proto, "http");
        EXPECT_STREQ(tag, "");
        bfree(buf);
    }
}

TEST(web_url, a_path_that_decodes_to_a_separator_or_control_character_does_not_split) {
    for (std::string url : {"/a%2fb", "/a%2Fb", "/a%5cb", "/index.htm%00.gif", "/a%0d%0ab",
                            "/a%7f", "/a\x01"
                                     "b",
                            "/%2e%2e%2fx", "/..%2fx", "/%5c..%5cx"}) {
        char* buf = nullptr;
        EXPECT_EQ(websUrlParse(url.c_str(), &buf, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
                  -1)
            << url;
    }
}

struct normal_row {
    int line;
    std::string in;
    const char* out;  // none: invalid
};

TEST(web_url, the_canonical_path_never_climbs_above_the_root) {
    std::string deep;
    for (int i = 0; i < 64; ++i)
        deep += "/d";
    std::vector<normal_row> rows = {
        {__LINE__, "/", "/"},
        {__LINE__, "", "/"},
        {__LINE__, "//", "/"},
        {__LINE__, "/../x", "/x"},
        {__LINE__, "/status/../../x", "/x"},
        {__LINE__, "/status/../header.asp", "/header.asp"},
        {__LINE__, "//x", "/x"},
        {__LINE__, "/status//..//..//x", "/x"},
        {__LINE__, "\\..\\x", "/x"},
        {__LINE__, "/a/./b/", "/a/b/"},
        {__LINE__, "//status//index.asp", "/status/index.asp"},
        {__LINE__, "/a/b/..", "/a"},
        {__LINE__, "/..", nullptr},
        {__LINE__, "/a/..", nullptr},
        {__LINE__, "/./", nullptr},
        {__LINE__, deep, deep.c_str()},
        {__LINE__, deep + "/e", nullptr},
        {__LINE__, deep + "/..", nullptr},
    };
    for (auto const& row : rows) {
        char* out = websNormalizePath(row.in.c_str());
        if (!row.out) {
            EXPECT_EQ(out, nullptr) << "row " << row.line;
        } else {
            ASSERT_NE(out, nullptr) << "row " << row.line;
            EXPECT_STREQ(out, row.out) << "row " << row.line;
        }
        bfreeSafe(out);
    }
}

struct base64_row {
    int line;
    std::string in;
    int size;
    int result;
    std::string out;
};

TEST(web_url, base64_decodes_until_padding_and_refuses_what_does_not_fit) {
    std::vector<base64_row> rows = {
        {__LINE__, "YWRtaW46cGFzcyB3b3Jk", 64, 0, "admin:pass word"},
        {__LINE__, "bm9jb2xvbg==", 64, 0, "nocolon"},
        {__LINE__, "YQ==", 64, 0, "a"},
        {__LINE__, "YWI=", 64, 0, "ab"},
        {__LINE__, "", 64, 0, ""},
        {__LINE__, "YWJj", 4, 0, "abc"},
        {__LINE__, "YWJjZA==", 4, -1, "Str"},
        {__LINE__, "YWJjZA==", 64, 0, "abcd"},
        {__LINE__, "YW Jj", 64, 0, "a"},
    };
    for (auto const& row : rows) {
        auto input = exact(row.in);
        auto out = std::make_unique<char[]>(static_cast<size_t>(row.size));
        EXPECT_EQ(websDecode64(out.get(), input.get(), row.size), row.result) << "row " << row.line;
        EXPECT_EQ(std::string(out.get()), row.out) << "row " << row.line;
    }
    char big[32];
    EXPECT_EQ(websDecode64(big, "YWJjZA==", 4), -1);
    char wide[32];
    EXPECT_EQ(websDecode64(wide, "YWJjZGVmZ2hpamtsbW5vcA==", 8), -1);
    EXPECT_STREQ(wide, "String ");
    char encoded[16];
    websEncode64(encoded, "admin:x", sizeof encoded);
    EXPECT_STREQ(encoded, "YWRtaW46eA==");
}

struct date_row {
    int line;
    std::string text;
    long long seconds;
};

// Leaves letters in the stack below the caller, where the next call's
// locals come to lie: a parser that reads a buffer it never finished
// writing then runs into them (and, under the address sanitizer, past
// the buffer).
[[gnu::noinline]] void letters_on_the_stack() {
    volatile char junk[8192];
    for (auto& c : junk)
        c = 'x';
}

TEST(web_url, http_dates_in_three_forms_and_what_is_no_date) {
    std::vector<date_row> rows = {
        {__LINE__, "Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {__LINE__, "Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {__LINE__, "Sun Nov  6 08:49:37 1994", 784111777},
        {__LINE__, "Thu, 01 Jan 1970 00:00:01 GMT", 1},
        {__LINE__, "Thursday, 01-Jan-70 00:00:00 GMT", 0},
        {__LINE__, "Mon, 01 Jan 2024 00:00:00 GMT", 1704067200},
        {__LINE__, "Monday, 01-Jan-24 00:00:00 GMT", 1704067200},
        {__LINE__, "Thu Feb 29 12:00:00 2024", 1709208000},
        {__LINE__, "Tue, 01 Jan 1963 00:00:05 GMT", 5},
        {__LINE__, "yesterday", 0},
        {__LINE__, "Sun, 06 Foo 1994 08:49:37 GMT", 0},
        {__LINE__, "Sun, 06 Nov 1994 25:49:37 GMT", 0},
        {__LINE__, "Sun, 06 Nov", 0},
        {__LINE__, "Funday, 06 Nov 1994 08:49:37 GMT", 0},
        {__LINE__, "", 0},
        // runs of letters longer than any name
        {__LINE__, "Sundaysundaysunday, 06 Nov 1994 08:49:37 GMT", 0},
        {__LINE__, "Wednesdayxxxxxx, 06 Nov 1994 08:49:37 GMT", 0},
        {__LINE__, "Wednesdayxxxxxxx, 06 Nov 1994 08:49:37 GMT", 0},
        {__LINE__, std::string(4000, 'A'), 0},
        {__LINE__, "Sun, 06 Novemberish 1994 08:49:37 GMT", 0},
    };
    for (auto const& row : rows) {
        auto text = exact(row.text);
        letters_on_the_stack();
        EXPECT_EQ(static_cast<long long>(websParseDate(text.get())), row.seconds)
            << "row " << row.line;
    }
}

}  // namespace
