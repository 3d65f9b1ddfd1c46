// What the server core calls back: the entries of registered ASP
// functions, forms, URL handlers and CGIs, the CGI scratch names, and the
// trace, error and log lines.  No exception leaves an entry.
#include <cerrno>
#include <ctime>
#include <cxxabi.h>
#include <iostream>
#include <string>

#include "lum/buffers/buffers.h"
#include "lum/os/error.h"
#include "lum/tcpip/error.h"
#include "lum/web/entries.h"
#include "lum/web/server.h"
#include "webs/ej.h"
#include "webs/webs.h"

namespace lum::web {
namespace {

constexpr int SCRATCH_TRIES = 200;
constexpr int SCRATCH_STEP_MODULUS = 191;

std::string scratchPrefix = "/tmp/cgi";
bool debugOn = false;
std::ostream* debugStream = &std::cout;

// Points the server's page output at the request for the call, and back
// at the one before (an included page's calls nest in the outer call).
class serving {
public:
    serving(server& s, request& r) : s_(s), previous_(s.output_buffer().set_request(&r)) {}
    ~serving() {
        s_.output().flush();
        s_.output_buffer().set_request(previous_);
    }
    serving(serving const&) = delete;
    serving& operator=(serving const&) = delete;

private:
    server& s_;
    request* previous_;
};

}  // namespace

namespace entries {

void set_scratch_prefix(std::string const& prefix) { scratchPrefix = prefix; }

void set_debug(bool on, std::ostream* out) {
    debugOn = on;
    debugStream = out ? out : &std::cout;
}

}  // namespace entries

int asp_entry(int eid, websRec* wp, int argc, char** argv, intptr_t object) {
    auto* handler = reinterpret_cast<asp_base*>(object);
    server& s = handler->owner();
    request r(s.output(), wp, eid);
    int answer = 0;
    {
        serving current(s, r);
        try {
            answer = handler->dispatch(r, argc, const_cast<char const**>(argv)) ? 0 : -1;
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (lum::tcpip::error const& e) {
            std::cout << "web:asp: tcpip: " << e << std::endl;
        } catch (lum::os::error const& e) {
            std::cout << "web:asp: os: " << e << std::endl;
        } catch (lum::buffers::error const& e) {
            std::cout << "web:asp: buffers: " << e << std::endl;
        } catch (...) {
            std::cout << "web:asp: unhandled exception" << std::endl;
        }
    }
    // a function that completed the request ends the page
    return websValid(wp) ? answer : -1;
}

void forms_entry(websRec* wp, char* path, char* query, void* object) {
    auto* handler = static_cast<forms_base*>(object);
    server& s = handler->owner();
    request r(s.output(), wp, -1);
    serving current(s, r);
    try {
        handler->dispatch(r, path, query);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        std::cout << "web:forms: unhandled exception" << std::endl;
    }
}

int url_entry(websRec* wp, char* prefix, char* dir, void* object, char* url, char* path,
              char* query) {
    auto* handler = static_cast<url_base*>(object);
    server& s = handler->owner();
    request r(s.output(), wp, -1);
    int answer = 0;
    {
        serving current(s, r);
        try {
            answer = handler->dispatch(r, prefix, dir, url, path, query);
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            std::cout << "web:url: unhandled exception" << std::endl;
            answer = 0;
        }
    }
    // a completed request must not go on down the chain
    return websValid(wp) ? answer : 1;
}

}  // namespace lum::web

using lum::web::request;
using lum::web::server;

int websLaunchCgiProc(void* owner, webs_t wp, char* program, char** args, char** env,
                      char* inputFile, char* outputFile) {
    auto* s = static_cast<server*>(owner);
    if (!s)
        return -1;
    request r(s->output(), wp, -1);
    lum::web::serving current(*s, r);
    try {
        return s->cgi_launch_proc(r, program, args, env, inputFile, outputFile);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        std::cout << "web:cgi: unhandled exception" << std::endl;
        return -1;
    }
}

int websCheckCgiProc(void* owner, int handle) {
    auto* s = static_cast<server*>(owner);
    return s && s->cgi_check_proc(handle) ? 1 : 0;
}

// The prefix and a number: the time in seconds, then stepping down by the
// prefix's byte sum modulo 191.  Only a name that did not exist is
// answered, its file made at once for the owner only.
char* websGetCgiCommName() {
    std::string const& prefix = lum::web::scratchPrefix;
    unsigned sum = 0;
    for (unsigned char c : prefix)
        sum += c;
    long step = static_cast<long>(sum % lum::web::SCRATCH_STEP_MODULUS);
    long n = static_cast<long>(time(nullptr));
    for (int tries = 0; tries < lum::web::SCRATCH_TRIES; ++tries, n -= step) {
        // never cut: a shortened name would be another file
        char* name = bstrdup((prefix + std::to_string(n)).c_str());
        if (!name)
            return nullptr;
        if (websCreateBodyFile(name) == 0)
            return name;
        int reason = errno;
        bfree(name);
        if (reason != EEXIST)
            return nullptr;
    }
    return nullptr;
}

bool defaultTraceShown() { return lum::web::debugOn; }

void defaultTraceHandler(int level, char* text) {
    if (lum::web::debugOn && text)
        *lum::web::debugStream << "webserver level " << level << ": " << text << std::endl;
}

void defaultErrorHandler(int etype, char* text) {
    if (lum::web::debugOn && text)
        *lum::web::debugStream << "webserver error " << etype << ": " << text << std::endl;
}

void zel_log(const char* text) { std::cout << (text ? text : "") << std::endl; }
