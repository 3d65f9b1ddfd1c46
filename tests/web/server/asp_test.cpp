// ASP pages served end to end: the page text and its blocks, the error
// block and its escaping, the error statuses of pages that cannot run,
// the bounds (each ends the page with the error block, and the web
// thread serves the next request), and ASP functions that fail, throw or
// complete the request themselves.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "pages.h"
#include "support/checks.h"

namespace lum::web::test {
namespace {

using asp_pages = pages;

struct row {
    int line;
    const char* page;
    const char* expected;  // the whole body
};

TEST_F(asp_pages, pages_send_their_text_and_the_output_of_their_blocks) {
    const row table[] = {
        {__LINE__, "no script here\n", "no script here\n"},
        {__LINE__, "a<% write('b'); %>c", "abc"},
        {__LINE__, "<%write(1, 2, 3);%>", "1 2 3"},
        {__LINE__, "<% %>|<%\n\n%>|", "||"},
        {__LINE__, "<%language=javascript write('j'); %>", "j"},
        {__LINE__, "<% LANGUAGE = JavaScript write('j'); %>", "j"},
        {__LINE__, "<% x = 'a' + \\\r\n\\\n 'b'; write(x); %>", "ab"},  // joined lines
        {__LINE__, "<% x = 5; %>-<% write(x); %>", "-5"},  // one engine for the page
        {__LINE__, "<% write(echo('<b>')); %>", "&lt;b&gt;"},
        {__LINE__, "<% write(raw('<b>')); %>", "<b>"},
        {__LINE__, "<% stream('a', 'b'); write('c'); %>", "[a][b]c"},
        {__LINE__, "<% write('x') %>",  // runs, then fails: one pass
         "x<h2><b>ASP Error: Syntax error\n At line 1, line =&gt; \n\nwrite('x') \n</b></h2>\n"
         "<pre>write('x') </pre></body></html>\n"},
        {__LINE__, "before<% refuse(); %>after",
         "before<h2><b>ASP Error: </b></h2>\n<pre>refuse(); </pre></body></html>\n"},
    };
    serve();
    // Every row is written under the same name, so the server has to read the page anew for each
    // request; a copy kept from the row before would fail the next one.
    for (auto const& r : table) {
        page("p.asp", r.page);
        EXPECT_EQ(body("/p.asp"), r.expected) << "row at line " << r.line;
    }
}

TEST_F(asp_pages, the_error_block_escapes_the_message_and_the_script) {
    serve();
    page("e.asp", "<% x = '<i>' * 2; %>");
    std::string out = body("/e.asp");
    EXPECT_TRUE(has(out, "<h2><b>ASP Error: Bad operator\n At line 1, line =&gt; \n\n"
                         "x = '&lt;i&gt;' * 2\n</b></h2>")) << out;
    // The tag must not come out unescaped anywhere, neither in the message nor in the script shown
    // below it.
    EXPECT_FALSE(has(out, "<i>")) << out;
    EXPECT_TRUE(has(out, "<pre>x = '&lt;i&gt;' * 2; </pre>")) << out;
}

TEST_F(asp_pages, an_unterminated_block_is_answered_500_with_nothing_of_the_page) {
    serve();
    page("u.asp", "shown?<% write('x'); %>then <% write('never'); ");
    // The first block is complete, yet neither its output nor the text before it may appear. The
    // missing end must be found before anything is sent, because the 500 status can no longer be
    // chosen after that.
    std::string reply = fetch("/u.asp");
    EXPECT_EQ(status_of(reply), 500);
    EXPECT_TRUE(has(reply, "Unterminated script in " + root_ + "/u.asp")) << reply;
    EXPECT_FALSE(has(reply, "shown?")) << reply;
    EXPECT_EQ(status_of(fetch("/index.html")), 200);
}

TEST_F(asp_pages, a_function_that_throws_answers_zero_and_the_page_goes_on) {
    serve();
    // Clears earlier lines, so that those found below come from this page.
    clear_log();
    page("p.asp", "<% throws('any'); write('on'); throws('os'); write('and on'); %>end");
    // What the function wrote before it threw stays in the page, and the statements after it still
    // run. The two kinds of exception differ only in the log: one leaves a general line, the other
    // its own message.
    EXPECT_EQ(body("/p.asp"), "before-throw onbefore-throw and onend");
    std::vector<std::string> lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "web:asp: unhandled exception"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "web:asp: os: probe: thrown on purpose"),
              lines.end());
}

TEST_F(asp_pages, a_function_that_completes_the_request_ends_the_page) {
    serve();
    page("p.asp", "head<% finish(); write('late'); %>tail");
    // "head" was written before finish() and stays; "late" and "tail" come after the request is
    // complete and are dropped.
    std::string reply = fetch("/p.asp");
    EXPECT_EQ(body_of(reply), "headfinished by the function");
    EXPECT_EQ(status_of(fetch("/index.html")), 200);
}

