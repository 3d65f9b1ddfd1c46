// The output side: status responses, error pages, redirects, writes, the
// completion of a request and its time-out.
#include <cctype>
#include <climits>
#include <cstring>
#include <unistd.h>

#include "webs/webs.h"

namespace {

struct statusText {
    int code;
    const char* text;
};

// Used for the status line and for the title and heading of error pages. A code that isn't listed
// yields an empty text from websErrorMsg, not null.
const statusText websErrors[] = {
    {200, "Data follows"},
    {204, "No Content"},
    {301, "Redirect"},
    {302, "Redirect"},
    {304, "Use local copy"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Site or Page Not Found"},
    {405, "Access Denied"},
    {500, "Web Error"},
    {501, "Not Implemented"},
    {503, "Site Temporarily Unavailable. Try again."},
};

constexpr int WEBS_TEXT_UNLIMITED = INT_MAX;
constexpr int DATE_TEXT_SIZE = 64;

bool secure(webs_t wp) { return (wp->flags & WEBS_FLAG_SECURE) != 0; }

// Appends formatted text to a growing header block.
void appendf(char** block, int* len, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Start with a null block and a length of 0. Each call may move the block, so callers must read
// *block again after it and not keep a pointer into it.
void appendf(char** block, int* len, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    *len = fmtRealloc(block, WEBS_TEXT_UNLIMITED, *len, fmt, args);
    va_end(args);
}

// "scheme://" at the start of a URL.
bool namesScheme(const char* url) {
    if (!std::isalpha(static_cast<unsigned char>(*url)))
        return false;
    const char* p = url + 1;
    while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '+' || *p == '-' || *p == '.')
        ++p;
    return std::strncmp(p, "://", 3) == 0;
}

// host[:port], where host is a name, a dotted address or a bracketed
// IPv6 address: what may stand in a Location header and a page link.
bool validHostHeader(const char* host) {
    if (!host || !*host || std::strlen(host) > 255)
        return false;
    const char* p = host;
    // In brackets, only the character set is checked, not the address's structure: "[::1]:8080"
    // passes. Outside them at least one name character is needed, so ":80" fails.
    if (*p == '[') {
        ++p;
        while (std::isxdigit(static_cast<unsigned char>(*p)) || *p == ':' || *p == '.')
            ++p;
        if (*p++ != ']')
            return false;
    } else {
        const char* start = p;
        while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '-' || *p == '.' || *p == '_')
            ++p;
        if (p == start)
            return false;
    }
    if (*p == ':') {
        ++p;
        int digits = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            ++p;
            ++digits;
        }
        // "host:" has no digits and "host:123456" has six, so both are refused.
        if (digits < 1 || digits > 5)
            return false;
    }
    // Anything left over, such as a space, a slash or a line break, makes the whole value invalid.
    return *p == '\0';
}

// websRedirect relies on this to keep a CR or LF out of the Location line, where it would end the
// header and start another. Reading the bytes as unsigned keeps those from 0x80 up from looking
// like negative, and thus control, characters.
bool hasControl(const char* text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p < 0x20 || *p == 0x7f)
            return true;
    return false;
}

// The URL as it may stand inside a quoted attribute of the page.
char* escapeAttribute(const char* text) {
    int len = 0;
    char* out = nullptr;
    for (const char* p = text; *p; ++p) {
        switch (*p) {
        case '&': appendf(&out, &len, "%s", "&amp;"); break;
        case '"': appendf(&out, &len, "%s", "&quot;"); break;
        case '<': appendf(&out, &len, "%s", "&lt;"); break;
        case '>': appendf(&out, &len, "%s", "&gt;"); break;
        default: appendf(&out, &len, "%c", *p); break;
        }
    }
    // Empty text appends nothing and leaves out null, so it is given an empty string of its own.
    if (!out)
        out = bstrdup("");
    return out;
}

}  // namespace

const char* websErrorMsg(int code) {
    for (auto const& e : websErrors)
        if (e.code == code)
            return e.text;
    return "";
}

// Measures first, then fills: "a<b" needs 1 + 4 + 1 bytes and the terminator, 7 in all. Ampersands
// and quotes stay as they are, so the result fits between tags; text inside an attribute goes
// through escapeAttribute. Null counts as empty, and the caller frees the result.
char* websEscapeHtml(const char* text) {
    const char* in = text ? text : "";
    size_t size = 1;
    for (const char* p = in; *p; ++p)
        size += (*p == '<' || *p == '>') ? 4 : 1;
    char* out = static_cast<char*>(balloc(static_cast<int>(size)));
    if (!out)
        return nullptr;
    char* o = out;
    for (const char* p = in; *p; ++p) {
        if (*p == '<' || *p == '>') {
            std::memcpy(o, *p == '<' ? "&lt;" : "&gt;", 4);
            o += 4;
        } else {
            *o++ = *p;
        }
    }
    *o = '\0';
    return out;
}

