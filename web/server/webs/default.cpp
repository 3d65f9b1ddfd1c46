// The static-page handler: maps the request's path under the document
// directory, answers 304 to a current copy, and sends files as the client
// takes them.
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "webs/webs.h"

namespace {

char* defaultDir;
char* defaultPage;

constexpr int PAGE_OPEN_PERMISSIONS = 0666;
constexpr int HEADER_LIMIT = 4096;

void stripTrailingSlash(char* text) {
    size_t len = text ? std::strlen(text) : 0;
    if (len > 0 && (text[len - 1] == '/' || text[len - 1] == '\\'))
        text[len - 1] = '\0';
}

// Sends as much of the file as the connection takes now.
void pageWriter(webs_t wp) {
    websSetTimeMark(wp);
    char buf[WEBS_WRITE_CHUNK];
    bool failed = false;
    while (wp->pageSent < wp->pageSize) {
        int len = websPageReadData(wp, buf, WEBS_WRITE_CHUNK);
        if (len <= 0) {
            wp->pageSent = wp->pageSize;
            break;
        }
        int taken = websWriteDataNonBlock(wp, buf, len);
        if (taken < 0) {
            failed = true;
            break;
        }
        wp->pageSent += taken;
        if (taken != len) {
            websPageSeek(wp, -static_cast<long>(len - taken));
            break;
        }
    }
    if (failed || wp->pageSent >= wp->pageSize)
        websDone(wp, 200);
}

}  // namespace

namespace {

// A response header put together in one buffer, cut at its limit.
class headerText {
public:
    void add(const char* text) {
        size_t len = std::strlen(text);
        size_t room = sizeof text_ - 1 - len_;
        if (len > room)
            len = room;
        std::memcpy(text_ + len_, text, len);
        len_ += len;
    }
    void line(const char* name, const char* value) {
        add(name);
        add(value);
        add("\r\n");
    }
    const char* text() const { return text_; }
    int length() const { return static_cast<int>(len_); }

private:
    char text_[HEADER_LIMIT];
    size_t len_ = 0;
};

}  // namespace

int websWritePageHeader(webs_t wp, websStatType* info) {
    // the header goes out as one block
    headerText header;
    header.add("HTTP/1.0 200 OK\r\n");
    if (const char* date = websDateText(nullptr)) {
        header.line("Date: ", date);
        header.line("Server: ", WEBS_NAME);
    }
    if (const char* modified = info ? websDateText(info) : nullptr)
        header.line("Last-modified: ", modified);
    if (info && info->size > 0) {
        char length[32];
        *std::to_chars(length, length + sizeof length - 1, info->size).ptr = '\0';
        header.line("Content-length: ", length);
    }
    if (!info)
        header.add("Pragma: no-cache\r\nCache-Control: no-cache\r\n");
    header.line("Content-type: ", wp->mimeType);
    header.add("\r\n");
    // queued before the page's bytes; both leave together
    if (websWriteQueued(wp, header.text(), header.length()) < 0)
        return -1;
    wp->flags |= WEBS_FLAG_HEADER_SENT;
    return 0;
}

void websSetDefaultDir(const char* dir) {
    bfreeSafe(defaultDir);
    defaultDir = dir ? bstrdup(dir) : nullptr;
}

char* websGetDefaultDir() { return defaultDir; }

void websSetDefaultPage(const char* page) {
    bfreeSafe(defaultPage);
    defaultPage = page ? bstrdup(page) : nullptr;
}

char* websGetDefaultPage() { return defaultPage; }

void websDefaultClose() {
    websPageCacheClose();
    bfreeSafe(defaultDir);
    bfreeSafe(defaultPage);
    defaultDir = defaultPage = nullptr;
}