TEST_F(asp_pages, bounds_end_the_page_with_the_error_block_and_the_next_request_is_served) {
    serve();
    // Far beyond the bound of 48, so the nesting has to be stopped on the way down and not after
    // the whole expression has been parsed.
    std::string deep = std::string(10000, '(') + "1" + std::string(10000, ')');
    struct bound {
        const char* name;
        std::string text;
        const char* message;
        // self.asp writes its "a" in the first run and in each of the eight includes allowed,
        // which makes nine before the ninth include is refused.
        size_t before;  // the page's "a" before the block, once per page run
    };
    // The endless loop writes empty strings, so the body stays a single "a" however many passes
    // are made.
    const bound table[] = {
        {"loop.asp", "a<% for (;;) write(''); %>b",
         "Script stopped: more than 20000 statements and loop passes", 1},
        {"deep.asp", "a<% x = " + deep + "; %>b", "Script stopped: nested more than 48 deep", 1},
        {"self.asp", "a<% varInclude('self.asp'); %>b",
         "Script stopped: pages included more than 8 deep", 9},
    };
    for (auto const& b : table) {
        page(b.name, b.text);
        std::string out = body(std::string("/") + b.name);
        size_t block = out.find("<h2>");
        EXPECT_EQ(out.substr(0, block), std::string(b.before, 'a')) << b.name;
        EXPECT_TRUE(has(out, std::string("<h2><b>ASP Error: ") + b.message))
            << b.name << ": " << out.substr(0, 300);
        // The first and the last block are at the same place, so pages that were including one
        // another do not each add their own.
        EXPECT_EQ(block, out.rfind("<h2>")) << b.name << ": one error block";
        // 15 is the length of the closing text with its newline. Ending there also shows that the
        // "b" after the block was not sent.
        EXPECT_EQ(out.substr(out.size() - 15), "</body></html>\n") << b.name;
        EXPECT_EQ(body("/index.html"), "<html>index</html>\n") << b.name;
    }
}

TEST_F(asp_pages, a_request_arriving_before_the_owner_s_go_sees_its_late_registrations) {
    page("late.asp", "<% write(late('ok')); %>");
    class lateObject {
    public:
        bool late(request& r, int, char const** argv) {
            r.set_result(argv[0], true);
            return true;
        }
    } object;
    lum::web::server s;
    int port = lum::test::free_port();
    s.start(port, 0, 120, 65536, root_.c_str(), "/index.html", "/cgi", "/tmp", nullptr, 10240);
    int fd = connect_to(port);
    // The order is the point: the request is sent first, the function is registered next, and
    // serve() comes last. A request handled before serve() would not find "late".
    send_all(fd, "GET /late.asp HTTP/1.0\r\n\r\n");
    // the request waits in the listener while the owner goes on
    lum::web::asp<lateObject> binding(s, object, &lateObject::late);
    s.insert(binding, "late");
    s.serve();
    EXPECT_EQ(body_of(read_to_end(fd)), "ok");
    ::close(fd);
}

// The web thread's loop on a thread with the stack the device gives
// "webs" (65536 bytes asked for, plus 2048).
class device_stack {
public:
    // The loop starts inside the constructor, which works because running_ already has its initial
    // value before the body runs.
    explicit device_stack(std::size_t size) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, size);
        started_ = pthread_create(&thread_, &attr, &device_stack::loop, this) == 0;
        pthread_attr_destroy(&attr);
    }
    // The flag is cleared before the join, or the join would wait for ever. The join is needed
    // because the loop reads running_ in this object.
    ~device_stack() {
        running_ = false;
        if (started_)
            pthread_join(thread_, nullptr);
    }
    bool started() const { return started_; }

private:
    static void* loop(void* self) {
        while (static_cast<device_stack*>(self)->running_)
            run_pass(20);
        return nullptr;
    }
    pthread_t thread_{};
    bool started_ = false;
    std::atomic<bool> running_{true};
};

// GCC announces its sanitizers with macros and Clang through __has_feature. That call sits in an
// #if of its own, since a compiler without it could not parse it on the same line as the defined
// test.
bool instrumented() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#endif
#endif
    return false;
}

TEST_F(asp_pages, the_deepest_pages_fit_the_web_thread_s_stack_on_the_device) {
    if (instrumented())
        GTEST_SKIP() << "sanitizer frames are larger than the device's";
    // eight includes deep, each inside nested calls, the last nesting
    // calls until the bound
    std::string calls, closing;
    // Four nested calls surround every include, so each page adds its own call depth to the stack
    // of the pages that include it.
    for (int i = 0; i < 4; ++i) {
        calls += "write(";
        closing += ")";
    }
    // d0 includes d1 and so on up to d7, which includes d8: eight deep, the most allowed, so the
    // include bound does not end the chain early.
    for (int i = 0; i < 8; ++i)
        page("d" + std::to_string(i) + ".asp",
             "<% " + calls + "varInclude('d" + std::to_string(i + 1) + ".asp')" + closing + "; %>");
    std::string deep, deepClosing;
    // 200 is well over 48, so the nesting bound is reached in d8 while all the pages above it are
    // still on the stack.
    for (int i = 0; i < 200; ++i) {
        deep += "write(";
        deepClosing += ")";
    }
    page("d8.asp", "<% " + deep + "1" + deepClosing + "; %>");
    // The same bound reached through parentheses in one expression instead of nested calls.
    page("parens.asp", "<% x = " + std::string(200, '(') + "1" + std::string(200, ')') + "; %>");
    server_options options;
    options.root = root_;
    options.port = lum::test::free_port();
    ASSERT_EQ(open_server(options), options.port);
    port_ = options.port;
    {
        // The loop runs on this small stack while the requests are made from the test's own
        // thread. An overflow would crash the test; a page that fits ends with the bound's
        // message.
        device_stack thread(65536 + 2048);
        ASSERT_TRUE(thread.started());
        std::string out = body("/d0.asp");
        EXPECT_TRUE(has(out, "Script stopped: nested more than 48 deep")) << out.substr(0, 200);
        out = body("/parens.asp");
        EXPECT_TRUE(has(out, "Script stopped: nested more than 48 deep")) << out.substr(0, 200);
    }
    // The block above has ended and its thread is joined, so no pass is running when the server
    // closes.
    close_server();
}

}  // namespace
}  // namespace lum::web::test
