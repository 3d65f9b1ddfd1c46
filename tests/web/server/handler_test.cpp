// The handler chain and its handlers: order, the static pages with their
// redirect, 304 and HEAD answers, error pages and redirects, forms, CGIs
// with their arguments and scratch files, and the CGI body streams.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lum/acl/users.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "fixture.h"
#include "support/checks.h"
#include "support/device.h"

namespace lum::web::test {
namespace {

using chain = web_server;

// `headers` must be whole lines that each end in CRLF, because the blank line that closes the
// header is put straight after them. Without any, the request is just its first line and that
// blank line.
std::string get(std::string const& target, std::string const& headers = "") {
    return "GET " + target + " HTTP/1.0\r\n" + headers + "\r\n";
}

// The calls in the order they came. It outlives a single run of the chain, so the test clears it
// before each rotation. No lock is needed, as the chain runs on the test's own thread there.
std::vector<std::string> order;

// Answers 0, which leaves the request to the next handler, so one request leaves a trace of every
// handler that matched. A call for "/cgi" with the tag "cgi" is noted as "/cgi#cgi".
int recorder(webs_t, char* prefix, char*, void* arg, char*, char*, char*) {
    order.push_back(std::string(prefix) + "#" + static_cast<const char*>(arg));
    return 0;
}

// Works without `start`: the test opens the engine's parts itself and calls the chain directly. No
// server thread exists, so `stop` in TearDown returns at once.
TEST_F(chain, handlers_run_first_then_longer_prefixes_before_shorter_then_last) {
    struct entry {
        const char* prefix;
        const char* tag;
        int flags;
    };
    std::vector<entry> entries = {{"", "first", URL_HANDLER_FIRST},
                                  {"/cgi", "cgi", 0},
                                  {"/cgi/upload", "longer", 0},
                                  {"/c", "shorter", 0},
                                  {"", "last", URL_HANDLER_LAST}};
    // "/c" is expected for "/cgi/upload" too: a prefix matches by characters, not by whole path
    // segments. The empty prefixes match as well, and only their flags put them at the two ends.
    std::vector<std::string> expected = {"#first", "/cgi/upload#longer", "/cgi#cgi", "/c#shorter",
                                         "#last"};
    // Each rotation starts the definitions at another entry, so the expected order cannot come
    // from the order of definition. Rotation 1 defines cgi, longer, shorter, last and then first.
    for (int rotation = 0; rotation < 5; ++rotation) {
        order.clear();
        // Allocator, sockets and handler table are opened in this order and closed in reverse at
        // the end of the pass, so the handlers of one rotation are not there in the next.
        bopen(nullptr, 0, B_USE_MALLOC);
        socketOpen();
        ASSERT_EQ(websUrlHandlerOpen(), 0);
        for (size_t i = 0; i < entries.size(); ++i) {
            auto const& e = entries[(i + static_cast<size_t>(rotation)) % entries.size()];
            websUrlHandlerDefine(e.prefix, nullptr, const_cast<char*>(e.tag), recorder, e.flags);
        }
        // The request has no connection (-1) and never goes through the parser, so the path and
        // URL that the chain matches on are set by hand.
        webs_t wp = websAlloc(-1);
        wp->path = bstrdup("/cgi/upload");
        wp->url = bstrdup("/cgi/upload");
        EXPECT_EQ(websUrlHandlerRequest(wp), 0);  // nobody took it: answered 404
        EXPECT_EQ(order, expected) << "rotation " << rotation;
        websUrlHandlerClose();
        socketClose();
        bclose();
    }
}

TEST_F(chain, doubled_slashes_reach_the_page_and_the_root_redirects_to_the_default_page) {
    start();
    std::string reply = exchange(get("//status//index.asp"));
    EXPECT_EQ(status_of(reply), 200);
    EXPECT_EQ(body_of(reply), "status page\n");
    EXPECT_EQ(header_line(reply, "Pragma"), "no-cache");  // a page of the script engine
    // `header_line` gives "" for a header that is not there, so this says that a script page is
    // sent without a length.
    EXPECT_EQ(header_line(reply, "Content-length"), "");
    // The host and port in Location are the ones the client sent, not the port the server listens
    // on.
    reply = exchange(get("/", "Host: router.lan:8080\r\n"));
    EXPECT_EQ(status_of(reply), 302);
    EXPECT_EQ(reply.compare(0, 22, "HTTP/1.0 302 Redirect\r"), 0);
    EXPECT_EQ(header_line(reply, "Location"), "http://router.lan:8080/status/index.asp");
    // A directory named without its trailing slash is redirected as well, not served in place.
    EXPECT_EQ(status_of(exchange(get("/status", "Host: r\r\n"))), 302);
}

TEST_F(chain, files_come_with_their_length_and_time_and_304_to_a_current_copy) {
    write_file(root_ + "/page.htm", std::string(1386, 'p'));
    // Access and modification time; 784111777 is Sun, 06 Nov 1994 08:49:37 GMT, the date the
    // conditional requests below are built around.
    struct timespec times[2] = {{784111777, 0}, {784111777, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root_ + "/page.htm").c_str(), times, 0), 0);
    start();
    std::string reply = exchange(get("/page.htm"));
    EXPECT_EQ(status_of(reply), 200);
    EXPECT_EQ(header_line(reply, "Content-length"), "1386");
    // `header_line` compares case exactly: file answers spell it "Content-type", while the error
    // pages are checked for "Content-Type".
    EXPECT_EQ(header_line(reply, "Content-type"), "text/html");
    EXPECT_EQ(header_line(reply, "Server"), "Tolvane-Webs");
    EXPECT_FALSE(header_line(reply, "Last-modified").empty());
    EXPECT_EQ(body_of(reply), std::string(1386, 'p'));

