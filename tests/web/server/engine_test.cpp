// The HTTP engine over real connections: what a request line, header and
// body become (variables, flags, login fields, dates, URL parts), the
// bodies by length, in pieces and to end of input, and what is refused.
#include <gtest/gtest.h>

#include "fixture.h"

namespace lum::web::test {
namespace {

using engine = web_server;

std::string get(std::string const& target, std::string const& headers = "") {
    return "GET " + target + " HTTP/1.0\r\n" + headers + "\r\n";
}

TEST_F(engine, query_fields_join_repeats_and_the_page_type_follows_the_extension) {
    start();
    std::string reply = exchange(get("/t/index.asp?a=1&a=2"));
    EXPECT_EQ(status_of(reply), 200);
    auto r = last_probe();
    EXPECT_EQ(r["var:a"], "1 2");
    EXPECT_EQ(r["var:QUERY_STRING"], "a=1&a=2");
    EXPECT_EQ(r["var:REQUEST_METHOD"], "GET");
    EXPECT_EQ(r["type"], "text/html");
    EXPECT_TRUE(std::stoi(r["flags"]) & WEBS_FLAG_ASP);
    EXPECT_TRUE(std::stoi(r["flags"]) & WEBS_FLAG_LOCAL);  // from 127.0.0.1
}

TEST_F(engine, a_repeated_field_is_cut_at_255_characters) {
    start();
    std::string big(200, 'x');
    exchange(get("/t?f=" + big + "&f=" + big));
    EXPECT_EQ(last_probe()["var:f"], big + " " + std::string(54, 'x'));
}

TEST_F(engine, bodies_by_length_arrive_in_pieces_and_join_the_query) {
    start();
    int fd = connect_to(port_);
    send_all(fd, "POST /t?a=1 HTTP/1.0\r\nContent-Length: 7\r\n\r\nx=1&");
    wait_passes();
    EXPECT_EQ(probe_calls(), 0);  // not before the seventh byte
    send_all(fd, "y=2");
    std::string reply = read_to_end(fd);
    ::close(fd);
    EXPECT_EQ(status_of(reply), 200);
    EXPECT_EQ(probe_calls(), 1);
    auto r = last_probe();
    EXPECT_EQ(r["var:x"], "1");
    EXPECT_EQ(r["var:y"], "2");
    EXPECT_EQ(r["var:a"], "1");
    EXPECT_EQ(r["query"], "a=1&x=1&y=2");
    EXPECT_EQ(r["var:CONTENT_LENGTH"], "7");
}

TEST_F(engine, a_zero_length_body_runs_the_chain_at_the_empty_line) {
    start();
    int fd = connect_to(port_);
    send_all(fd, "POST /t HTTP/1.0\r\nContent-Length: 0\r\n\r\n");
    std::string reply = read_to_end(fd);
    ::close(fd);
    EXPECT_EQ(status_of(reply), 200);
    EXPECT_EQ(probe_calls(), 1);
}

TEST_F(engine, a_body_without_length_is_read_line_by_line_until_the_peer_closes_its_side) {
    start();
    std::string reply = exchange("POST /t HTTP/1.0\r\n\r\na=1\r\nb=2\r\n", true);
    EXPECT_EQ(status_of(reply), 200);
    auto r = last_probe();
    EXPECT_EQ(r["query"], "a=1b=2");
    EXPECT_EQ(r["var:a"], "1b=2");
}

TEST_F(engine, a_body_cut_short_by_the_peer_is_dropped_without_an_answer) {
    start();
    std::string reply = exchange("POST /t HTTP/1.0\r\nContent-Length: 10\r\n\r\nabc", true);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(probe_calls(), 0);
}

struct refused {
    int line;
    std::string request;
    int code;
    std::string text;
};

TEST_F(engine, malformed_requests_are_answered_with_the_engine_s_codes) {
    std::vector<refused> rows = {
        {__LINE__, "PUT /t HTTP/1.0\r\n\r\n", 400, "Bad request type"},
        {__LINE__, "DELETE /t HTTP/1.0\r\n\r\n", 400, "Bad request type"},
        {__LINE__, "GET\r\n\r\n", 400, "Bad HTTP request"},
        {__LINE__, " \r\n\r\n", 400, "Bad HTTP request"},
        {__LINE__, "GET /t%00x HTTP/1.0\r\n\r\n", 400, "Bad URL format"},
        {__LINE__, "GET /a%2fb HTTP/1.0\r\n\r\n", 400, "Bad URL format"},
        {__LINE__, "GET /a%5cb HTTP/1.0\r\n\r\n", 400, "Bad URL format"},
        {__LINE__, "GET /a%0d%0aX:y HTTP/1.0\r\n\r\n", 400, "Bad URL format"},
        {__LINE__, "GET /.. HTTP/1.0\r\n\r\n", 500, "Invalid URL"},
        {__LINE__, "GET /a/.. HTTP/1.0\r\n\r\n", 500, "Invalid URL"},
        {__LINE__, "GET /t HTTP/1.0\r\nX-A: 1\r\n continued\r\n\r\n", 400, "Folded"},
        {__LINE__, "GET /t HTTP/1.0\r\nX-A : 1\r\n\r\n", 400, "Bad header line"},
        {__LINE__, "GET /t HTTP/1.0\r\nNoColon\r\n\r\n", 400, "Bad header line"},
        {__LINE__, "GET /t HTTP/1.0\r\n: value\r\n\r\n", 400, "Bad header line"},
        {__LINE__, "GET /t HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 501, "Transfer-Encoding"},
        {__LINE__, "GET /t HTTP/1.0\r\nContent-Length: -1\r\n\r\n", 400, "Bad Content-Length"},
    };
    start();
    for (auto const& row : rows) {
        std::string reply = exchange(row.request);
        EXPECT_EQ(status_of(reply), row.code) << "row " << row.line << ": " << reply;
        EXPECT_NE(reply.find(row.text), std::string::npos) << "row " << row.line << ": " << reply;
    }
    EXPECT_EQ(probe_calls(), 0);
}

TEST_F(engine, a_status_400_carries_the_text_bad_request) {
    start();
    std::string reply = exchange("PUT /t HTTP/1.0\r\n\r\n");
    EXPECT_EQ(reply.compare(0, 29, "HTTP/1.1 400 Bad Request\r\nSer"), 0) << reply;
}

TEST_F(engine, a_header_section_beyond_6143_characters_is_refused) {
    start();
    std::string fits, over;
    // lines of 100 characters joined by "\n": 60 fit in 6143, 61 do not
    for (int i = 0; i < 60; ++i)
        fits += "X-" + std::to_string(1000 + i) + ": " + std::string(92, 'v') + "\r\n";
    over = fits + "X-2000: " + std::string(92, 'v') + "\r\n";
    EXPECT_EQ(status_of(exchange(get("/t", fits))), 200);
    std::string reply = exchange(get("/t", over));
    EXPECT_EQ(status_of(reply), 400);
    EXPECT_NE(reply.find("Header too large"), std::string::npos);
}

TEST_F(engine, lines_of_5000_bytes_pass_and_a_line_beyond_the_limit_is_refused) {
    start();
    std::string name(4990, 'n');
    EXPECT_EQ(status_of(exchange(get("/t?" + name))), 200);
    EXPECT_EQ(last_probe()["query"], name);
    std::string reply = exchange(get("/t?" + std::string(SOCKET_LINE_MAX + 10, 'n')));
    EXPECT_EQ(status_of(reply), 400);
    EXPECT_NE(reply.find("Line too long"), std::string::npos);
}

TEST_F(engine, basic_credentials_keep_blanks_and_a_text_without_colon_gives_empty_ones) {
    start();
    // "admin:pass word" and "nocolon"
    exchange(get("/t", "Authorization: Basic YWRtaW46cGFzcyB3b3Jk\r\n"));
    auto r = last_probe();
    EXPECT_EQ(r["user"], "admin");
    EXPECT_EQ(r["password"], "pass word");
    EXPECT_EQ(r["scheme"], "Basic");
    EXPECT_TRUE(std::stoi(r["flags"]) & WEBS_FLAG_BASIC);
    exchange(get("/t", "Authorization: basic bm9jb2xvbg==\r\n"));
    r = last_probe();
    EXPECT_EQ(r["user"], "");
    EXPECT_EQ(r["password"], "");
    EXPECT_TRUE(std::stoi(r["flags"]) & WEBS_FLAG_BASIC);
}

TEST_F(engine, digest_parameters_fill_their_fields_quoted_or_not) {
    start();
    exchange(get("/t", "Authorization: Digest username=\"admin\", realm=QV-Kestra, "
                       "nonce=\"abc123\", uri=\"/status/index.asp?a=1&b=%20\", "
                       "response=\"0f1e2d\", qop=auth, nc=00000001, cnonce=\"x-y.z\", "
                       "opaque=\"5ccc\"\r\n"));
    auto r = last_probe();
    EXPECT_EQ(r["user"], "admin");
    EXPECT_EQ(r["realm"], "QV-Kestra");
    EXPECT_EQ(r["nonce"], "abc123");
    EXPECT_EQ(r["uri"], "/status/index.asp?a=1&b=%20");
    EXPECT_EQ(r["response"], "0f1e2d");
    EXPECT_EQ(r["qop"], "auth");
    EXPECT_EQ(r["nc"], "00000001");
    EXPECT_EQ(r["cnonce"], "x-y.z");
    EXPECT_EQ(r["opaque"], "5ccc");
    EXPECT_TRUE(std::stoi(r["flags"]) & WEBS_FLAG_DIGEST);
    EXPECT_EQ(r["var:HTTP_AUTHORIZATION"].substr(0, 6), "Digest");
}

TEST_F(engine, the_three_date_forms_give_the_same_instant_and_a_non_date_none) {
    start();
    const long long instant = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
    for (std::string date : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                             "Sun Nov  6 08:49:37 1994", "Sun, 06 Nov 1994 08:49:37 GMT; length=3"}) {
        exchange(get("/t", "If-Modified-Since: " + date + "\r\n"));
        auto r = last_probe();
        EXPECT_EQ(std::stoll(r["since"]), instant) << date;
        EXPECT_TRUE(std::stoi(r["flags"]) & WEBS_FLAG_IF_MODIFIED) << date;
    }
    exchange(get("/t", "If-Modified-Since: yesterday\r\n"));
    EXPECT_EQ(last_probe()["since"], "0");
    EXPECT_FALSE(std::stoi(last_probe()["flags"]) & WEBS_FLAG_IF_MODIFIED);
}

TEST_F(engine, every_header_is_a_variable_and_known_ones_fill_their_fields) {
    start();
    exchange("POST /t HTTP/1.0\r\nX-Forwarded-For: 10.1.2.3\r\nuser-AGENT: probe/1\r\n"
             "Cookie: k=v\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n");
    auto r = last_probe();
    EXPECT_EQ(r["var:HTTP_X_FORWARDED_FOR"], "10.1.2.3");
    EXPECT_EQ(r["var:HTTP_USER_AGENT"], "probe/1");
    EXPECT_EQ(r["var:CONTENT_TYPE"], "text/plain");
    EXPECT_EQ(r.count("var:CONTENT_LENGTH"), 0u);  // only a positive length
    EXPECT_TRUE(std::stoi(r["flags"]) & WEBS_FLAG_COOKIE);
    EXPECT_TRUE(std::stoi(r["flags"]) & WEBS_FLAG_CLEN);
}

TEST_F(engine, absolute_urls_give_host_port_and_path_and_the_type_follows_the_lower_case_extension) {
    start();
    exchange(get("http://192.168.7.1:8081/t/lib/app.JS"));
    auto r = last_probe();
    EXPECT_EQ(r["host"], "192.168.7.1");
    EXPECT_EQ(r["path"], "/t/lib/app.JS");
    EXPECT_EQ(r["type"], "application/x-javascript");
    EXPECT_EQ(r["port"], std::to_string(port_));  // the listener's port
    exchange(get("/t/dir/"));
    EXPECT_EQ(last_probe()["type"], "text/html");
    exchange(get("/t/file.unknown"));
    EXPECT_EQ(last_probe()["type"], "text/plain");
}

TEST_F(engine, an_encoded_question_mark_stays_part_of_the_path) {
    start();
    exchange(get("/t/a%3Fb=1?c=2"));
    auto r = last_probe();
    EXPECT_EQ(r["path"], "/t/a?b=1");
    EXPECT_EQ(r["query"], "c=2");
    EXPECT_EQ(r.count("var:b"), 0u);
    EXPECT_EQ(r["var:c"], "2");
}

TEST_F(engine, form_fields_never_set_what_the_engine_or_the_login_step_sets) {
    start();
    std::string fields =
        "AUTH_PERMS=rwx&AUTH_UID=0&REMOTE_USER=admin&HTTP_HOST=evil&HTTP_X=1&REQUEST_METHOD=PUT"
        "&REMOTE_ADDR=6.6.6.6&PATH_TRANSLATED=/etc&SCRIPT_NAME=x&AUTH_TYPE=x&CONTENT_TYPE=x"
        "&CONTENT_LENGTH=9&QUERY_STRING=x&SERVER_NAME=x&SESSION_SECURE=1&PATH_INFO=/x"
        "&AUTH%5FPERMS=rwx&AUTH_UID%00x=1&ordinary=kept&auth_perms=lower";
    exchange("POST /t HTTP/1.0\r\nHost: router\r\nContent-Length: " +
             std::to_string(fields.size()) + "\r\n\r\n" + fields);
    auto r = last_probe();
    EXPECT_EQ(r.count("var:AUTH_PERMS"), 0u);
    EXPECT_EQ(r.count("var:AUTH_UID"), 0u);
    EXPECT_EQ(r.count("var:REMOTE_USER"), 0u);
    EXPECT_EQ(r.count("var:AUTH_TYPE"), 0u);
    EXPECT_EQ(r.count("var:SCRIPT_NAME"), 0u);
    EXPECT_EQ(r.count("var:PATH_TRANSLATED"), 0u);
    EXPECT_EQ(r.count("var:HTTP_X"), 0u);
    EXPECT_EQ(r["var:HTTP_HOST"], "router");
    EXPECT_EQ(r["var:REQUEST_METHOD"], "POST");
    EXPECT_EQ(r["var:REMOTE_ADDR"], "127.0.0.1");
    EXPECT_EQ(r["var:QUERY_STRING"], fields);
    EXPECT_EQ(r["var:SERVER_NAME"], "router");
    EXPECT_EQ(r["var:SESSION_SECURE"], "0");
    EXPECT_EQ(r["var:PATH_INFO"], "/t");
    EXPECT_EQ(r["var:CONTENT_LENGTH"], std::to_string(fields.size()));
    EXPECT_EQ(r.count("var:CONTENT_TYPE"), 0u);
    EXPECT_EQ(r["var:ordinary"], "kept");
    EXPECT_EQ(r["var:auth_perms"], "lower");
}

TEST_F(engine, a_second_open_answers_the_port_in_use_and_closing_needs_every_open) {
    start();
    int again = 0;
    on_server([&] { again = websOpenServer(nullptr, port_ + 1, 0); });
    EXPECT_EQ(again, port_);
    on_server([] { websCloseServer(); });  // the first close only counts
    EXPECT_EQ(status_of(exchange(get("/t"))), 200);
}

TEST_F(engine, a_port_in_use_moves_the_listener_to_the_next_and_none_free_fails) {
    start();
    int next = 0, none = 0;
    on_server([&] {
        websCloseListen();
        int blocker = socketOpenConnection(nullptr, port_, nullptr, 0);
        next = websOpenListen(nullptr, port_, 2);
        websCloseListen();
        none = websOpenListen(nullptr, port_, 0);
        socketCloseConnection(blocker);
        websOpenListen(nullptr, port_, 0);
    });
    EXPECT_GT(next, port_);
    EXPECT_EQ(none, -1);
    bool reported = false;
    for (auto const& line : log_lines())
        reported |= line.find("Couldn't open a socket on ports " + std::to_string(port_)) !=
                    std::string::npos;
    EXPECT_TRUE(reported);
}

}  // namespace
}  // namespace lum::web::test
