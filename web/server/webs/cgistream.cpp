// CGI body streams: a CGI's POST body goes, piece by piece while it
// arrives, to the stream handler registered for its exact path or to the
// request's scratch file.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

#include "webs/webs.h"

namespace {

// Routes body pieces through a per-request session in wp->streamState. websCGIStreamOpen creates
// it on first use and fixes its target then: the first listed handler whose path equals the
// request's, else the scratch file. Write and close follow that choice, and cleanup frees the
// session. A session points into the handler list, so websCGIStreamsClose must come only after the
// sessions were cleaned up. The spawn paths are a separate list, consulted by
// websCGISpawnCheckRequest.
struct streamHandler {
    char* path;  // compared exactly
    websCGIStreamOpenProc open;
    websCGIStreamWriteProc write;
    websCGIStreamCloseProc close;
    websCGIStreamCleanupProc cleanup;
    streamHandler* next;
};
B_CHECK_ALIGNMENT(streamHandler);

struct spawnPath {
    char* path;
    spawnPath* next;
};
B_CHECK_ALIGNMENT(spawnPath);

streamHandler* streamHandlers;  // most recent first
spawnPath* spawnPaths;
// Set by the shell's "cgistreams" from its own thread.
std::atomic<int> streamsDisabled{0};

enum { STREAM_HANDLER = 0, STREAM_FILE = 1 };

}  // namespace

struct websCgiStream_t {
    int kind;
    void* arg;              // the handler's argument
    int fd;                 // the scratch file, -1 while closed
    streamHandler* entry;   // none for the file
};
B_CHECK_ALIGNMENT(websCgiStream_t);

// Copies the path and puts the entry in front, so that a later registration for the same path wins
// over an earlier one.
int websCGIStreamDefineHandler(const char* path, websCGIStreamOpenProc open,
                               websCGIStreamWriteProc write, websCGIStreamCloseProc close,
                               websCGIStreamCleanupProc cleanup) {
    auto* h = static_cast<streamHandler*>(balloc(sizeof(streamHandler)));
    if (!h)
        return -1;
    h->path = bstrdup(path);
    if (!h->path) {
        bfree(h);
        return -1;
    }
    h->open = open;
    h->write = write;
    h->close = close;
    h->cleanup = cleanup;
    h->next = streamHandlers;
    streamHandlers = h;
    return 0;
}

int websCGISpawnDefinePath(const char* path) {
    auto* s = static_cast<spawnPath*>(balloc(sizeof(spawnPath)));
    if (!s)
        return -1;
    s->path = bstrdup(path);
    if (!s->path) {
        bfree(s);
        return -1;
    }
    s->next = spawnPaths;
    spawnPaths = s;
    return 0;
}

int websCGISpawnCheckRequest(webs_t wp) {
    for (spawnPath* s = spawnPaths; s; s = s->next)
        if (wp->path && std::strcmp(s->path, wp->path) == 0)
            return 1;
    return 0;
}

void websCGIStreamsDisable(int on) { streamsDisabled = on; }

// Answers 1 for a handler, the descriptor for a file and -1 on failure. It may be called
// repeatedly: a handler's open runs just on the first call, while a closed file is reopened for
// appending, so further pieces follow the earlier ones.
int websCGIStreamOpen(webs_t wp) {
    websCgiStream_t* ss = wp->streamState;
    if (!ss) {
        ss = static_cast<websCgiStream_t*>(balloc(sizeof(websCgiStream_t)));
        if (!ss)
            return -1;
        ss->kind = STREAM_FILE;
        ss->arg = nullptr;
        ss->fd = -1;
        ss->entry = nullptr;
        // Read only when the session is created; switching streams off leaves running sessions on
        // their handler.
        if (!streamsDisabled) {
            for (streamHandler* h = streamHandlers; h; h = h->next) {
                if (wp->path && std::strcmp(h->path, wp->path) == 0) {
                    ss->kind = STREAM_HANDLER;
                    ss->entry = h;
                    break;
                }
            }
        }
        // The session is attached before the handler's open runs; until that returns,
        // websCGIStreamGetArg answers null.
        wp->streamState = ss;
        if (ss->kind == STREAM_HANDLER)
            ss->arg = ss->entry->open ? ss->entry->open(wp) : nullptr;
    }
    if (ss->kind == STREAM_HANDLER)
        return 1;
    if (ss->fd >= 0)
        return ss->fd;
    // the file was made when its name was taken; never create or follow here
    if (wp->bodyFile)
        ss->fd = open(wp->bodyFile, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    return ss->fd;
}

int websCGIStreamWrite(webs_t wp, char* buf, int len) {
    websCgiStream_t* ss = wp->streamState;
    if (!ss) {
        std::cout << "no streaming session!" << std::endl;
        return -1;
    }
    // Without a write callback the piece counts as taken, so len is answered.
    if (ss->kind == STREAM_HANDLER)
        return ss->entry->write ? ss->entry->write(ss->arg, wp, buf, len) : len;
    if (ss->fd < 0)
        return -1;
    int done = 0;
    // write may take less than asked; the loop goes on from done, and an interrupted call is
    // repeated.
    while (done < len) {
        ssize_t n = write(ss->fd, buf + done, static_cast<size_t>(len - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        done += static_cast<int>(n);
    }
    return done;
}

int websCGIStreamClose(webs_t wp, int complete) {
    websCgiStream_t* ss = wp->streamState;
    if (!ss) {
        std::cout << "close no streaming session!" << std::endl;
        return -1;
    }
    // The session stays after closing, with fd at -1, so that websCGIStreamOpen can resume the
    // file and cleanup does not close it twice.
    if (ss->kind == STREAM_FILE) {
        if (ss->fd >= 0)
            close(ss->fd);
        ss->fd = -1;
        return 0;
    }
    // An incomplete body skips the close callback; the handler then hears of the end through
    // cleanup alone.
    if (complete && ss->entry->close)
        ss->entry->close(ss->arg, wp);
    return 0;
}

void websCGIStreamCleanup(webs_t wp) {
    websCgiStream_t* ss = wp->streamState;
    if (!ss)
        return;
    if (ss->kind == STREAM_HANDLER && ss->entry && ss->entry->cleanup)
        ss->entry->cleanup(ss->arg);
    if (ss->kind == STREAM_FILE && ss->fd >= 0)
        close(ss->fd);
    bfree(ss);
    wp->streamState = nullptr;
}

void* websCGIStreamGetArg(webs_t wp) {
    websCgiStream_t* ss = wp->streamState;
    return ss && ss->kind == STREAM_HANDLER ? ss->arg : nullptr;
}

void websCGIStreamsClose() {
    while (streamHandler* h = streamHandlers) {
        streamHandlers = h->next;
        bfree(h->path);
        bfree(h);
    }
    while (spawnPath* s = spawnPaths) {
        spawnPaths = s->next;
        bfree(s->path);
        bfree(s);
    }
    streamsDisabled = 0;
}