    // Equal to the file's time, so the client's copy counts as current. The date one second
    // earlier, further down, must bring the whole file again.
    std::string same = "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n";
    reply = exchange(get("/page.htm", same));
    // The whole reply is compared, so a 304 carries no other header and no body.
    EXPECT_EQ(reply, "HTTP/1.0 304 Use local copy\r\nServer: Tolvane-Webs\r\n\r\n");
    std::string older = "If-Modified-Since: Sun, 06 Nov 1994 08:49:36 GMT\r\n";
    EXPECT_EQ(status_of(exchange(get("/page.htm", older))), 200);
    EXPECT_EQ(status_of(exchange(get("/status/index.asp", same))), 200);  // pages: never 304

    // HEAD announces the length that GET would send, yet nothing follows the header.
    reply = exchange("HEAD /page.htm HTTP/1.0\r\n\r\n");
    EXPECT_EQ(header_line(reply, "Content-length"), "1386");
    EXPECT_EQ(body_of(reply), "");
}

// A page unchanged for a while is kept (in memory when small) between
// requests; each way of changing it is seen by the next request.
TEST_F(chain, a_kept_page_changed_in_place_or_replaced_is_served_changed) {
    // A time long past makes the files count as unchanged for a while. The same time is set again
    // after each change, so the modification time alone cannot give a change away.
    struct timespec const settled[2] = {{784111777, 0}, {784111777, 0}};
    // The ASSERT returns from this lambda only, which is why it must return void; after a failure
    // here the test itself goes on.
    auto put = [&](std::string const& path, std::string const& bytes) {
        write_file(path, bytes);
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), settled, 0), 0);
    };
    struct row {
        const char* name;
        std::string before, after;
        bool renamed;  // a new file moved over the old one, else rewritten in place
    };
    // In all rows but "/longer.css" the new content is as long as the old one ("first text" and
    // "other text" are both 10 bytes), so with equal times neither size nor modification time
    // tells them apart.
    std::vector<row> const rows = {
        {"/same-size.htm", "first text", "other text", false},
        {"/longer.css", std::string(2000, 'a'), std::string(70000, 'b'), false},
        {"/renamed.htm", "old page", "new page", true},
        {"/large.txt", std::string(70000, 'c'), std::string(70000, 'd'), false},
        {"/page.asp", "<% write(\"one\"); %>", "<% write(\"two\"); %>", false},
    };
    for (auto const& r : rows)
        put(root_ + r.name, r.before);
    start();
    for (auto const& r : rows) {
        // `rfind("<%", 0) == 0` asks whether the text starts with "<%". Such a page is run, so the
        // body to expect is what its script writes, not its source.
        std::string const expect_before = r.before.rfind("<%", 0) == 0 ? "one" : r.before;
        std::string const expect_after = r.after.rfind("<%", 0) == 0 ? "two" : r.after;
        for (int pass = 0; pass < 2; ++pass)  // the second from what was kept
            EXPECT_EQ(body_of(exchange(get(r.name))), expect_before) << r.name;
        if (r.renamed) {
            // The new file gets its content and its old time under another name first. The rename
            // then swaps it in as a whole, so only the file behind the name differs.
            put(root_ + "/fresh.tmp", r.after);
            ASSERT_EQ(::rename((root_ + "/fresh.tmp").c_str(), (root_ + r.name).c_str()), 0);
        } else {
            put(root_ + r.name, r.after);  // even its time is the old one
        }
        EXPECT_EQ(body_of(exchange(get(r.name))), expect_after) << r.name;
    }
}

