// The web server as the daemon sees it: one object that opens the server
// core, owns the web thread "webs" running the core's loop (so every
// request, ASP function and CGI runs there, one request at a time), and
// lets components register ASP functions and in-process CGIs.
//
// Registrations and requests never run at once: every registration takes
// the server's lock, which the web thread holds for each pass of its
// loop, and after `start` the thread serves nothing until the owner,
// its registrations done, calls `serve`.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>

#include "lum/os/condition.h"
#include "lum/os/mutex.h"
#include "lum/os/thread.h"
#include "lum/os/wakeup.h"
#include "lum/web/asp.h"
#include "lum/web/cgi.h"
#include "lum/web/error.h"
#include "lum/web/forms.h"
#include "lum/web/request.h"
#include "lum/web/security.h"
#include "lum/web/streambuf.h"
#include "lum/web/url.h"

struct websRec;

namespace lum::web {

class var_asp;

class server {
public:
    server();
    // Stops the web thread (waiting for it without limit) or closes a
    // core opened without one.
    ~server();
    server(server const&) = delete;
    server& operator=(server const&) = delete;

    // Opens the core (allocator pool, sockets, the HTTP listener on port
    // or up to `retries` ports above it, the handler chain with the CGIs
    // under cgi_path, the scratch directory tmp_dir) and the page library,
    // and starts the web thread.  Throws lum::web::error; nothing is
    // served before serve().
    void start(int port, int retries, int priority, int stack, char const* root,
               char const* default_page, char const* cgi_path, char const* tmp_dir,
               char const* password, int pool);
    // The owner's go: the web thread begins to serve.
    void serve();

    // Registrations, each under the lock.  The names stay the owner's
    // objects' for as long as the owner keeps them.
    void insert(asp_base& handler, std::string const& name);
    void insert(cgi_base& handler, std::string const& name);
    void erase(cgi_base& handler);
    void insert(forms_base& handler, std::string const& name);
    void insert(url_base& handler, std::string const& prefix, std::string const& web_dir,
                int flags);
    void erase(url_base& handler);
    void set_forms_path(std::string const& prefix);
    void set_realm(char const* realm);
    // HTTPS on port 443 with these files (the key read from the
    // certificate file when none is given); before start.  Without this
    // call the server speaks plain HTTP only.
    void initialise_ssl_paths(char const* cert, char const* key, int use_ca, char const* ca_file,
                              char const* ca_dir);
    // The login step's limits (attached before start; see security).
    void insert_access_limit(std::string const& url, lum::acl::acl const* acl,
                             access_types type);
    lum::web::security& get_security() { return security_; }
    void insert_mime(char const* extension, char const* type);
    // The core's trace and error lines, off by default; standard output
    // when no stream is given.
    void set_debug(bool on, std::ostream* out = nullptr);

    void write(request& r, char const* text);
    void write(request& r, char const* data, unsigned length);

    // The web thread's body.
    void daemon_thread();
    // Runs the registered CGI named by the last segment of cgi_path:
    // 1 (or 0) once it ran, -1 when no handler of that name ran.
    int cgi_launch_proc(request& r, char* cgi_path, char** argv, char** envp, char* body_file,
                        char* output_file);
    bool cgi_check_proc(int handle);

    // For a caller that runs the loop itself (tests, fuzz entries): what
    // start does but the thread, one pass of the thread's loop (it waits
    // up to wait_ms for a socket), and the close at the thread's end.
    void open(int port, int retries, char const* root, char const* default_page,
              char const* cgi_path, char const* tmp_dir, char const* password, int pool);
    void run_pass(int wait_ms);
    void close();

    // Page output of the request being served.
    std::ostream& output() { return out_; }
    streambuf& output_buffer() { return buffer_; }

private:
    class registration;
    void open_core(int port, int retries, char const* root, char const* default_page,
                   char const* cgi_path, char const* tmp_dir, char const* password, int pool);
    void close_core();
    void wait_for_go();

    lum::web::security security_;  // before the core opens, after it closes
    streambuf buffer_;
    std::ostream out_;
    std::atomic<bool> running_{false};
    std::unique_ptr<var_asp> asp_library_;
    std::multiset<cgi_base*, cgi_lt_name> cgis_;  // not owned
    bool cgi_enabled_ = false;
    bool cgi_check_ = false;
    lum::os::mutex lock_{false};
    lum::os::thread<server> thread_;

    bool opened_ = false;                // the core is open
    bool https_ = false;                 // initialise_ssl_paths was called
    bool serving_ = false;               // the owner's go came (under lock_)
    lum::os::event::condition go_;
    std::atomic<int> waiters_{0};        // registrations waiting for lock_
    lum::os::wakeup wakeup_;             // ends the web thread's wait for them
};

// The entry points the core calls for registered objects.
int asp_entry(int eid, websRec* wp, int argc, char** argv, intptr_t object);
void forms_entry(websRec* wp, char* path, char* query, void* object);
int url_entry(websRec* wp, char* prefix, char* dir, void* object, char* url, char* path,
              char* query);

}  // namespace lum::web
