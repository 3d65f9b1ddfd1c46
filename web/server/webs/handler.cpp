// The URL handler chain: handlers bound to URL prefixes, tried in order
// until one takes the request.
#include <cstring>

#include "webs/webs.h"

namespace {

// One link of the chain. directory and prefix are copies owned by the table and freed in
// freeHandlers; arg belongs to the caller and is only handed back.
struct websUrlHandlerType {
    websUrlHandlerProc routine;  // none: deleted
    char* directory;
    char* prefix;
    int prefixLength;
    void* arg;
    int flags;
};
B_CHECK_ALIGNMENT(websUrlHandlerType);

websUrlHandlerType* handlers;
int handlerCount;
// Opens nest: the first one sets up the chain, and the close that brings the count back to zero
// tears it down.
int handlerOpenCount;

// FIRST entries, then the others by descending prefix (a prefix after
// every longer one it begins), then LAST entries; stable otherwise.
int rank(websUrlHandlerType const& h) {
    if (h.flags & URL_HANDLER_FIRST)
        return 0;
    if (h.flags & URL_HANDLER_LAST)
        return 2;
    return 1;
}

// "/forms" goes before "/", because strcmp ranks a string above its own beginning. Equal entries
// are not before each other, and FIRST and LAST entries never compare prefixes, so those keep the
// order in which they were defined.
bool before(websUrlHandlerType const& a, websUrlHandlerType const& b) {
    if (rank(a) != rank(b))
        return rank(a) < rank(b);
    return rank(a) == 1 && std::strcmp(a.prefix, b.prefix) > 0;
}

// Insertion sort: the array was in order before the new entry was appended, so only that entry has
// to walk back to its place.
void sortHandlers() {
    for (int i = 1; i < handlerCount; ++i) {
        websUrlHandlerType moving = handlers[i];
        int j = i;
        for (; j > 0 && before(moving, handlers[j - 1]); --j)
            handlers[j] = handlers[j - 1];
        handlers[j] = moving;
    }
}

void freeHandlers() {
    for (int i = 0; i < handlerCount; ++i) {
        bfreeSafe(handlers[i].directory);
        bfreeSafe(handlers[i].prefix);
    }
    bfreeSafe(handlers);
    handlers = nullptr;
    handlerCount = 0;
}

// Collapses every run of "/" into one, in place.
void collapseSlashes(char* text) {
    if (!text)
        return;
    // out never runs ahead of p, so the text can be rewritten in place. out[-1] is the last
    // character kept: "/a///b" becomes "/a/b".
    char* out = text;
    for (char* p = text; *p; ++p)
        if (!(*p == '/' && out > text && out[-1] == '/'))
            *out++ = *p;
    *out = '\0';
}

}  // namespace

int websUrlHandlerOpen() {
    if (handlerOpenCount++ == 0) {
        websAspOpen();
        handlers = nullptr;
        handlerCount = 0;
    }
    return 0;
}

void websUrlHandlerClose() {
    if (handlerOpenCount <= 0 || --handlerOpenCount > 0)
        return;
    websAspClose();
    freeHandlers();
}

// Adds a handler and sorts it into the chain; returns -1 when memory runs out. Null strings count
// as empty, and an empty prefix matches every path.
int websUrlHandlerDefine(const char* prefix, const char* directory, void* arg,
                         websUrlHandlerProc routine, int flags) {
    auto* grown = static_cast<websUrlHandlerType*>(
        brealloc(handlers, static_cast<int>(sizeof(websUrlHandlerType)) * (handlerCount + 1)));
    if (!grown)
        return -1;
    // Stored before anything else can fail, since brealloc may have moved the array and the old
    // pointer would dangle.
    handlers = grown;
    websUrlHandlerType& h = handlers[handlerCount];
    h.routine = routine;
    h.directory = bstrdup(directory ? directory : "");
    h.prefix = bstrdup(prefix ? prefix : "");
    if (!h.directory || !h.prefix) {
        bfreeSafe(h.directory);
        bfreeSafe(h.prefix);
        return -1;
    }
    h.prefixLength = static_cast<int>(std::strlen(h.prefix));
    h.arg = arg;
    h.flags = flags;
    // Counted only once both copies exist, so a half-made entry is never seen by the chain.
    ++handlerCount;
    sortHandlers();
    return 0;
}

