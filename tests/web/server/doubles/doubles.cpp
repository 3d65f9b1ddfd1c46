#include "doubles.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <mutex>
#include <unistd.h>

namespace lum::web::test {
namespace {

std::mutex lock;
std::map<std::string, cgi_routine> cgis;
std::vector<std::string> lines;
std::string scratch = "/tmp/cgi";
bool echo = false;
bool capture = true;
std::atomic<int> aspCalls{0};
std::atomic<long long> fakeNow{0};
std::atomic<int> fakeStep{5};
std::atomic<bool> fakeRuns{false};

void remember(std::string line) {
    {
        std::lock_guard<std::mutex> g(lock);
        if (!echo && !capture)
            return;
    }
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    std::lock_guard<std::mutex> g(lock);
    if (echo)
        std::cerr << line << std::endl;
    if (capture)
        lines.push_back(std::move(line));
}

long long fakeClockNow() { return fakeNow.load(); }
int fakeClockWait(int ms) {
    if (fakeRuns) {
        fakeNow += ms;
        return 0;
    }
    return ms < fakeStep.load() ? ms : fakeStep.load();
}

}  // namespace

void define_cgi(const char* name, cgi_routine routine) {
    std::lock_guard<std::mutex> g(lock);
    cgis[name] = routine;
}

void clear_cgis() {
    std::lock_guard<std::mutex> g(lock);
    cgis.clear();
}

void set_scratch_prefix(const char* prefix) {
    std::lock_guard<std::mutex> g(lock);
    scratch = prefix;
}

std::vector<std::string> log_lines() {
    std::lock_guard<std::mutex> g(lock);
    return lines;
}

void clear_log() {
    std::lock_guard<std::mutex> g(lock);
    lines.clear();
}

void set_capture(bool on) {
    std::lock_guard<std::mutex> g(lock);
    capture = on;
}

void set_echo(bool on) {
    std::lock_guard<std::mutex> g(lock);
    echo = on;
}

int asp_requests() { return aspCalls.load(); }

void use_fake_clock(long long start_ms, int step_ms) {
    fakeNow = start_ms;
    fakeStep = step_ms;
    fakeRuns = false;
    emfSetClock(fakeClockNow, fakeClockWait);
}

void use_running_clock(long long start_ms) {
    use_fake_clock(start_ms);
    fakeRuns = true;
}

void advance_clock(long long ms) { fakeNow += ms; }

long long fake_now() { return fakeNow.load(); }

void use_system_clock() {
    fakeRuns = false;
    emfSetClock(nullptr, nullptr);
}

}  // namespace lum::web::test

using namespace lum::web::test;

int websLaunchCgiProc(void*, webs_t wp, char* program, char** args, char** env, char* inputFile,
                      char*) {
    const char* slash = std::strrchr(program, '/');
    std::string name = slash ? slash + 1 : program;
    cgi_routine routine = nullptr;
    {
        std::lock_guard<std::mutex> g(lock);
        auto found = cgis.find(name);
        if (found != cgis.end())
            routine = found->second;
    }
    if (!routine || !routine(wp, inputFile, args, env))
        return -1;
    return 0;
}

int websCheckCgiProc(void*, int) { return 0; }

// A name not in use, taken from a counter.
char* websGetCgiCommName() {
    static unsigned long counter = static_cast<unsigned long>(time(nullptr));
    std::string prefix;
    {
        std::lock_guard<std::mutex> g(lock);
        prefix = scratch;
    }
    char* name = nullptr;
    for (int tries = 0; tries < 200; ++tries) {
        bfreeSafe(name);
        name = nullptr;
        fmtAlloc(&name, 256, "%s%lu", prefix.c_str(), counter++);
        struct stat s {};
        if (name && lstat(name, &s) < 0)
            break;
    }
    return name;
}

void defaultErrorHandler(int etype, char* text) {
    if (text)
        remember("webserver error " + std::to_string(etype) + ": " + text);
}

void defaultTraceHandler(int level, char* text) {
    if (text)
        remember("webserver level " + std::to_string(level) + ": " + text);
}

void zel_log(const char* text) { remember(text ? text : ""); }

int websAspOpen() { return 0; }
void websAspClose() {}

int websAspRequest(webs_t wp, char* localPath) {
    ++aspCalls;
    wp->flags |= WEBS_FLAG_HEADER_SENT;
    int fd = open(localPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buf[1024];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        if (websWriteBlock(wp, buf, static_cast<int>(n)) < 0)
            break;
    close(fd);
    return 0;
}

char* websCalcNonce(webs_t) { return bstrdup("0123456789abcdef0123456789abcdef"); }
char* websCalcOpaque(webs_t) { return bstrdup("5ccc069c403ebaf9f0171e9517f40e41"); }

// No HTTPS in these tests: a secure request never reaches these.
int websSSLRead(webs_t, char*, int) { return -1; }
int websSSLGets(webs_t, char** line) {
    *line = nullptr;
    return -1;
}
int websSSLWrite(webs_t, char*, int) { return -1; }
int websSSLFlush(webs_t) { return -1; }
int websSSLEof(websSSL_t*) { return -1; }
void websSSLFree(websSSL_t*) {}
