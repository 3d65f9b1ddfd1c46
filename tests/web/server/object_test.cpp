// The object layer: the rights a request holds, the results of ASP
// calls, the CGI registry and its calls, the server's start and its
// failures, scratch names, the request's own answers, the hooks and the
// "webload" command.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <sstream>
#include <string>

#include "core_fixture.h"
#include "lum/command/shell.h"
#include "lum/os/thread.h"
#include "lum/web/commands.h"
#include "lum/web/entries.h"
#include "lum/web/url.h"
#include "pages.h"
#include "support/checks.h"
#include "support/device.h"
#include "webs/ej.h"

namespace lum::web::test {
namespace {

// A request record of its own, with an engine for results.
class record : public core_record {
protected:
    // Takes what a request writes. The tests on this fixture look at the engine's result or at
    // files and not at this text.
    std::ostringstream out_;
};

TEST_F(record, rights_are_read_from_the_login_s_record_and_fail_closed) {
    using lum::acl::permissions;
    // Bit flags, so several rights can be asked for in one call, and then each of them has to be
    // held.
    constexpr permissions r = lum::acl::perm_read, w = lum::acl::perm_write,
                          x = lum::acl::perm_execute;
    struct row {
        int line;
        const char* perms;  // none: never set
        permissions wanted;
        bool allowed;
    };
    // The text must be exactly three characters, each its own lower case letter or a dash, in the
    // order r, w, x. Otherwise nothing is granted, not even the part that could be read: "rwxx"
    // gives no read right.
    const row table[] = {
        {__LINE__, nullptr, r, false},
        {__LINE__, nullptr, x, false},
        {__LINE__, "r-x", r, true},
        {__LINE__, "r-x", x, true},
        {__LINE__, "r-x", w, false},
        {__LINE__, "r-x", r | x, true},
        {__LINE__, "rw-", r | w, true},
        {__LINE__, "rw-", r | w | x, false},
        {__LINE__, "rwx", r | w | x, true},
        {__LINE__, "---", r, false},
        {__LINE__, "", r, false},
        {__LINE__, "rwxx", r, false},
        {__LINE__, "rw", r, false},
        {__LINE__, "wrx", r, false},
        {__LINE__, "RWX", r, false},
        {__LINE__, "r x", r, false},
    };
    // One request serves the whole table, so the rights have to be read anew at each call and not
    // kept from the first.
    request req(out_, wp_, eid_);
    for (auto const& row : table) {
        // Removed before each row, so that the rows with no value really run without the variable
        // and not with that of the row before.
        websDeleteVar(wp_, "AUTH_PERMS");
        if (row.perms)
            websSetVar(wp_, "AUTH_PERMS", row.perms);
        EXPECT_EQ(req.access_allowed(row.wanted), row.allowed) << "row at line " << row.line;
    }
}

TEST_F(record, escaped_results_can_stand_in_elements_and_quoted_attributes) {
    request req(out_, wp_, eid_);
    struct row {
        int line;
        const char* text;
        bool escape;
        const char* result;
    };
    // Quotes become &#34; and &#39;, so a value cannot end the attribute it stands in. The
    // ampersand is left alone, which keeps an &nbsp; already in the text working and lets "a & b"
    // through unchanged.
    const row table[] = {
        {__LINE__, "<b>", true, "&lt;b&gt;"},
        {__LINE__, "<b>", false, "<b>"},
        {__LINE__, "x\" onfocus=\"alert(1)", true, "x&#34; onfocus=&#34;alert(1)"},
        {__LINE__, "it's", true, "it&#39;s"},
        {__LINE__, "1&nbsp;(2&nbsp;min)", true, "1&nbsp;(2&nbsp;min)"},
        {__LINE__, "a & b", true, "a & b"},
        {__LINE__, "", true, ""},
    };
    for (auto const& row : table) {
        req.set_result(row.text, row.escape);
        EXPECT_STREQ(ejGetResult(eid_), row.result) << "row at line " << row.line;
    }
    // Numbers have overloads of their own. The next values are the largest of 32 and of 64 bits,
    // which would print as -1 if they passed through a signed type of that size.
    req.set_result(-5);
    EXPECT_STREQ(ejGetResult(eid_), "-5");
    req.set_result(4294967295UL);
    EXPECT_STREQ(ejGetResult(eid_), "4294967295");
    req.set_result(18446744073709551615ULL);
    EXPECT_STREQ(ejGetResult(eid_), "18446744073709551615");
    // -1 in place of an engine id marks a request that does not come from an ASP page.
    request cgi(out_, wp_, -1);
    cgi.set_result("ignored", true);  // no ASP call: nothing to set
    // The engine still holds the last number, so the call left the other request's result alone.
    EXPECT_STREQ(ejGetResult(eid_), "18446744073709551615");
}

TEST_F(record, the_input_left_is_dumped_into_a_file_for_the_owner_only) {
    // The process id keeps runs at the same time out of each other's directory.
    std::string dir = "/tmp/object-dump-" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0700);
    // With no mask, the mode found below is the one the code asked for. A mask of 077 would turn
    // even 0666 into 0600 and hide the difference.
    mode_t old = ::umask(0);
    request req(out_, wp_, eid_);
    EXPECT_TRUE(req.dump_input_to_file((dir + "/input").c_str()));
    struct stat s {};
    ASSERT_EQ(::stat((dir + "/input").c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0600u);
    // The directory is missing, so the file cannot be made, and this is reported as false.
    EXPECT_FALSE(req.dump_input_to_file((dir + "/missing/input").c_str()));
    ::umask(old);
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(record, scratch_names_are_new_files_and_a_search_that_finds_none_fails) {
    std::string dir = "/tmp/object-scratch-" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0700);
    // a prefix whose byte sum is a multiple of 191 tries one name 200 times
    std::string prefix = dir + "/n";
    // Adds up the bytes as unsigned values, so a byte above 127 counts as positive.
    auto sum = [](std::string const& t) {
        unsigned s = 0;
        for (unsigned char c : t)
            s += c;
        return s;
    };
    // An 'a' adds 97, which has no factor in common with the prime 191, so the loop ends after at
    // most 190 letters. From a remainder of 94 one is enough: 94 + 97 = 191.
    while (sum(prefix) % 191 != 0)
        prefix += 'a';
    lum::web::entries::set_scratch_prefix(prefix);
    long now = static_cast<long>(::time(nullptr));
    // The name tried is the prefix followed by the time in seconds. 32 names are taken, from one
    // second back to 30 ahead, so the search finds its name in use even if the clock moves on
    // meanwhile.
    for (long t = now - 1; t <= now + 30; ++t)
        write_file(prefix + std::to_string(t), "taken");
    // The search gives up with null and does not hand out a file that belongs to somebody else.
    EXPECT_EQ(websGetCgiCommName(), nullptr);
    std::system(("rm -f '" + prefix + "'*").c_str());
    char* name = websGetCgiCommName();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name).compare(0, prefix.size(), prefix), 0);
    struct stat s {};
    // lstat does not follow links, so a symbolic link under this name would not pass as a regular
    // file.
    ASSERT_EQ(::lstat(name, &s), 0);
    EXPECT_TRUE(S_ISREG(s.st_mode));
    EXPECT_EQ(s.st_mode & 0777, 0600u);
    // The file is already there, empty and for the owner only. The caller gets a name that is
    // reserved and not one that merely was free a moment ago.
    EXPECT_EQ(s.st_size, 0);
    // The name belongs to the caller and goes back through bfree.
    bfree(name);
    // The prefix is a static setting that outlives this test, so it must not go on pointing into
    // the directory removed next.
    lum::web::entries::set_scratch_prefix("/tmp/cgi");
    std::system(("rm -rf '" + dir + "'").c_str());
}