// Clears the routine of the first match and leaves the entry in place until freeHandlers. Indexes
// don't shift, so a handler may delete itself while websUrlHandlerRequest walks the array.
int websUrlHandlerDelete(websUrlHandlerProc routine) {
    for (int i = 0; i < handlerCount; ++i) {
        if (handlers[i].routine == routine) {
            handlers[i].routine = nullptr;
            return 0;
        }
    }
    return -1;
}

// As above, but arg tells apart entries that share one routine.
int websUrlArgHandlerDelete(websUrlHandlerProc routine, void* arg) {
    for (int i = 0; i < handlerCount; ++i) {
        if (handlers[i].routine == routine && handlers[i].arg == arg) {
            handlers[i].routine = nullptr;
            return 0;
        }
    }
    return -1;
}

// Offers the request to each handler whose prefix begins the path. A handler returns 0 to pass it
// on, 1 when it has taken it, and 2 to be tried again after WEBS_RETRY_MS. The result is 1 if the
// request was taken or put off, and 0 after the 404.
int websUrlHandlerRequest(webs_t wp) {
    socketDeleteHandler(wp->socketId);
    wp->state = WEBS_STATE_RUNNING;
    websSetRequestPath(wp, websGetDefaultDir(), nullptr);
    collapseSlashes(wp->path);
    collapseSlashes(wp->url);
    // A retry walks the chain from the top again with retries above zero, so the environment is
    // set on the first pass only, just before the first matching handler.
    bool firstPass = wp->retries == 0;
    bool envSet = false;
    for (int i = 0; i < handlerCount; ++i) {
        websUrlHandlerType h = handlers[i];  // a handler may define others
        if (!h.routine || std::strncmp(h.prefix, wp->path, static_cast<size_t>(h.prefixLength)) != 0)
            continue;
        if (firstPass && !envSet) {
            websSetEnv(wp);
            envSet = true;
        }
        int rc = h.routine(wp, h.prefix, h.directory, h.arg, wp->url, wp->path, wp->query);
        if (rc == 2) {
            // This state makes websTimeout run the chain again instead of checking for idleness. A
            // request has one timer, so an existing one is moved rather than a second one made.
            wp->state = WEBS_STATE_RETRY;
            if (wp->timerId >= 0)
                websReschedCallBack(wp->timerId, WEBS_RETRY_MS);
            else
                wp->timerId = websSchedCallBack(WEBS_RETRY_MS, websTimeout, wp);
            return 1;
        }
        if (rc == 1)
            return 1;
        // A handler that completed the request has freed wp, so this test must come before the
        // next turn reads wp->path.
        if (!websValid(wp)) {
            trace(0, "webs: handler %s called websDone, but didn't return 1\n", h.prefix);
            return 1;
        }
    }
    websError(wp, 404, "No handler for this URL");
    return 0;
}

namespace {

// Takes no request itself: it points the request at webDir and returns 0 so that later handlers
// serve it. With prefix "/docs", the path "/docs/a.html" leaves "/a.html" as rest.
int publishHandler(webs_t wp, char* urlPrefix, char* webDir, void*, char*, char* path, char*) {
    char* rest = bstrdup(path + std::strlen(urlPrefix));  // path is the record's own text
    websSetRequestPath(wp, webDir, rest);
    bfreeSafe(rest);
    return 0;
}

}  // namespace

int websPublish(const char* prefix, const char* docDir) {
    return websUrlHandlerDefine(prefix, docDir, nullptr, publishHandler, 0);
}

// The sort order makes the first match the longest published prefix. Both strings still belong to
// the table, so the caller must not free them.
char* websGetPublishDir(const char* path, char** prefix) {
    for (int i = 0; i < handlerCount; ++i) {
        websUrlHandlerType& h = handlers[i];
        if (h.routine == publishHandler &&
            std::strncmp(h.prefix, path, static_cast<size_t>(h.prefixLength)) == 0) {
            if (prefix)
                *prefix = h.prefix;
            return h.directory;
        }
    }
    return nullptr;
}