TEST_F(chain, an_empty_file_has_no_length_and_a_missing_one_is_404) {
    write_file(root_ + "/empty.txt", "");
    start();
    std::string reply = exchange(get("/empty.txt"));
    EXPECT_EQ(status_of(reply), 200);
    // A length of 0 is not announced: the header is left out, although the type is still sent.
    EXPECT_EQ(header_line(reply, "Content-length"), "");
    EXPECT_EQ(header_line(reply, "Content-type"), "text/plain");
    EXPECT_EQ(body_of(reply), "");
    reply = exchange(get("/missing.htm"));
    EXPECT_EQ(status_of(reply), 404);
    EXPECT_NE(reply.find("Cannot open URL"), std::string::npos);
}

TEST_F(chain, error_pages_carry_the_code_s_text_and_escape_the_message) {
    start();
    std::string reply = exchange(get("/missing<script>.htm"));
    EXPECT_EQ(status_of(reply), 404);
    // The first 35 characters are the whole status line without its CRLF. Error pages say HTTP/1.1
    // even to a 1.0 request, whereas the redirect and the 304 above say HTTP/1.0.
    EXPECT_EQ(reply.compare(0, 35, "HTTP/1.1 404 Site or Page Not Found"), 0);
    EXPECT_EQ(header_line(reply, "Server"), "Tolvane-Webs");
    EXPECT_FALSE(header_line(reply, "Date").empty());
    EXPECT_EQ(header_line(reply, "Pragma"), "no-cache");
    EXPECT_EQ(header_line(reply, "Cache-Control"), "no-cache");
    EXPECT_EQ(header_line(reply, "Content-Type"), "text/html");
    EXPECT_NE(body_of(reply).find("<title>Document Error: Site or Page Not Found</title>"),
              std::string::npos);
}

// Handlers that answer what a test asks of them.
int answer(webs_t wp, char*, char*, void* arg, char*, char*, char* query) {
    // `arg` is the tag given at definition, which lets one function stand behind every "/answer/"
    // prefix.
    std::string what = static_cast<const char*>(arg);
    if (what == "script")
        websError(wp, 500, "%s", "<script>alert(1)</script>");
    else if (what == "digest") {
        // The flag has to be set before the error is written, since it picks the challenge: the
        // "basic" branch makes the same call without it and gets a Basic one.
        wp->flags |= WEBS_FLAG_DIGEST;
        websError(wp, 401, "%s", "Access Denied");
    } else if (what == "basic")
        websError(wp, 401, "%s", "Access Denied");
    else if (what == "odd")
        websResponse(wp, 299, nullptr, nullptr);
    else if (what == "redirect")
        websRedirect(wp, query);
    else if (what == "write") {
        std::string big(5000, 'w');
        // `websWrite` adds no header of its own, so the handler writes the status line and the
        // blank line itself and ends the request with `websDone`.
        websWrite(wp, "%s", "HTTP/1.0 200 OK\r\n\r\n");
        websWrite(wp, "%s%s", big.c_str(), "end");
        websDone(wp, 200);
    }
    // 1 means the request was taken, so the chain stops here, unlike with `recorder`.
    return 1;
}

// Passed to `start` as `before`, so the table is filled before the server thread exists and
// nothing else uses it meanwhile.
void define_answers() {
    // The tags are string literals and live as long as the program, which matters because `answer`
    // reads them through `arg` long after this loop has ended.
    for (const char* what : {"script", "digest", "basic", "odd", "write"}) {
        std::string prefix = std::string("/answer/") + what;
        websUrlHandlerDefine(prefix.c_str(), nullptr, const_cast<char*>(what), answer, 0);
    }
    websUrlHandlerDefine("/answer/redirect", nullptr, const_cast<char*>("redirect"), answer, 0);
}