// ---------------------------------------------------------------- CGIs


class cgis : public pages {};

TEST_F(cgis, the_handler_is_the_path_s_last_segment) {
    test_object second;
    second.name = "other";
    // The handlers are registered through this hook, which serve() gives the server, so it has to
    // be set before that call.
    before_ = [&](lum::web::server& s) {
        add_cgi(s, "probe", probe_);
        add_cgi(s, "other", second);
    };
    serve();
    // The query is split at the plus sign into two arguments after the program name, hence argc=3.
    // The four bytes of the body follow as the handler's input.
    std::string reply = exchange("POST /cgi/probe?x+y HTTP/1.0\r\nContent-Length: 4\r\n\r\nbody");
    EXPECT_EQ(status_of(reply), 200);
    EXPECT_EQ(header_line(reply, "Content-type"), "text/plain");
    EXPECT_EQ(header_line(reply, "Pragma"), "no-cache");
    EXPECT_EQ(body_of(reply), "cgi probe argc=3 x y\nbody");
    EXPECT_EQ(body("/cgi/other"), "cgi other argc=1\n");
    reply = fetch("/cgi/unknown");
    EXPECT_EQ(status_of(reply), 500);
    EXPECT_TRUE(has(reply, "failed to spawn CGI task"));
    // Still one call: the requests for "other" and "unknown" did not reach this handler.
    EXPECT_EQ(probe_.calls, 1);

    // the program path's last segment, whatever stands before it
    class named : public lum::web::cgi_base {
    public:
        using cgi_base::cgi_base;
        // Counts the call and returns true for handled, which cgi_launch_proc reports as 1.
        bool dispatch(request&, char const*, int, char const**, int, char const**) override {
            ++calls;
            return true;
        }
        int calls = 0;
    };
    std::unique_ptr<named> upload;
    on_server([&] {
        upload = std::make_unique<named>(*server_object());
        server_object()->insert(*upload, "upload");
        // A request record without a socket, as cgi_launch_proc is called directly here and not
        // through a connection.
        webs_t wp = websAlloc(-1);
        // The execute right is needed even for a direct call, or the launch would be refused
        // before a handler is looked up.
        websSetVar(wp, "AUTH_PERMS", "--x");
        std::ostringstream out;
        request r(out, wp, -1);
        for (std::string path : {"/web//cgi/upload", "/web/cgi/sub/upload", "upload"})
            EXPECT_EQ(server_object()->cgi_launch_proc(r, path.data(), nullptr, nullptr, nullptr,
                                                       nullptr),
                      1) << path;
        // "upload" is in the path but not at its end, so the name looked up is "more" and no
        // handler is found.
        std::string other = "/web//cgi/upload/more";
        EXPECT_EQ(server_object()->cgi_launch_proc(r, other.data(), nullptr, nullptr, nullptr,
                                                   nullptr),
                  -1);
        websFree(wp);
        // The handler goes in the same on_server call that made it, while the server it was
        // registered with still exists.
        upload.reset();
    });
}