// The path was decoded and made canonical once, before the handler chain
// ran; here it is only placed under the document directory.
int websValidateUrl(webs_t wp, const char* path) {
    if (!wp->docDir || !*wp->docDir || !path)
        return -1;
    char* normal = websNormalizePath(path);
    if (!normal)
        return -1;
    // never cut: it names a file
    size_t dirLen = std::strlen(wp->docDir);
    size_t pathLen = std::strlen(normal);
    char* local = dirLen + pathLen < static_cast<size_t>(INT_MAX)
                      ? static_cast<char*>(balloc(static_cast<int>(dirLen + pathLen + 1)))
                      : nullptr;
    if (local) {
        std::memcpy(local, wp->docDir, dirLen);
        std::memcpy(local + dirLen, normal, pathLen + 1);
    }
    bfree(normal);
    if (!local)
        return -1;
    websSetRequestLpath(wp, local);
    bfree(local);
    return 0;
}

int websDefaultHandler(webs_t wp, char*, char*, void*, char*, char* path, char*) {
    if (websValidateUrl(wp, path) < 0) {
        websError(wp, 500, "Invalid URL");
        return 1;
    }
    char* lpath = websGetRequestLpath(wp);
    stripTrailingSlash(lpath);
    // open first: one status call tells a directory from a file
    int opened = websPageOpen(wp, lpath, path, O_RDONLY, PAGE_OPEN_PERMISSIONS);
    websStatType info{};
    bool statted = opened >= 0 && websPageStat(wp, lpath, path, &info) == 0;
    bool missing = opened < 0 && errno == ENOENT;  // and so no directory either
    if (statted ? info.isDir : !missing && websPageIsDirectory(lpath)) {
        websPageClose(wp);
        char* dir = bstrdup(path);
        stripTrailingSlash(dir);
        char* target = nullptr;
        // one slash between them, also for a default page given from the root
        char const* page = defaultPage ? defaultPage : "";
        fmtAlloc(&target, WEBS_REDIRECT_LIMIT, "%s/%s", dir ? dir : "",
                 page[0] == '/' ? page + 1 : page);
        websRedirect(wp, target ? target : "/");
        bfreeSafe(target);
        bfreeSafe(dir);
        return 1;
    }
    if (opened < 0) {
        websError(wp, 404, "Cannot open URL");
        return 1;
    }
    if (!statted) {
        websError(wp, 400, "Cannot stat page for URL");
        return 1;
    }
    bool asp = (wp->flags & WEBS_FLAG_ASP) != 0;
    if ((wp->flags & WEBS_FLAG_IF_MODIFIED) && !asp && info.mtime <= wp->ifModifiedSince) {
        websWrite(wp, "HTTP/1.0 304 Use local copy\r\nServer: %s\r\n\r\n", WEBS_NAME);
        wp->flags |= WEBS_FLAG_HEADER_SENT;
        websDone(wp, 304);
        return 1;
    }
    if (asp && !(wp->flags & WEBS_FLAG_HEAD)) {
        // the page's header leaves once the page was read and checked
        if (websAspRequest(wp, lpath) < 0)
            return 1;
        websDone(wp, 200);
        return 1;
    }
    if (!asp && info.size > 0)
        wp->pageSize = static_cast<int>(info.size);
    if (websWritePageHeader(wp, asp ? nullptr : &info) < 0) {
        websDone(wp, 0);
        return 1;
    }
    if (wp->flags & WEBS_FLAG_HEAD) {
        websDone(wp, 200);
        return 1;
    }
    // A file that does not fit behind the header in the output queue
    // leaves in several sends: let them fill whole segments (completion
    // pushes out the rest).
    if (info.size > socketCanWrite(wp->socketId)) {
        int cork = 1;
        setsockopt(socketGetHandle(wp->socketId), IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
    }
    wp->onWritable = pageWriter;
    socketCreateHandler(wp->socketId, SOCKET_EVENT_WRITABLE, websConnectionEvent, wp);
    pageWriter(wp);  // what the connection takes now; the rest as it becomes writable
    return 1;
}
