// The core against real clients: curl (GET, HEAD, HTTP/1.0, conditional
// GETs, form posts, a 10 MiB download to a fast and a slow reader), socat
// as a half-closing client, and wrk under load.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fixture.h"
#include "support/device.h"

namespace lum::web::test {
namespace {

using peers = web_server;

// Each check is a separate curl process using one request form. The page is 18 characters and a
// newline, so HEAD must announce 19 and GET must deliver 19.
TEST_F(peers, curl_gets_a_page_its_head_and_over_http_1_0) {
    start();
    EXPECT_EQ(curl(url("/index.html")), "<html>index</html>\n");
    std::string head = curl("-I " + url("/index.html"));
    EXPECT_NE(head.find("HTTP/1.0 200 OK"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-length: 19"), std::string::npos) << head;
    EXPECT_EQ(curl("--http1.0 -o /dev/null -w '%{http_code} %{size_download}' " + url("/index.html")),
              "200 19");
    // Without -L curl only reports the redirect, as an absolute URL with the port the server was
    // given; the next check follows it.
    EXPECT_EQ(curl("-o /dev/null -w '%{http_code} %{redirect_url}' " + url("/")),
              "302 http://127.0.0.1:" + std::to_string(port_) + "/status/index.asp");
    EXPECT_EQ(curl("-L " + url("/")), "status page\n");
    EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' " + url("/missing.htm")), "404");
}

TEST_F(peers, conditional_gets_in_every_date_form_answer_304_to_a_current_copy) {
    std::string page = root_ + "/index.html";
    // The page's time is pinned before the first request because each date below is compared with
    // it. The trailing echo turns the exit status into output that can be asserted.
    ASSERT_EQ(lum::test::command_output("touch -d '2021-03-04 05:06:07 UTC' '" + page + "'; echo $?"),
              "0\n");
    start();
    auto code = [&](std::string const& args) {
        return curl("-o /dev/null -w '%{http_code}' " + args + " " + url("/index.html"));
    };
    EXPECT_EQ(code("-z 'Thu, 04 Mar 2021 05:06:07 GMT'"), "304");
    // One second older than the page, so the client's copy is stale and the whole page is sent.
    EXPECT_EQ(code("-z 'Thu, 04 Mar 2021 05:06:06 GMT'"), "200");
    // The same instant in the three HTTP date forms: the usual one, the one with a full weekday
    // and two-digit year, and the asctime form with its padded day.
    EXPECT_EQ(code("-H 'If-Modified-Since: Thu, 04 Mar 2021 05:06:07 GMT'"), "304");
    EXPECT_EQ(code("-H 'If-Modified-Since: Thursday, 04-Mar-21 05:06:07 GMT'"), "304");
    EXPECT_EQ(code("-H 'If-Modified-Since: Thu Mar  4 05:06:07 2021'"), "304");
    EXPECT_EQ(code("-H 'If-Modified-Since: not a date'"), "200");
}

TEST_F(peers, a_form_post_becomes_request_variables) {
    start();
    std::string vars = curl("-d 'name=router+one&note=a%26b&name=two' " + url("/vars?page=1"));
    // The newlines on both sides make the match a whole line. The plus becomes a space, and the
    // repeated name adds its second value after a space: "router one" and "two" give "router one
    // two".
    EXPECT_NE(vars.find("\nname=router one two\n"), std::string::npos) << vars;
    EXPECT_NE(vars.find("\nnote=a&b\n"), std::string::npos) << vars;
    EXPECT_NE(vars.find("\npage=1\n"), std::string::npos) << vars;
    // QUERY_STRING joins the URL's query and the posted body with "&" and keeps both undecoded,
    // unlike the variables above.
    EXPECT_NE(vars.find("\nQUERY_STRING=page=1&name=router+one&note=a%26b&name=two\n"),
              std::string::npos)
        << vars;
    std::string echo = curl("--data-binary @/etc/hostname " + url("/cgi/echo"));
    EXPECT_NE(echo.find("body=" + lum::test::read_file("/etc/hostname")), std::string::npos) << echo;
}

TEST_F(peers, a_10_mib_file_arrives_whole_at_a_fast_and_at_a_slow_reader) {
    std::string big = root_ + "/big.txt";
    ASSERT_EQ(lum::test::command_output("head -c 10485760 /dev/urandom > '" + big + "'; echo $?"),
              "0\n");
    // Every sha256sum here reads standard input, so the outputs name the same source and compare
    // equal as whole lines.
    std::string expected = lum::test::command_output("sha256sum < '" + big + "'");
    start();
    EXPECT_EQ(lum::test::command_output("curl -s --max-time 60 " + url("/big.txt") + " | sha256sum"),
              expected);
    // At 8 MiB a second the 10 MiB take over a second, so the server has to wait for its reader.
    EXPECT_EQ(lum::test::command_output("curl -s --max-time 60 --limit-rate 8M " + url("/big.txt") +
                                        " | sha256sum"),
              expected);
    std::string head = curl("-I " + url("/big.txt"));
    EXPECT_NE(head.find("Content-length: 10485760"), std::string::npos) << head;
}

TEST_F(peers, a_half_closing_client_posts_a_body_without_length) {
    start();
    // The request has no Content-Length, so only the end of input ends the body. When printf
    // finishes, socat closes its sending side and still waits up to 10 seconds for the answer.
    std::string out = lum::test::command_output(
        "printf 'POST /vars HTTP/1.0\\r\\n\\r\\nfirst=1&second=2' | socat -t 10 - TCP:127.0.0.1:" +
        std::to_string(port_));
    EXPECT_NE(out.find("HTTP/1.0 200 OK"), std::string::npos) << out;
    EXPECT_NE(out.find("\nfirst=1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nsecond=2\n"), std::string::npos) << out;
}

TEST_F(peers, wrk_closing_every_connection_gets_only_complete_answers) {
    start();
    std::string out = lum::test::command_output("wrk -t2 -c20 -d1s -H 'Connection: close' " +
                                                url("/index.html") + " 2>&1");
    // This line proves that wrk ran. The two checks after it look for text wrk prints only on
    // errors, and would also pass if it had never started.
    EXPECT_NE(out.find("requests in"), std::string::npos) << out;
    EXPECT_EQ(out.find("Non-2xx"), std::string::npos) << out;
    EXPECT_EQ(out.find("Socket errors"), std::string::npos) << out;
}

}  // namespace
}  // namespace lum::web::test