TEST_F(chain, responses_escape_markup_and_challenge_with_basic_or_digest) {
    start(false, define_answers);
    std::string reply = exchange(get("/answer/script"));
    EXPECT_NE(reply.find("<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"), std::string::npos);
    reply = exchange(get("/answer/digest"));
    EXPECT_EQ(status_of(reply), 401);
    // Digest names the realm of the stored digests, Basic the server's
    std::string realm;
    lum::acl::get_realm(realm);
    // The nonce and opaque values are not known beforehand, so only their form is checked: 32
    // lower-case hex digits each. `MatchesRegex` must match the whole header value, so an extra or
    // missing field fails too.
    EXPECT_THAT(header_line(reply, "WWW-Authenticate"),
                ::testing::MatchesRegex("Digest realm=\"" + realm +
                                        "\",qop=\"auth\", nonce=\"[0-9a-f]{32}\", "
                                        "opaque=\"[0-9a-f]{32}\",algorithm=\"MD5\", stale=\"FALSE\""));
    reply = exchange(get("/answer/basic"));
    EXPECT_EQ(header_line(reply, "WWW-Authenticate"), "Basic realm=\"Tolvane\"");
    reply = exchange("HEAD /answer/basic HTTP/1.0\r\n\r\n");
    EXPECT_EQ(status_of(reply), 401);
    EXPECT_EQ(body_of(reply), "");
    // 299 comes with no text of its own: the reason is empty, but the blank after the code stays.
    reply = exchange(get("/answer/odd"));
    EXPECT_EQ(reply.compare(0, 15, "HTTP/1.1 299 \r\n"), 0);
    reply = exchange(get("/answer/write"));
    EXPECT_EQ(body_of(reply), std::string(5000, 'w') + "end");  // never cut at 1000
}

// `line` holds the row's `__LINE__`, so that a failure names the row of the table it came from.
struct redirect_row {
    int line;
    std::string target, host, location;
};

TEST_F(chain, redirects_trust_only_a_well_formed_host_and_keep_urls_with_a_scheme) {
    // HOSTURL stands for the server's own address, used when the Host header is malformed or
    // absent. The good "router" row expects no port while the fallback has one, so the two cannot
    // be confused.
    std::vector<redirect_row> rows = {
        {__LINE__, "/page.asp", "router.lan", "http://router.lan/page.asp"},
        {__LINE__, "/page.asp", "10.0.0.1:8080", "http://10.0.0.1:8080/page.asp"},
        {__LINE__, "/page.asp", "[fe80::1]:80", "http://[fe80::1]:80/page.asp"},
        {__LINE__, "page.asp", "router", "http://router/page.asp"},
        {__LINE__, "/page.asp", "evil.com/x", "HOSTURL/page.asp"},
        {__LINE__, "/page.asp", "user@evil.com", "HOSTURL/page.asp"},
        {__LINE__, "/page.asp", "evil.com\\x", "HOSTURL/page.asp"},
        {__LINE__, "/page.asp", "a\"><script>", "HOSTURL/page.asp"},
        {__LINE__, "/page.asp", "a:99999999", "HOSTURL/page.asp"},
        {__LINE__, "/page.asp", "", "HOSTURL/page.asp"},
        {__LINE__, "https://other/x", "router", "https://other/x"},
        {__LINE__, "http://other/x", "router", "http://other/x"},
        {__LINE__, "ftp://other/x", "router", "ftp://other/x"},
    };
    start(false, define_answers);
    for (auto const& row : rows) {
        std::string headers = row.host.empty() ? "" : "Host: " + row.host + "\r\n";
        // The target travels as the query, which `answer` hands to `websRedirect` unchanged. An
        // empty host sends no Host header at all.
        std::string reply = exchange(get("/answer/redirect?" + row.target, headers));
        std::string expected = row.location;
        if (expected.rfind("HOSTURL", 0) == 0)
            expected = "http://router:" + std::to_string(port_) + expected.substr(7);
        EXPECT_EQ(status_of(reply), 302) << "row " << row.line;
        EXPECT_EQ(header_line(reply, "Location"), expected) << "row " << row.line;
        EXPECT_EQ(reply.find("<script>"), std::string::npos) << "row " << row.line;
    }
}

