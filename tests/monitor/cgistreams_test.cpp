// The maintenance command "cgistreams" against the web server: "no" sends
// a POST to the core's stream path into its scratch file instead of the
// stream handler, "yes" gives the handler its bodies back, and a user
// without the write right changes nothing.  The web server is the
// daemon's own (its web interface, behind its login), with a CGI of the
// test that shows what the stream handler and the scratch file got.
#include <gtest/gtest.h>

#include <string>

#include "daemon/own_service.h"
#include "lum/web/cgi.h"
#include "lum/web/server.h"
#include "support/device.h"
#include "webs/webs.h"

namespace {

using lum::test::run_as;
using lum::test::with_own_service;

constexpr unsigned guest = 200, admin = 201;

std::string streamed;
int streamArg;

void* streamOpen(webs_t) { return &streamArg; }
int streamWrite(void*, webs_t, char* buf, int len) {
    streamed.append(buf, static_cast<size_t>(len));
    return len;
}
int streamClose(void*, webs_t) { return 0; }
void streamCleanup(void*) {}

// The CGI behind the stream path: what the handler and the file got.
class receiver {
public:
    bool cgi(lum::web::request& r, char const* body_file, int, char const**, int, char const**) {
        r.header("text/plain");
        r.out << "stream=" << streamed << " file=" << lum::test::read_file(body_file ? body_file : "");
        streamed.clear();
        r.done(200);
        return true;
    }
};

TEST(CgiStreams, NoSendsBodiesToTheScratchFileAndYesGivesThemBack) {
    with_own_service([](qv::zel::service& s) {
        // Before the server serves: its block allocator and the handler list
        // belong to the web thread once it runs.
        websCGIStreamDefineHandler("/cgi/stream", streamOpen, streamWrite, streamClose,
                                   streamCleanup);
        lum::test::start_service(s);
        ASSERT_TRUE(lum::test::eventually([&s] { return s.get_web().started(); }));
        lum::web::server& web = s.get_web().get_server();
        receiver object;
        lum::web::cgi<receiver> stream(web, object, &receiver::cgi);
        web.insert(stream, "stream");
        std::string const post =
            "curl -s --max-time 30 -u admin:sim-admin -d body-bytes http://127.0.0.1/cgi/stream";

        EXPECT_EQ(lum::test::command_output(post), "stream=body-bytes file=");
        // guest holds no right on "/config": refused by the shell, or by the
        // command's own check of the write right
        EXPECT_NE(run_as(s, guest, "/config/cgistreams no").find("Permission denied"),
                  std::string::npos);
        EXPECT_EQ(lum::test::command_output(post), "stream=body-bytes file=");
        EXPECT_EQ(run_as(s, admin, "/config/cgistreams no"), "");
        EXPECT_EQ(lum::test::command_output(post), "stream= file=body-bytes");
        EXPECT_EQ(run_as(s, admin, "/config/cgistreams"), "");  // no word: unchanged
        EXPECT_EQ(lum::test::command_output(post), "stream= file=body-bytes");
        EXPECT_EQ(run_as(s, admin, "/config/cgistreams yes"), "");
        EXPECT_EQ(lum::test::command_output(post), "stream=body-bytes file=");
    });
}

}  // namespace
