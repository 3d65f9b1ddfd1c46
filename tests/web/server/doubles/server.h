// The core served through the object layer (lum::web::server opened
// without its thread, the caller running the loop), with the login step's
// place taken by a recording double, the static pages, a variables page
// and two test CGIs with a stream handler.  The test driver program and
// the tests' fixtures share it.
#pragma once

#include <string>
#include <vector>

namespace lum::web {
class server;
}

namespace lum::web::test {

struct server_options {
    std::string root;                          // the document directory
    int port = 8080;
    int retries = 0;                           // further ports to try
    std::string default_page = "/index.html";
    std::string cgi_prefix = "/cgi";           // empty: no CGIs
    std::string tmp_dir = "/tmp";              // CGI scratch files: tmp_dir + "/cgi" + n
    std::vector<std::string> guarded;          // prefixes the first handler refuses (403)
    std::string cgi_rights = "rwx";            // "AUTH_PERMS" of CGI requests, empty: none
    bool login_double = true;                  // false: the real login step alone decides
    bool https = false;                        // also serve port 443 with these files
    std::string tls_cert, tls_key, tls_ca;     // empty key: in the certificate file; empty CA: none
};

// Opens allocator, sockets, engine and handlers; the port or -1.  As a
// login would, the first handler records rights in "AUTH_PERMS": those a
// request names in its header "X-Test-Perms", else `cgi_rights` for the
// CGIs and none for the rest.
int open_server(server_options const& options);

// One pass of the web thread's loop: events, then timers and CGI clean-up.
void run_pass(int wait_ms);

// A connection the core accepted from one end of a socket pair (fuzz
// entries): the core's socket id, the other end in *peer with buffers of
// `buffer` bytes both ways; -1 when none could be made.
int open_connection(int* peer, int buffer);
// Reads and drops what waits on fd.
void drain(int fd);
// Runs the loop for the connection, draining peer, up to `passes` passes,
// the clock a minute further each pass after the first few so that every
// time-out and retry comes due; false when the connection is still open.
bool run_until_closed(int sid, int peer, int passes);

// The server object open_server made (none when closed).
lum::web::server* server_object();

void close_server();

// "METHOD path" of every request that reached the first handler.
std::vector<std::string> handled();
void clear_handled();

// Events the stream handler on "/cgi/stream" saw: "open", "write N",
// "close", "cleanup"; and the bytes written to it.
std::vector<std::string> stream_events();
std::string stream_bytes();
void clear_stream();

}  // namespace lum::web::test
