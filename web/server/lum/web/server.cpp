/*
 * Runs the web server core and serializes access to it with one lock. start opens the core and
 * creates the web thread, which waits in wait_for_go until serve, then repeats run_pass until
 * running_ is cleared and closes the core itself. Other threads enter through a registration
 * object, which counts itself in waiters_ and signals wakeup_, so that the web thread cuts its
 * socket wait short and lets them in between passes. Callers without a thread use open, run_pass
 * and close instead. Requests for in-process CGIs arrive at cgi_launch_proc, which picks the
 * handler by name.
 */
#include "lum/web/server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cxxabi.h>
#include <iostream>
#include <thread>

#include "lum/acl/users.h"
#include "lum/os/error.h"
#include "lum/web/entries.h"
#include "lum/web/uploader.h"
#include "lum/web/var_asp.h"
#include "webs/ej.h"
#include "webs/ssl.h"
#include "webs/webs.h"

namespace lum::web {
namespace {

constexpr std::size_t OUTPUT_BUFFER_SIZE = 2048;
constexpr int LOOP_WAIT_MS = 2000;
constexpr int HOST_NAME_SIZE = 128;
constexpr mode_t TMP_DIR_MODE = 0755;
constexpr unsigned long GO_POLL_US = 250000;
constexpr unsigned long STOP_POLL_US = 250000;
constexpr char const* DEFAULT_TMP_DIR = "/tmp";
constexpr char const* THREAD_NAME = "webs";

void reportUnbound(int port, int retries) {
    std::cout << "webserver: no HTTP listener: ";
    // Port 80 with 5 retries is reported as "ports 80 to 85".
    if (retries > 0)
        std::cout << "ports " << port << " to " << port + retries;
    else
        std::cout << "port " << port;
    std::cout << " could not be bound" << std::endl;
}

}  // namespace

// The lock for a registration; the web thread lets it in between two
// passes of its loop, and ends its wait for sockets to do so.
class server::registration {
public:
    // The count rises before the signal and the lock. run_pass reads it to choose a wait of zero
    // and, after releasing the lock, yields until it is 0 again; the signal ends a socket wait
    // that has already begun. Without the count the web thread could take the lock again at once
    // and keep a registration waiting.
    explicit registration(server& s) : s_(s) {
        ++s_.waiters_;
        s_.wakeup_.signal();
        s_.lock_.lock();
        --s_.waiters_;
    }
    ~registration() { s_.lock_.unlock(); }
    registration(registration const&) = delete;
    registration& operator=(registration const&) = delete;

private:
    server& s_;
};

server::server() : buffer_(OUTPUT_BUFFER_SIZE), out_(&buffer_) { buffer_.set_server(this); }

server::~server() {
    if (lum::os::thread_running(thread_)) {
        {
            // The registration ends a wait for sockets, and go_.signal ends wait_for_go when serve
            // was never called. This scope must close before thread_erased waits, because the web
            // thread needs the lock to finish its pass and to close the core.
            registration held(*this);
            running_ = false;
            go_.signal();
        }
        lum::os::thread_erased(thread_, STOP_POLL_US, UINT_MAX);
    } else if (opened_) {
        registration held(*this);
        close_core();
    }
}

// The lock is held across both steps, so the new thread gets no further than wait_for_go until
// this returns. When the thread can't be created the core stays open, and the destructor closes
// it.
void server::start(int port, int retries, int priority, int stack, char const* root,
                   char const* default_page, char const* cgi_path, char const* tmp_dir,
                   char const* password, int pool) {
    registration held(*this);
    open_core(port, retries, root, default_page, cgi_path, tmp_dir, password, pool);
    try {
        thread_.insert(THREAD_NAME, *this, &server::daemon_thread, priority, stack, 0);
    } catch (lum::os::error const& e) {
        running_ = false;
        throw error("start thread", e.reason());
    }
}

void server::open(int port, int retries, char const* root, char const* default_page,
                  char const* cgi_path, char const* tmp_dir, char const* password, int pool) {
    registration held(*this);
    open_core(port, retries, root, default_page, cgi_path, tmp_dir, password, pool);
}

void server::open_core(int port, int retries, char const* root, char const* default_page,
                       char const* cgi_path, char const* tmp_dir, char const*, int pool) {
    // The allocator opens first and close_core shuts it last, since core strings such as
    // webCgiPath live in its memory.
    bopen(nullptr, pool, B_USE_MALLOC);
    symSubOpen();
    if (socketOpen() < 0)
        throw error("open sockets failed");
    socketSetWakeFd(wakeup_.fd());
    // gethostname need not terminate a name it cuts short; the extra zero byte past the size it is
    // given does.
    char host[HOST_NAME_SIZE + 1] = {};
    if (gethostname(host, HOST_NAME_SIZE) < 0) {
        socketClose();
        throw error("can't get hostname");
    }
    websSetDefaultDir(root);
    websSetIpaddr("0.0.0.0");
    websSetHost(host);
    websSetDefaultPage(default_page);
    // The core password belongs to the flat-file security handler, which
    // nothing installs.  A failed HTTPS open leaves plain HTTP alone.
    if (https_)
        websSSLOpen();

    std::string tmp = tmp_dir && *tmp_dir ? tmp_dir : DEFAULT_TMP_DIR;
    struct stat s {};
    // stat follows links, so a link to a directory will do. A missing directory is created, but
    // not its missing parents.
    if (::stat(tmp.c_str(), &s) == 0) {
        if (!S_ISDIR(s.st_mode))
            throw error("tmp", "exists and not a directory");
    } else if (::mkdir(tmp.c_str(), TMP_DIR_MODE) < 0) {
        throw error("mkdir of tmp", lum::os::error_text(errno));
    }
    // With the default directory the prefix is "/tmp/cgi".
    entries::set_scratch_prefix(tmp + "/cgi");

    // without a port the server still answers over HTTPS
    if (websOpenServer(nullptr, port, retries) < 0)
        reportUnbound(port, retries);
    websUrlHandlerDefine("", nullptr, nullptr, websDefaultHandler, URL_HANDLER_LAST);
    if (cgi_path && *cgi_path) {
        // webCgiPath belongs to the core and outlives this call, so it gets a copy from the core's
        // allocator, and an earlier path is freed first.
        bfreeSafe(webCgiPath);
        webCgiPath = bstrdup(cgi_path);
        websUrlHandlerDefine(cgi_path, nullptr, this, websCgiHandler, 0);
        cgi_enabled_ = true;
    }
    // If a registration below throws, the destructor sees opened_ and closes the core.
    opened_ = true;
    running_ = true;
    asp_library_ = std::make_unique<var_asp>();
    asp_library_->insert(*this);
    std::string realm;
    lum::acl::get_realm(realm);
    websSetRealm(realm.c_str());
    websSetDigestRealm(realm.c_str());
    // every request passes the login step first
    websUrlHandlerDefine("", nullptr, &security_, auth_handler, URL_HANDLER_FIRST);
    set_challenge_source(&security_);
    security_.insert(*this);
}

// Does nothing on a core that isn't open, so close and the destructor may follow a close already
// done by the web thread. The caller holds the lock. The path is freed before bclose takes the
// allocator away.
void server::close_core() {
    if (!opened_)
        return;
    set_challenge_source(nullptr);
    websSSLClose();
    websCloseServer();
    websDefaultClose();
    bfreeSafe(webCgiPath);
    webCgiPath = nullptr;
    socketClose();
    symSubClose();
    bclose();
    opened_ = false;
    running_ = false;
    cgi_enabled_ = false;
}

void server::close() {
    registration held(*this);
    close_core();
}

void server::serve() {
    registration held(*this);
    serving_ = true;
    go_.signal();
}

// Both flags are tested again after each wait, so an early wakeup does no harm and a missed signal
// costs one poll period. A stop before serve also ends the loop.
void server::wait_for_go() {
    lum::os::mutex_guard held(lock_);
    while (running_ && !serving_)
        go_.wait(GO_POLL_US, &lock_);
}

// A registration or the stop ends the wait for a socket (they signal the
// wakeup the wait watches), so they get the lock at once.
void server::run_pass(int wait_ms) {
    {
        // Held for the whole pass, socket wait included, so handlers never run beside a
        // registration from another thread.
        lum::os::mutex_guard held(lock_);
        // a poll that finds nothing waits for the first socket; one poll a pass
        bool ready = socketHasEvents(-1) != 0;
        // The wait is zero when a registration is already queued, and is skipped once running_ is
        // false. Scheduled events and CGI cleanup below still run in a pass without any socket
        // activity.
        if (!ready && running_)
            ready = socketSelect(-1, waiters_.load() == 0 ? wait_ms : 0) > 0;
        if (ready)
            socketProcess(-1);
        emfSchedProcess();
        websCgiCleanup();
    }
    // Runs after the lock is released. Going straight into the next pass could win the lock again
    // before a waiting thread wakes up.
    while (waiters_.load() > 0)
        std::this_thread::yield();
}

// A normal stop closes the core here, on the web thread. An exception that escapes a pass ends the
// loop for good after one printed line; the core then stays open until close or the destructor.
void server::daemon_thread() {
    try {
        wait_for_go();
        while (running_)
            run_pass(LOOP_WAIT_MS);
        registration held(*this);
        close_core();
    } catch (abi::__forced_unwind&) {
        // Thread cancellation unwinds the stack with this exception. It must be passed on, because
        // the GNU C++ runtime aborts the process when a catch-all swallows it.
        throw;
    } catch (error const& e) {
        std::cout << "webserver: error: " << e.where() << " " << e.reason() << std::endl;
    } catch (lum::os::error const& e) {
        std::cout << "webserver: os error: " << e.where() << ": " << e.reason() << std::endl;
    } catch (char const* text) {
        std::cout << "webserver: fault: " << text << std::endl;
    } catch (std::string const& text) {
        std::cout << "webserver: fault: " << text << std::endl;
    } catch (...) {
        std::cout << "webserver: unhandled exception in daemon" << std::endl;
    }
}

// The core keeps the handler's address as an integer and gives it back to asp_entry, so the
// handler must outlive the registration.
void server::insert(asp_base& handler, std::string const& name) {
    registration held(*this);
    if (websAspDefine(name.c_str(), asp_entry, reinterpret_cast<intptr_t>(&handler)) < 0)
        throw error("insert asp", name);
}

void server::insert(cgi_base& handler, std::string const& name) {
    registration held(*this);
    // cgi_enabled_ is set when the core opens with a CGI path, so CGIs can be inserted only after
    // start or open.
    if (!cgi_enabled_)
        throw error("CGI not enabled. Set a path.", name);
    for (auto it = cgis_.begin(); it != cgis_.end(); ++it) {
        if (*it == &handler) {
            cgis_.erase(it);  // registered again: under the new name only
            break;
        }
    }
    // The name changes only while the handler is outside the set, since the ordering of entries
    // already in it must not change.
    handler.name_ = name;
    cgis_.insert(&handler);
}

// Removes the handler's own entry: another handler of the same name stays
// registered (and the removed one may go away).
void server::erase(cgi_base& handler) {
    registration held(*this);
    // Searches by address: erasing by key would take out every entry the multiset treats as equal.
    for (auto it = cgis_.begin(); it != cgis_.end(); ++it) {
        if (*it == &handler) {
            cgis_.erase(it);
            return;
        }
    }
}

void server::insert(forms_base& handler, std::string const& name) {
    registration held(*this);
    if (websFormDefine(name.c_str(), forms_entry, &handler) < 0)
        throw error("insert form", name);
}

void server::insert(url_base& handler, std::string const& prefix, std::string const& web_dir,
                    int flags) {
    registration held(*this);
    if (websUrlHandlerDefine(prefix.c_str(), web_dir.c_str(), &handler, url_entry, flags) < 0)
        throw error("insert url handler", prefix);
}

void server::erase(url_base& handler) {
    registration held(*this);
    // url_entry is shared by the registered url_base objects, so the address picks the entry to
    // delete.
    websUrlArgHandlerDelete(url_entry, &handler);
}

void server::set_forms_path(std::string const& prefix) {
    registration held(*this);
    websUrlHandlerDefine(prefix.c_str(), nullptr, nullptr, websFormHandler, 0);
}

void server::initialise_ssl_paths(char const* cert, char const* key, int use_ca,
                                  char const* ca_file, char const* ca_dir) {
    registration held(*this);
    websSSLSetCertPaths(cert, key, use_ca, ca_file, ca_dir);
    https_ = true;
}

void server::insert_access_limit(std::string const& url, lum::acl::acl const* acl,
                                 access_types type) {
    security_.attach_acl(url, acl, type);
}

void server::set_realm(char const* realm) {
    registration held(*this);
    websSetRealm(realm);
}

void server::insert_mime(char const* extension, char const* type) {
    registration held(*this);
    websMimeDefine(extension, type);
}

void server::set_debug(bool on, std::ostream* out) {
    registration held(*this);
    entries::set_debug(on, out ? out : &std::cout);
}

void server::write(request& r, char const* text) {
    // A null text counts as length 0 and writes nothing.
    write(r, text, text ? static_cast<unsigned>(std::strlen(text)) : 0);
}

void server::write(request& r, char const* data, unsigned length) {
    // The record is checked at each write, because the connection may have gone while a page was
    // still producing output.
    if (length > 0 && websValid(r.record))
        websWriteQueued(r.record, data, static_cast<int>(length));
}

int server::cgi_launch_proc(request& r, char* cgi_path, char** argv, char** envp,
                            char* body_file, char*) {
    if (!r.access_allowed(lum::acl::perm_execute)) {
        // a streamed body's files are nobody's now
        if (uploader* u = get_uploader(r))
            u->discard();
        websError(r.record, 403, "%s", "Access Denied\nInsufficient Permissions");
        // A refusal counts as handled: the 403 page is already sent, so the answer is 1 and not
        // -1.
        return 1;
    }
    char const* slash = std::strrchr(cgi_path, '/');
    // "/cgi-bin/setup" gives "setup"; a path without a slash is the name itself.
    std::string name = slash ? slash + 1 : cgi_path;
    int argc = 0;
    while (argv && argv[argc])
        ++argc;
    int envc = 0;
    while (envp && envp[envc])
        ++envc;
    registration held(*this);
    // Stays -1 when no name matches. A handler that ran gives 1 or 0 after its dispatch result;
    // one that threw gives -1 again, and no other handler of that name is tried.
    int answer = -1;
    for (cgi_base* handler : cgis_) {
        if (!cgi_eq_name(name)(handler))
            continue;
        try {
            answer = handler->dispatch(r, body_file, argc, const_cast<char const**>(argv), envc,
                                       const_cast<char const**>(envp))
                         ? 1
                         : 0;
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            std::cout << "web:cgi: unhandled exception" << std::endl;
            answer = -1;
        }
        break;
    }
    // Pushes what the handler left in the stream buffer to the request, after a failure too.
    r.out.flush();
    return answer;
}

bool server::cgi_check_proc(int) {
    registration held(*this);
    return cgi_check_;
}

}  // namespace lum::web