// Echoes the name and query it was given, so the reply shows how the form handler split the URL:
// "/goform/known?a=1" gives "form known a=1".
void noForm(webs_t wp, char* name, char* query, void*) {
    websWrite(wp, "HTTP/1.0 200 OK\r\n\r\nform %s %s\n", name, query);
    websDone(wp, 200);
}

TEST_F(chain, failures_answer_with_their_own_codes_not_200) {
    start(false, [] {
        websUrlHandlerDefine("/goform", nullptr, nullptr, websFormHandler, 0);
        websFormDefine("known", noForm, nullptr);
        websUrlHandlerDelete(websDefaultHandler);  // no static pages: nobody takes "/x"
    });
    struct row {
        int line;
        std::string target;
        int code;
        std::string text;
    } rows[] = {
        {__LINE__, "/x", 404, "No handler for this URL"},
        {__LINE__, "/goform", 404, "Missing form name"},
        {__LINE__, "/goform/unknown", 404, "Form unknown is not defined"},
        {__LINE__, "/goform/known?a=1", 200, "form known a=1"},
        {__LINE__, "/cgi", 404, "Missing CGI name"},
        {__LINE__, "/cgi/unregistered", 500, "failed to spawn CGI task"},
    };
    for (auto const& r : rows) {
        std::string reply = exchange(get(r.target));
        EXPECT_EQ(status_of(reply), r.code) << "row " << r.line << ": " << reply;
        // Four rows share the code 404; only the text shows which part of the server refused the
        // request.
        EXPECT_NE(reply.find(r.text), std::string::npos) << "row " << r.line << ": " << reply;
    }
}

// The working directory belongs to the whole process, so `getcwd` on the test's thread would
// notice if the server thread had changed it to run the CGI and not come back.
TEST_F(chain, cgi_arguments_come_from_a_query_without_equals_and_the_directory_stays) {
    char before[PATH_MAX];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    start();
    std::string reply = exchange(get("/cgi/echo?first+second"));
    std::string body = body_of(reply);
    // The first argument is the program's path, with a doubled slash where root and URL path are
    // joined. The "+" in the query separates the others.
    EXPECT_NE(body.find("arg=" + root_ + "//cgi/echo\narg=first\narg=second\n"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("env:SCRIPT_NAME=/cgi/echo\n"), std::string::npos);
    EXPECT_NE(body.find("env:PATH_TRANSLATED=" + root_ + "//cgi/echo\n"), std::string::npos);
    EXPECT_EQ(body.find("env:REMOTE_HOST="), std::string::npos);
    EXPECT_EQ(body.find("env:HTTP_AUTHORIZATION="), std::string::npos);
    // An "=" makes the query a list of variables, so it must not turn up as an argument.
    reply = exchange(get("/cgi/echo?a=1"));
    EXPECT_EQ(body_of(reply).find("arg=a=1"), std::string::npos);
    char after[PATH_MAX];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);
}

// Scratch files of this test go to a directory of their own.
std::vector<std::string> scratch_files(std::string const& dir) {
    std::vector<std::string> names;
    // `-A` also lists names that start with a dot but leaves out "." and "..", so an empty
    // directory gives an empty list.
    std::string listing = lum::test::command_output("ls -A '" + dir + "'");
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        // On a last line without a newline `end` is npos, and the length `end - start` is then
        // large enough for `substr` to take all that is left.
        names.push_back(listing.substr(start, end - start));
        start = end == std::string::npos ? listing.size() : end + 1;
    }
    return names;
}

TEST_F(chain, cgi_bodies_go_to_an_owner_only_scratch_file_that_goes_away_after) {
    std::string dir = base_ + "/scratch";
    ::mkdir(dir.c_str(), 0700);
    // `start` copies the directory into the server's options, so it has to be set before that
    // call.
    tmp_dir_ = dir;
    start();
    std::string reply = exchange("POST /cgi/echo HTTP/1.0\r\nContent-Length: 11\r\n\r\nhello world");
    EXPECT_NE(body_of(reply).find("body=hello world\n"), std::string::npos) << reply;
    // The client can have its whole answer before the server has tidied up, so the server gets a
    // few more passes first.
    wait_passes();
    EXPECT_TRUE(scratch_files(dir).empty());

    // a client that stops half-way: its file goes with its request
    int fd = connect_to(port_);
    // 100 bytes are announced and 4 sent, so the request stays open waiting for the other 96 and
    // its scratch file can be looked at.
    send_all(fd, "POST /cgi/echo HTTP/1.0\r\nContent-Length: 100\r\n\r\npart");
    std::vector<std::string> files;
    // The predicate also stores the listing, so once it holds, `files` has at least one name and
    // `files[0]` below is valid.
    ASSERT_TRUE(lum::test::eventually([&] { return !(files = scratch_files(dir)).empty(); }));
    struct stat s {};
    ASSERT_EQ(::stat((dir + "/" + files[0]).c_str(), &s), 0);
    // The mask removes the file type bits and leaves the permissions: read and write for the
    // owner, nothing for others.
    EXPECT_EQ(s.st_mode & 0777, 0600u);
    ::close(fd);
    EXPECT_TRUE(lum::test::eventually([&] { return scratch_files(dir).empty(); }));
}