// Queues a complete answer and ends the request. websDone frees wp, so callers must not use it
// afterwards; message and redirect remain theirs to free. A redirect adds the Location header and
// changes the status line to HTTP/1.0.
void websResponse(webs_t wp, int code, const char* message, const char* redirect) {
    wp->flags &= ~WEBS_FLAG_KEEP_ALIVE;
    // If a header has already gone out, a second one would land in the middle of the body, so only
    // the message is added.
    if (!(wp->flags & WEBS_FLAG_HEADER_SENT)) {
        wp->flags |= WEBS_FLAG_HEADER_SENT;
        char* block = nullptr;
        int len = 0;
        appendf(&block, &len, redirect ? "HTTP/1.0 %d %s\r\n" : "HTTP/1.1 %d %s\r\n", code,
                websErrorMsg(code));
        appendf(&block, &len, "Server: %s\r\n", WEBS_NAME);
        // an HTTP/1.1 answer on a connection that closes says so (RFC 7230,
        // 6.6), or the client tries its next request on it
        if (!redirect)
            appendf(&block, &len, "%s", "Connection: close\r\n");
        if (char* date = websGetDateString(nullptr)) {
            appendf(&block, &len, "Date: %s\r\n", date);
            bfree(date);
        }
        // A 401 has to carry a challenge, or the client can't know how to log in. For Digest,
        // stale "TRUE" tells it that only the nonce has expired, so it can try again without
        // asking for the password.
        if (code == 401) {
            if (wp->flags & WEBS_FLAG_DIGEST) {
                char* nonce = websCalcNonce(wp);
                char* opaque = websCalcOpaque(wp);
                appendf(&block, &len,
                        "WWW-Authenticate: Digest realm=\"%s\",qop=\"%s\", nonce=\"%s\", "
                        "opaque=\"%s\",algorithm=\"%s\", stale=\"%s\"\r\n",
                        websGetDigestRealm(), "auth", nonce ? nonce : "", opaque ? opaque : "",
                        "MD5", (wp->flags & WEBS_FLAG_STALE) ? "TRUE" : "FALSE");
                bfreeSafe(nonce);
                bfreeSafe(opaque);
            } else {
                appendf(&block, &len, "WWW-Authenticate: Basic realm=\"%s\"\r\n", websGetRealm());
            }
        }
        appendf(&block, &len, "%s", "Pragma: no-cache\r\nCache-Control: no-cache\r\n");
        appendf(&block, &len, "%s", "Content-Type: text/html\r\n");
        // the client knows where the page ends without waiting for the close
        if (message && *message)
            appendf(&block, &len, "Content-Length: %d\r\n", static_cast<int>(std::strlen(message)) + 2);
        if (redirect)
            appendf(&block, &len, "Location: %s\r\n", redirect);
        appendf(&block, &len, "%s", "\r\n");
        if (block)
            websWriteQueued(wp, block, len);
        bfreeSafe(block);
    }
    // all of it leaves in one send as the request completes
    if (message && *message && !(wp->flags & WEBS_FLAG_HEAD)) {
        // The closing line break is the 2 added to Content-Length: a message of 100 bytes is
        // announced as 102. A HEAD request gets the same headers, length included, but no body.
        websWriteQueued(wp, message, static_cast<int>(std::strlen(message)));
        websWriteQueued(wp, "\r\n", 2);
    }
    websDone(wp, code);
}

// Callers format request text, such as a form name, into the message, so it is escaped before it
// goes into the page. This ends the request, and wp is gone on return.
void websError(webs_t wp, int code, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char* message = nullptr;
    fmtValloc(&message, WEBS_ERROR_LIMIT, fmt, args);
    va_end(args);
    char* escaped = websEscapeHtml(message);
    char* page = nullptr;
    fmtAlloc(&page, WEBS_ERROR_LIMIT,
             "<html><head><title>Document Error: %s</title></head>\r\n"
             "\t\t<body><h2>Access Error: %s</h2>\r\n"
             "\t\t<p>%s</p></body></html>\r\n",
             websErrorMsg(code), websErrorMsg(code), escaped ? escaped : "");
    websResponse(wp, code, page, nullptr);
    bfreeSafe(page);
    bfreeSafe(escaped);
    bfreeSafe(message);
}