TEST_F(cgis, without_the_execute_right_a_cgi_is_refused_before_any_handler) {
    // Clears the fixture's own rights, so the ones given with each fetch decide.
    cgi_rights_ = "";
    before_ = [&](lum::web::server& s) { add_cgi(s, "probe", probe_); };
    serve();
    for (const char* perms : {"", "rw-", "---", "bogus"}) {
        std::string reply = fetch("/cgi/probe", perms);
        EXPECT_EQ(status_of(reply), 403) << perms;
        EXPECT_TRUE(has(reply, "Access Denied\nInsufficient Permissions")) << perms;
    }
    // The 403 alone would not show this: none of the four refused requests got as far as the
    // handler.
    EXPECT_EQ(probe_.calls, 0);
    // Execute is sufficient for a CGI, and neither read nor write is needed.
    EXPECT_EQ(status_of(fetch("/cgi/probe", "--x")), 200);
    EXPECT_EQ(probe_.calls, 1);
}

TEST_F(cgis, of_two_handlers_of_one_name_the_first_answers_and_each_goes_by_itself) {
    test_object first, second;
    first.name = "first";
    second.name = "second";
    // Kept to find the two handlers again in cgis_, which owns them.
    lum::web::cgi<test_object>* a = nullptr;
    lum::web::cgi<test_object>* b = nullptr;
    before_ = [&](lum::web::server& s) {
        a = &add_cgi(s, "twin", first);
        b = &add_cgi(s, "twin", second);
    };
    serve();
    EXPECT_EQ(body("/cgi/twin"), "cgi first argc=1\n");
    // the second goes: the first stays and answers
    on_server([&] {
        // Erasing destroys the handler, which takes itself out of the server's registry. The loop
        // has to stop there, since erase makes the iterator invalid.
        for (auto it = cgis_.begin(); it != cgis_.end(); ++it)
            if (it->get() == b) {
                cgis_.erase(it);
                break;
            }
    });
    // Removal goes by the handler and not by its name, or the first one would have vanished
    // together with its twin.
    EXPECT_EQ(body("/cgi/twin"), "cgi first argc=1\n");
    on_server([&] {
        // Registered again behind the first, so that this time the one in front can be removed
        // while another of the same name remains.
        b = &add_cgi(*server_object(), "twin", second);
        for (auto it = cgis_.begin(); it != cgis_.end(); ++it)
            if (it->get() == a) {
                cgis_.erase(it);
                break;
            }
    });
    EXPECT_EQ(body("/cgi/twin"), "cgi second argc=1\n");
}

TEST_F(cgis, a_cgi_needs_the_server_s_cgi_path) {
    // Never started, so it has no CGI path yet.
    lum::web::server s;
    test_object object;
    lum::web::cgi<test_object> handler(s, object, &test_object::cgi);
    try {
        s.insert(handler, "early");
        FAIL() << "no error";
    } catch (lum::web::error const& e) {
        // The message is in where() and the name of the handler in reason(), so the text shown
        // tells which registration came too early.
        EXPECT_EQ(e.where(), "CGI not enabled. Set a path.");
        EXPECT_EQ(e.reason(), "early");
    }
}