TEST_F(chain, a_scratch_name_taken_by_a_link_is_never_followed) {
    std::string dir = base_ + "/scratch";
    ::mkdir(dir.c_str(), 0700);
    // The search tries 200 names, from the time in seconds down in steps
    // of the prefix's byte sum modulo 191, and fails when all are taken:
    // plant links on every name of the next few seconds.
    std::string prefix = dir + "/cgi";
    // The step depends on the full path, whose random part differs from run to run, so it is
    // worked out here the same way. Bytes are taken as unsigned so that none counts as negative.
    long step = 0;
    for (unsigned char c : prefix)
        step += c;
    step %= 191;
    std::string target = base_ + "/target";
    write_file(target, "untouched");
    // Covers 32 start times, from one second ago to 30 seconds ahead, with 200 names each. With a
    // step of 10, time t takes t, t - 10 and so on down to t - 1990. Names shared by two start
    // times already exist the second time, so the result of `symlink` is ignored.
    long now = static_cast<long>(::time(nullptr));
    for (long t = now - 1; t <= now + 30; ++t)
        for (long k = 0; k < 200; ++k)
            ::symlink(target.c_str(), (prefix + std::to_string(t - k * step)).c_str());
    tmp_dir_ = dir;
    start();
    std::string reply = exchange("POST /cgi/echo HTTP/1.0\r\nContent-Length: 4\r\n\r\nbody");
    // With every name taken the request must fail. Had a link been followed, the body would have
    // ended up in the target file.
    EXPECT_EQ(status_of(reply), 500);
    EXPECT_NE(reply.find("failed to spawn CGI task"), std::string::npos);
    EXPECT_EQ(lum::test::read_file(target), "untouched");
}

TEST_F(chain, a_stream_handler_sees_open_each_piece_close_and_cleanup) {
    start();
    // Sent as 100 and then 500 bytes, with a few server passes between them, so the body reaches
    // the handler in more than one read.
    std::string body(600, 's');
    std::string out = body_of(exchange_in_two(
        "POST /cgi/stream HTTP/1.0\r\nContent-Length: 600\r\n\r\n" + body.substr(0, 100),
        body.substr(100)));
    EXPECT_EQ(out.find("open\n"), 0u) << out;
    EXPECT_NE(out.find("close\n"), std::string::npos);
    // The CGI prints the events up to its own run, whereas `stream_events` below is read after the
    // answer. "cleanup" missing here and last there places it after the CGI.
    EXPECT_EQ(out.find("cleanup"), std::string::npos);  // not before the CGI ran
    EXPECT_NE(out.find("streamed=" + body + "\n"), std::string::npos);
    EXPECT_NE(out.find("file=\n"), std::string::npos);
    auto events = stream_events();
    // Open, at least one write, close and cleanup.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front(), "open");
    EXPECT_EQ(events.back(), "cleanup");
    int opens = 0;
    for (auto const& e : events) {
        // The comparison adds 1 for each "open" and 0 for the rest.
        opens += e == "open";
        if (e.rfind("write ", 0) == 0) {
            // `substr(6)` skips "write " and leaves the size of the piece, which may not exceed
            // the engine's limit.
            EXPECT_LE(std::stoi(e.substr(6)), WEBS_BODY_PIECE);
        }
    }
    EXPECT_EQ(opens, 1);
}