void websRedirect(webs_t wp, const char* url) {
    char* target = nullptr;
    if (namesScheme(url)) {
        target = bstrdup(url);
    } else {
        // only a well-formed Host header names the server back to the client
        const char* host = websGetVar(wp, "HTTP_HOST", nullptr);
        if (!validHostHeader(host))
            host = websGetHostUrl();
        fmtAlloc(&target, WEBS_REDIRECT_LIMIT, "%s://%s/%s", secure(wp) ? "https" : "http",
                 host ? host : "", url[0] == '/' ? url + 1 : url);
    }
    // Tested after the target is put together, so that it covers given and built URLs alike.
    if (!target || hasControl(target)) {
        bfreeSafe(target);
        websError(wp, 500, "Invalid redirect");
        return;
    }
    // The header takes the raw target, while the link in the page needs the escaped one.
    char* link = escapeAttribute(target);
    char* page = nullptr;
    fmtAlloc(&page, WEBS_REDIRECT_LIMIT,
             "<html><head></head><body>\r\n"
             "\t\tThis document has moved to a new <a href=\"%s\">location</a>.\r\n"
             "\t\tPlease update your documents to reflect the new location.\r\n"
             "\t\t</body></html>\r\n",
             link ? link : "");
    websResponse(wp, 302, page, target);
    bfreeSafe(page);
    bfreeSafe(link);
    bfreeSafe(target);
}

// Returns the number of bytes written, 0 when the formatted text is empty, or -1 on failure. Text
// that may hold percent signs must be passed as an argument to "%s", not as fmt.
int websWrite(webs_t wp, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char* text = nullptr;
    int len = fmtValloc(&text, WEBS_TEXT_UNLIMITED, fmt, args);
    va_end(args);
    if (!text)
        return -1;
    int written = len > 0 ? websWriteBlock(wp, text, len) : 0;
    bfree(text);
    return written;
}

// Flushes at once, so many small calls cost a flush each; websWriteQueued avoids that. A result of
// len means the bytes were accepted, not that the client has them.
int websWriteBlock(webs_t wp, const char* buf, int len) {
    if (socketQueue(wp->socketId, buf, len) < 0 || socketFlush(wp->socketId) < 0)
        return -1;
    return len;
}

// Leaves the bytes in the socket's queue, to go out with a later flush or when the request
// completes.
int websWriteQueued(webs_t wp, const char* buf, int len) {
    return socketQueue(wp->socketId, buf, len) < 0 ? -1 : len;
}

// On success this returns what socketFlush returned, not a byte count as websWriteBlock does.
int websWriteFile(webs_t wp, int fd, long long length) {
    if (socketQueueFile(wp->socketId, fd, length) < 0)
        return -1;
    return socketFlush(wp->socketId);
}

int websWriteDataNonBlock(webs_t wp, const char* buf, int len) {
    // a full output queue is flushed by the write; the rest leaves with
    // the next piece or at completion
    return socketWrite(wp->socketId, buf, len, 0);
}

namespace {

// What happens to output still queued when a request ends.
enum class rest { sent, dropped };

// Both websDone and websTimeout end a request here. The steps that need the record come first,
// because websFree releases it at the end.
void complete(webs_t wp, int code, rest what) {
    // Removed first, so that a socket event can't call back with a record that is about to be
    // freed.
    socketDeleteHandler(wp->socketId);
    if (code != 200)
        wp->flags &= ~WEBS_FLAG_KEEP_ALIVE;
    // Gives up the reader's hold on a kept page. Without this the page's reader count would never
    // drop and its cache entry could not be reused.
    websPageClose(wp);
    websCGIStreamCleanup(wp);
    // A timer left running would call websTimeout with a freed record.
    websTimeoutCancel(wp);
    // What the client has not taken yet leaves after the request (the
    // close alert after it); a client that takes nothing goes after the
    // request's time-out.  The socket owns the connection's TLS.
    wp->tls = nullptr;
    if (what == rest::sent)
        socketCloseWhenSent(wp->socketId, WEBS_TIMEOUT_MS);
    else
        socketCloseConnection(wp->socketId);
    websFree(wp);
}

}  // namespace

void websDone(webs_t wp, int code) { complete(wp, code, rest::sent); }