// ---------------------------------------------------------------- start

class starting : public pages {};

TEST_F(starting, a_tmp_path_that_is_a_file_throws_and_starts_no_thread) {
    std::string file = base_ + "/tmpfile";
    write_file(file, "x");
    // Counted before the server exists, so a thread started by its constructor would be noticed as
    // well.
    std::size_t threads = lum::os::thread_count();
    {
        lum::web::server s;
        try {
            s.start(lum::test::free_port(), 0, 120, 65536, root_.c_str(), "/index.html", "/cgi",
                    file.c_str(), nullptr, 10240);
            FAIL() << "no error";
        } catch (lum::web::error const& e) {
            EXPECT_EQ(e.where(), "tmp");
            EXPECT_EQ(e.reason(), "exists and not a directory");
        }
        // Looked at while the failed server is still alive and once more after its destructor, so
        // a thread started by mistake cannot hide by ending with it.
        EXPECT_EQ(lum::os::thread_count(), threads);
    }
    EXPECT_EQ(lum::os::thread_count(), threads);
}

TEST_F(starting, a_missing_tmp_directory_is_made) {
    std::string dir = base_ + "/newtmp";
    lum::web::server s;
    // The directory does not exist at this point. start() makes it and does not treat it as an
    // error, unlike a plain file in its place.
    s.start(lum::test::free_port(), 0, 120, 65536, root_.c_str(), "/index.html", "/cgi",
            dir.c_str(), nullptr, 10240);
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A listening socket of the test's own on the port.
int listen_on(int port) {
    // Returns the listening socket, which the caller closes, or -1 if the port could not be taken.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    // Bound on all addresses, so the server cannot take the port on one of them.
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    // listen runs only if bind succeeded. A socket that could not be opened fails in bind too and
    // so ends in the same -1.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(starting, a_port_that_cannot_be_bound_is_named_and_start_goes_on) {
    // This port and the next one are both taken below, since start() is allowed one further port
    // after the first.
    int port = lum::test::free_port();
    int first = listen_on(port);
    int second = listen_on(port + 1);
    // Without both sockets the server could find a free port, and the test would say nothing.
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    // Lines left by earlier tests must not be found in the search below.
    clear_log();
    page("p.asp", "<% write('served'); %>");
    {
        lum::web::server s;
        // No listener is not an error for the caller: start() returns without throwing and serve()
        // can be called as usual. The log line is the sign of it.
        s.start(port, 1, 120, 65536, root_.c_str(), "/index.html", "/cgi", "/tmp", nullptr, 10240);
        s.serve();
    }
    ::close(first);
    ::close(second);
    std::vector<std::string> lines = log_lines();
    // The message names the whole range that was tried, from the first port to the first plus 1.
    std::string named = "webserver: no HTTP listener: ports " + std::to_string(port) + " to " +
                        std::to_string(port + 1) + " could not be bound";
    EXPECT_NE(std::find(lines.begin(), lines.end(), named), lines.end());
}

TEST_F(starting, the_web_thread_serves_after_the_go_and_ends_with_the_server) {
    page("p.asp", "<% write(varSystem()); %>");
    std::size_t threads = lum::os::thread_count();
    int port = lum::test::free_port();
    {
        lum::web::server s;
        s.start(port, 0, 120, 65536, root_.c_str(), "/index.html", "/cgi", "/tmp", nullptr, 10240);
        // The thread exists as soon as start() returns, but it serves requests only after serve()
        // gives it the go.
        EXPECT_EQ(lum::os::thread_count(), threads + 1);
        s.serve();
        int fd = connect_to(port);
        send_all(fd, "GET /p.asp HTTP/1.0\r\n\r\n");
        // An HTTP/1.0 reply ends when the server closes the connection, which is what lets
        // read_to_end return.
        EXPECT_EQ(body_of(read_to_end(fd)), "posix");
        ::close(fd);
    }
    // The count is polled, because it may drop a moment after the destructor has returned.
    EXPECT_TRUE(lum::test::eventually([&] { return lum::os::thread_count() == threads; }));
}

// ---------------------------------------------------------------- hooks and bindings

class hooks : public pages {};

class failing_url : public lum::web::url_base {
public:
    using url_base::url_base;
    // Stands in for two kinds of bad handler, chosen by path: one that throws and one that answers
    // but reports 0. Any other path gets a plain 0, which means not mine.
    int dispatch(request& r, char const*, char const*, char const*, char const* path,
                 char const*) override {
        std::string p = path;
        if (p == "/u/throw")
            throw 42;
        if (p == "/u/done") {
            r.out << "HTTP/1.0 200 OK\r\n\r\nurl handler";
            // done(200) marks the request as completed, and this has to count for more than the
            // value returned. A later handler would otherwise write a second reply behind this
            // one.
            r.done(200);
            return 0;  // done but says "not mine": the chain must stop anyway
        }
        return 0;
    }
};

TEST_F(hooks, url_handlers_never_let_an_exception_or_a_completed_request_through) {
    std::unique_ptr<failing_url> handler;
    before_ = [&](lum::web::server& s) {
        handler = std::make_unique<failing_url>(s);
        s.insert(*handler, "/u", "", 0);
    };
    serve();
    clear_log();
    // A handler that throws counts as one that did not take the request. The next in the chain
    // finds no such page and answers 404.
    EXPECT_EQ(status_of(fetch("/u/throw")), 404);  // on down the chain
    EXPECT_EQ(body("/u/done"), "url handler");
    std::vector<std::string> lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "web:url: unhandled exception"), lines.end());
    // Stopped first, so no request can reach the handler while it is being destroyed.
    stop();
    handler.reset();
}