TEST_F(chain, with_streams_disabled_the_body_is_appended_to_the_scratch_file_across_reads) {
    start();
    // Must come after `start`, as `on_server` waits for the server thread to run the work. Once it
    // returns, the switch is set for the request that follows.
    on_server([] { websCGIStreamsDisable(1); });
    std::string body(700, 'f');
    std::string out = body_of(exchange_in_two(
        "POST /cgi/stream HTTP/1.0\r\nContent-Length: 700\r\n\r\n" + body.substr(0, 300),
        body.substr(300)));
    EXPECT_NE(out.find("file=" + body + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("streamed=\n"), std::string::npos);
    EXPECT_TRUE(stream_events().empty());
}

TEST_F(chain, a_body_read_to_end_of_input_sees_no_completing_close) {
    start();
    // No Content-Length is sent, so only the half-close, the `true` here, tells the server where
    // the body ends.
    std::string reply = exchange("POST /cgi/stream HTTP/1.0\r\n\r\nline one\nline two\n", true);
    std::string out = body_of(reply);
    // The first newline after "line two" belongs to the body, the second ends the CGI's own output
    // line.
    EXPECT_NE(out.find("streamed=line one\nline two\n\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("close\n"), std::string::npos);
    auto events = stream_events();
    EXPECT_EQ(events.back(), "cleanup");
}

// Reads by hand instead of through `exchange`, because `read_to_end` returns the same string for
// an orderly close and for a reset, and that difference is the point here.
TEST_F(chain, every_answer_arrives_whole_and_ends_in_an_orderly_close_however_the_client_ends) {
    std::string const style(1046, 's');
    write_file(root_ + "/style.css", style);
    write_file(root_ + "/page.asp", "<% write(\"made\"); %> and text");
    start();
    struct row {
        const char* target;
        int status;
        std::string body;  // empty: only the status is checked
    };
    std::vector<row> const rows = {
        {"/style.css", 200, style},
        {"/page.asp", 200, "made and text"},
        {"/missing.htm", 404, ""},
    };
    for (bool half_close : {false, true}) {
        for (auto const& r : rows) {
            for (int pass = 0; pass < 2; ++pass) {  // the file again from what was kept
                int fd = connect_to(port_);
                send_all(fd, get(r.target));
                if (half_close)
                    ::shutdown(fd, SHUT_WR);
                std::string reply;
                char buf[4096];
                ssize_t n = 0;
                int error = 0;
                for (;;) {
                    pollfd p{fd, POLLIN, 0};
                    if (::poll(&p, 1, lum::test::patience_ms) <= 0)
                        break;
                    n = ::recv(fd, buf, sizeof buf, 0);
                    if (n <= 0) {
                        // Saved at once, since the `close` that follows may overwrite `errno`.
                        error = n < 0 ? errno : 0;
                        break;
                    }
                    reply.append(buf, static_cast<size_t>(n));
                }
                ::close(fd);
                std::string const what = std::string(r.target) + (half_close ? " half-closed" : "");
                // 0 is an orderly end of input and -1 an error such as a reset. If the server goes
                // quiet after sending data, `n` still holds the last positive count and this fails
                // too.
                EXPECT_EQ(n, 0) << what << ": " << std::strerror(error);
                EXPECT_EQ(status_of(reply), r.status) << what;
                if (!r.body.empty()) {
                    EXPECT_EQ(body_of(reply), r.body) << what;
                }
            }
        }
    }
}

TEST_F(chain, the_page_writer_sends_a_large_file_to_a_slow_reader_whole) {
    std::string big;
    // Repeats a to z, so a lost or repeated piece shifts the letters after it and shows in the
    // comparison, unless its length is a multiple of 26.
    for (int i = 0; i < 200000; ++i)
        big += static_cast<char>('a' + i % 26);
    write_file(root_ + "/big.txt", big);
    start();
    int fd = connect_to(port_);
    int small = 4096;
    // Set before the request goes out, so that the client takes in little at a time and the server
    // has to hold back the rest of the file and send it over many passes.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    send_all(fd, get("/big.txt"));
    std::string reply;
    char buf[1024];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0)
            break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        reply.append(buf, static_cast<size_t>(n));
        // Reads bring at most 1024 bytes, so each crossing of a multiple of 16384 leaves a
        // remainder below 1024 and causes a short sleep: from 16000, a full read gives 17024,
        // remainder 640.
        if (reply.size() % 16384 < 1024)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(fd);
    EXPECT_EQ(body_of(reply), big);
}

}  // namespace
}  // namespace lum::web::test