// Frees the record and what it owns. It neither closes the socket or page nor cancels the timer;
// complete sees to those before calling it.
void websFree(webs_t wp) {
    // Has to come before the loop below, which frees bodyFile and sets it to null.
    if (wp->bodyFile && !websCgiOwnsRequest(wp))
        unlink(wp->bodyFile);  // the CGI never took it over
    char** texts[] = {&wp->path,     &wp->url,       &wp->host,     &wp->localPath, &wp->query,
                      &wp->queryCopy, &wp->authScheme, &wp->password, &wp->user,      &wp->cookie,
                      &wp->agent,    &wp->docDir,    &wp->scheme,   &wp->version,   &wp->bodyFile,
                      &wp->realm,    &wp->nonce,     &wp->digestResponse, &wp->uri,   &wp->opaque,
                      &wp->nc,       &wp->cnonce,    &wp->qop};
    for (char** text : texts) {
        bfreeSafe(*text);
        *text = nullptr;
    }
    websCGIStreamCleanup(wp);
    wp->tls = nullptr;  // the socket's
    if (wp->vars >= 0)
        symClose(wp->vars);
    ringqClose(&wp->header);
    int index = wp->index;
    // The slot is given up only if it still holds this record. hFree returns the new upper bound,
    // and with the last request it frees the table and sets webs to null.
    if (webs && index >= 0 && index < websMax && webs[index] == wp)
        websMax = hFree(reinterpret_cast<void***>(&webs), index);
    bfree(wp);
}

// Serves as both retry timer and idle timer, depending on the state.
void websTimeout(void* arg, int id) {
    auto wp = static_cast<webs_t>(arg);
    if (wp->state == WEBS_STATE_RETRY) {
        // Counted before the call, so the chain sees a retry and doesn't set the environment
        // again. The call may free wp, hence the immediate return.
        if (++wp->retries <= WEBS_MAX_RETRIES) {
            websUrlHandlerRequest(wp);
            return;
        }
    } else {
        // Activity only records a time and doesn't move the timer, so a timer that fires early is
        // put off by what remains: were the limit 60 seconds, activity 20 seconds ago would give
        // it another 40.
        long elapsedMs = (emfNowSeconds() - wp->lastActivity) * 1000;
        if (elapsedMs < WEBS_TIMEOUT_MS) {
            websReschedCallBack(id, WEBS_TIMEOUT_MS - elapsedMs);
            return;
        }
    }
    websUnschedCallBack(id);
    // Set to -1 so that the websTimeoutCancel inside complete doesn't cancel the same timer again.
    wp->timerId = -1;
    // the client took nothing for the whole time: what waits goes too
    complete(wp, 404, rest::dropped);
}

void websTimeoutCancel(webs_t wp) {
    if (wp->timerId >= 0) {
        websUnschedCallBack(wp->timerId);
        wp->timerId = -1;
    }
}

void websSetTimeMark(webs_t wp) { wp->lastActivity = emfNowSeconds(); }

// Null info asks for the current time. The text lives in a buffer of this thread and is
// overwritten by later calls of the same kind; websGetDateString gives a copy to keep. Returns
// null if the time can't be converted.
const char* websDateText(websStatType* info) {
    // Most answers of a second ask for the same two times, now and the
    // file's: each is made once a second (so a new time zone shows by the
    // next one).
    struct madeDate {
        time_t when = -1;
        time_t madeAt = -1;
        char text[DATE_TEXT_SIZE] = "";
    };
    // Separate entries keep the current time and a file's time from pushing each other out when
    // one answer asks for both.
    thread_local madeDate now, file;
    madeDate& made = info ? file : now;
    time_t const second = time(nullptr);
    time_t when = info ? info->mtime : second;
    if (when != made.when || second != made.madeAt) {
        tm local{};
        // Marked as not made before the buffer is touched, so a failed conversion can't leave
        // spoiled text under its old time.
        made.when = -1;
        if (!localtime_r(&when, &local) ||
            strftime(made.text, sizeof made.text, "%a %b %e %H:%M:%S %Y", &local) == 0)
            return nullptr;
        made.when = when;
        made.madeAt = second;
    }
    return made.text;
}

// The caller frees the copy with bfree.
char* websGetDateString(websStatType* info) {
    const char* text = websDateText(info);
    return text ? bstrdup(text) : nullptr;
}

// Must come before any other output of the page, since the blank line ends the header and the body
// follows; websFooter closes the html element opened here.
void websHeader(webs_t wp) {
    websWrite(wp, "%s", "HTTP/1.0 200 OK\n");
    websWrite(wp, "Server: %s\r\n", WEBS_NAME);
    websWrite(wp, "%s", "Pragma: no-cache\n");
    websWrite(wp, "%s", "Cache-control: no-cache\n");
    websWrite(wp, "%s", "Content-Type: text/html\n");
    websWrite(wp, "%s", "\n");
    websWrite(wp, "%s", "<html>\n");
}

void websFooter(webs_t wp) { websWrite(wp, "%s", "</html>\n"); }
