// Registrations racing requests: while the web thread "webs" serves pages
// that call ASP functions and CGIs, another thread keeps registering ASP
// functions and registering and dropping CGIs.  Besides the ordinary run,
// this program is built with ThreadSanitizer (links.cmake), which fails
// it on any data race between the two.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "lum/web/asp.h"
#include "lum/web/cgi.h"
#include "lum/web/server.h"
#include "lum/web/url.h"
#include "support/ports.h"

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() { return "halt_on_error=1:report_signal_unsafe=0"; }
#endif

namespace lum::web::test {
namespace {

class owner {
public:
    bool value(request& r, int, char const** argv) {
        r.set_result(argv[0], true);
        return true;
    }
    bool cgi(request& r, char const*, int, char const**, int, char const**) {
        r.header("text/plain");
        r.out << "cgi";
        r.done(200);
        return true;
    }
};

// In the login step's place: the rights a request names.
class rights : public lum::web::url_base {
public:
    using url_base::url_base;
    int dispatch(request& r, char const*, char const*, char const*, char const*,
                 char const*) override {
        r.set_var("AUTH_PERMS", r.get_var("HTTP_X_TEST_PERMS", ""));
        return 0;
    }
};

std::string get(int port, std::string const& path) {
    int fd = connect_to(port);
    send_all(fd, "GET " + path + " HTTP/1.0\r\nX-Test-Perms: r-x\r\n\r\n");
    std::string reply = read_to_end(fd);
    ::close(fd);
    return body_of(reply);
}

TEST(registration, races_no_request_while_the_web_thread_serves) {
    char dir[] = "/tmp/registration-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    std::string root = dir;
    write_file(root + "/p.asp", "<% write(value('page')); %>");
    owner object;
    constexpr int NAMES = 400;
    constexpr int CLIENTS = 3;
    constexpr int REQUESTS = 60;
    {
        lum::web::server s;
        int port = lum::test::free_port();
        s.start(port, 0, 120, 65536, root.c_str(), "/p.asp", "/cgi", root.c_str(), nullptr,
                10240);
        rights login(s);
        s.insert(login, "", "", URL_HANDLER_FIRST);
        lum::web::asp<owner> value(s, object, &owner::value);
        s.insert(value, "value");
        auto stay = std::make_unique<lum::web::cgi<owner>>(s, object, &owner::cgi);
        s.insert(*stay, "stay");
        s.serve();

        std::atomic<int> wrong{0};
        std::mutex first_lock;
        std::string first_wrong;   // what the first wrong answer was
        auto expect = [&](std::string const& path, std::string const& want) {
            std::string const got = get(port, path);
            if (got == want)
                return;
            ++wrong;
            std::lock_guard<std::mutex> g(first_lock);
            if (first_wrong.empty())
                first_wrong = path + ": " + got;
        };
        std::vector<std::thread> clients;
        for (int c = 0; c < CLIENTS; ++c)
            clients.emplace_back([&] {
                for (int i = 0; i < REQUESTS; ++i) {
                    expect("/p.asp", "page");
                    expect("/cgi/stay", "cgi");
                }
            });
        std::vector<std::unique_ptr<lum::web::asp<owner>>> names;
        for (int i = 0; i < NAMES; ++i) {
            names.push_back(std::make_unique<lum::web::asp<owner>>(s, object, &owner::value));
            s.insert(*names.back(), "name" + std::to_string(i));
            lum::web::cgi<owner> passing(s, object, &owner::cgi);
            s.insert(passing, "passing");  // and gone again at once
        }
        for (auto& t : clients)
            t.join();
        EXPECT_EQ(wrong.load(), 0) << "the first: " << first_wrong;
        // every name registered meanwhile is there
        write_file(root + "/last.asp", "<% write(name" + std::to_string(NAMES - 1) + "('last')); %>");
        EXPECT_EQ(get(port, "/last.asp"), "last");
    }
    std::system(("rm -rf '" + root + "'").c_str());
}

}  // namespace
}  // namespace lum::web::test