TEST_F(hooks, trace_and_error_lines_follow_the_debug_switch) {
    serve();
    std::ostringstream traced;
    // The switch is set on the server's side, between requests, and not from the test's own thread
    // while a request is running.
    on_server([&] { server_object()->set_debug(true, &traced); });
    fetch("/index.html");
    // Switched off before the text is read, so nothing writes to the stream during the read.
    on_server([&] { server_object()->set_debug(false); });
    std::string seen = traced.str();
    EXPECT_TRUE(has(seen, "webserver level 8: webs: accept http request from 127.0.0.1")) << seen;
    std::size_t size = seen.size();
    fetch("/index.html");
    // The same request as before adds nothing, not even an empty line, once the switch is off.
    EXPECT_EQ(traced.str().size(), size);
}

TEST(webload, unpacks_below_the_root_and_keeps_the_working_directory) {
    std::string dir = "/tmp/webload-" + std::to_string(::getpid());
    std::string tar = dir + ".tar";
    // Packs the page under its path relative to the root and then deletes the directory, so the
    // file can come back only by unpacking. "done" is printed only if all the steps before it
    // succeeded.
    ASSERT_EQ(lum::test::command_output("mkdir -p '" + dir + "/pages' && echo hello > '" + dir +
                                        "/pages/x.asp' && tar -C / -cf '" + tar + "' '" +
                                        dir.substr(1) + "/pages' && rm -rf '" + dir +
                                        "' && echo done"),
              "done\n");
    // Noted because unpacking below the root must not leave the process in another directory.
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    std::ostringstream out;
    lum::command::shell sh(0, "/", out);
    lum::web::commands cmd;
    char name[] = "webload";
    // A copy of its own, since the argument list needs text that may be written to.
    std::string file = tar;
    char* none[] = {name, nullptr};
    // Has to come before any call with a file, because the command remembers the name it was
    // given.
    cmd.webload(out, sh, 1, none);
    EXPECT_EQ(out.str(), "error: need to supply the tar file.\n");
    out.str("");
    char* with[] = {name, file.data(), nullptr};
    cmd.webload(out, sh, 2, with);
    EXPECT_EQ(out.str(), "untar: " + tar + "\n");
    // The archive holds "tmp/webload-..." without the leading slash, so the file lands in its old
    // place only if the root is where unpacking starts.
    EXPECT_EQ(lum::test::read_file(dir + "/pages/x.asp"), "hello\n");
    char now[PATH_MAX];
    ASSERT_NE(::getcwd(now, sizeof now), nullptr);
    EXPECT_STREQ(now, cwd);
    out.str("");
    std::string missing = dir + "/missing.tar";
    char* bad[] = {name, missing.data(), nullptr};
    cmd.webload(out, sh, 2, bad);
    // The name is printed before the archive is opened, so the failed attempt shows both lines.
    EXPECT_EQ(out.str(), "untar: " + missing + "\nerror: web pages: untar: cannot open tar file\n");
    out.str("");
    // The name is kept even though the archive could not be opened, so this call fails just like
    // the one before and does not complain about a missing argument.
    cmd.webload(out, sh, 1, none);  // the name given last stays
    EXPECT_EQ(out.str(), "untar: " + missing + "\nerror: web pages: untar: cannot open tar file\n");
    EXPECT_TRUE(cmd.insert(sh, "/debug/web"));
    std::system(("rm -rf '" + dir + "' '" + tar + "'").c_str());
}

}  // namespace
}  // namespace lum::web::test
