// The HTTP engine: the listener, accepting, and reading one request per
// connection (request line, header, body), request variables and the
// CGI-style environment.
#include "webs/webs.h"

#include <arpa/inet.h>
#include <cctype>
#include <climits>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

// A connection is handled as a chain of events: websAccept gives the socket a record, and
// websConnectionEvent calls websReadEvent, which repeats readStep until it says stop. wp->state
// carries progress from one event to the next: request line, header lines gathered in wp->header,
// then for a POST a body read by length or to the end of input, after which websUrlHandlerRequest
// takes over. Answering or finishing a request can free the record, so code that runs afterwards
// asks websValid before touching it. Variables sit in wp->vars, and the server's own are entered
// on the first lookup that needs them. websOpenServer comes before all this, since it creates the
// tables that request parsing uses.
webs_t* webs;
// The number of slots in webs, not of open connections. A slot can be empty, so a loop over them
// tests the pointer first.
int websMax;
// The piece of text that marks a CGI request. parseRequestLine looks for it anywhere in the raw
// URL or the normalized path, not just at the start; null or empty turns the test off.
char* webCgiPath;

namespace {

B_CHECK_ALIGNMENT(websRec);

// Feeds SERVER_HOST and SERVER_NAME, and websAccept compares it as text with the peer's address,
// so there it matches only when it holds an address.
char websHost[WEBS_HOST_SIZE];
char websIpaddr[WEBS_HOST_SIZE];
char websRealm[WEBS_HOST_SIZE] = WEBS_DEFAULT_REALM;
char websDigestRealm[WEBS_HOST_SIZE] = WEBS_DEFAULT_REALM;
// The port really bound, which can be higher than the one asked for when websOpenListen had to try
// further.
int websPort;
// Owned text "host:port", with the port left out for 80. websOpenListen frees and rebuilds it, so
// a text given to websSetHostUrl before listening is lost.
char* websHostUrl;
char* websIpaddrUrl;
// -1 while the server is closed; websMimeDefine refuses entries then.
sym_fd_t websMime = -1;
int websListenSid = -1;
// Counts nested opens: the first websOpenServer does the work and the last websCloseServer undoes
// it.
int websOpenCount;

constexpr int WEBS_URL_TEXT_LIMIT = 4096;
constexpr int HTTP_DEFAULT_PORT = 80;

// The extension is written with its dot and in lower case, because mimeTypeOf lower-cases what it
// looks up: ".HTML" is searched as ".html".
struct mimeEntry {
    const char* type;
    const char* ext;
};

const mimeEntry websMimeList[] = {
    {"application/java", ".class"},
    {"application/java", ".jar"},
    {"text/html", ".asp"},
    {"text/html", ".htm"},
    {"text/html", ".html"},
    {"text/xml", ".xml"},
    {"image/gif", ".gif"},
    {"image/jpeg", ".jpg"},
    {"text/css", ".css"},
    {"text/plain", ".txt"},
    {"application/x-javascript", ".js"},
    {"application/x-shockwave-flash", ".swf"},
};

// Variables the engine, the handler chain and the login step set.
const char* const reservedVars[] = {
    "QUERY_STRING", "GATEWAY_INTERFACE", "SERVER_HOST", "SERVER_NAME", "SERVER_URL",
    "REMOTE_HOST", "REMOTE_ADDR", "PATH_INFO", "SERVER_PORT", "SERVER_ADDR",
    "SERVER_SOFTWARE", "SERVER_PROTOCOL", "SESSION_SECURE", "REQUEST_METHOD",
    "CONTENT_TYPE", "CONTENT_LENGTH", "PATH_TRANSLATED", "SCRIPT_NAME", "REMOTE_USER",
    "AUTH_TYPE", "AUTH_PERMS", "AUTH_UID", "AUTH_TOKEN",
};
// Reserves a whole family of names: parseHeaderLine builds variables with this prefix, and
// websIsReservedVar refuses form fields that start with it, so a field HTTP_COOKIE cannot replace
// the header's value.
constexpr const char* HEADER_VAR_PREFIX = "HTTP_";

bool secure(webs_t wp) { return (wp->flags & WEBS_FLAG_SECURE) != 0; }

// The type for a file extension (lower-cased in place), "text/plain"
// when it is not in the table.
const char* mimeTypeOf(char* ext) {
    strlower(ext);
    sym_t* sp = symLookup(websMime, ext);
    return sp ? sp->content.value.string : "text/plain";
}

// Stores an owned copy, or null for null. The old text is freed before the new one is copied, so
// text must not point into the field being replaced.
void replaceText(char*& field, const char* text) {
    bfreeSafe(field);
    field = text ? bstrdup(text) : nullptr;
}

// A copy of `len` bytes of `text`, terminated.
char* copyOf(const char* text, size_t len) {
    // One byte more for the zero. The copy goes by length, so zero bytes inside a raw body piece
    // are kept.
    char* copy = static_cast<char*>(balloc(static_cast<int>(len + 1)));
    if (copy) {
        std::memcpy(copy, text, len);
        copy[len] = '\0';
    }
    return copy;
}

// Appends a piece of body to the query: a GET-style query and a form body
// join with "&".
bool appendQuery(webs_t wp, const char* piece) {
    if (!wp->query) {
        wp->query = bstrdup(piece);
        return wp->query != nullptr;
    }
    size_t old = std::strlen(wp->query);
    size_t add = std::strlen(piece);
    // Only the first piece of body is joined with "&", as routeBody sets WEBS_FLAG_BODY after it.
    // A query "a=1" with the pieces "b=" and "2" becomes "a=1&b=" and then "a=1&b=2"; joining each
    // piece would split fields wherever a read happened to end.
    bool join = old > 0 && !(wp->flags & WEBS_FLAG_BODY);
    // Two bytes beyond both texts: one for a possible "&", one for the zero. wp->query is changed
    // only after the growth succeeded.
    auto* grown = static_cast<char*>(brealloc(wp->query, static_cast<int>(old + add + 2)));
    if (!grown)
        return false;
    wp->query = grown;
    if (join)
        grown[old++] = '&';
    std::memcpy(grown + old, piece, add + 1);
    return true;
}

// Hands a piece of body on: to the CGI stream, or to the query.
void routeBody(webs_t wp, char* piece, int len, bool& streamOpened) {
    if (wp->flags & WEBS_FLAG_CGI) {
        // streamOpened belongs to the current read event, so the stream is opened at the first
        // piece of each event and stays open for the pieces that follow in it.
        if (!streamOpened) {
            websCGIStreamOpen(wp);
            streamOpened = true;
        }
        websCGIStreamWrite(wp, piece, len);
    } else {
        appendQuery(wp, piece);
    }
    wp->flags |= WEBS_FLAG_BODY;
}

// The next word of `*cursor`, split on any of `separators`; none at the end.
char* nextWord(char** cursor, const char* separators) {
    // Cuts the text in place and leaves the cursor after the separator: "GET /a HTTP/1.0" yields
    // "GET" and the cursor stands on "/a". *p is tested before strchr in both loops because strchr
    // also finds the terminating zero, which would carry the scan past the end.
    char* p = *cursor;
    while (*p && std::strchr(separators, *p))
        ++p;
    if (!*p) {
        *cursor = p;
        return nullptr;
    }
    char* word = p;
    while (*p && !std::strchr(separators, *p))
        ++p;
    if (*p)
        *p++ = '\0';
    *cursor = p;
    return word;
}

// Checks and splits the whole line before it replaces the record's URL fields, and on failure has
// already sent the error, so the caller just stops. The words it works with are slices of line,
// which the caller frees afterwards; what must last is copied.
int parseRequestLine(webs_t wp, char* line) {
    char* cursor = line;
    char* method = nextWord(&cursor, " \t");
    if (!method) {
        websError(wp, 400, "Bad HTTP request");
        return -1;
    }
    // The comparison is exact, so "get" is answered with 400. GET sets neither flag, and
    // everything that is not a POST is treated as having no body.
    if (std::strcmp(method, "POST") == 0)
        wp->flags |= WEBS_FLAG_POST;
    else if (std::strcmp(method, "HEAD") == 0)
        wp->flags |= WEBS_FLAG_HEAD;
    else if (std::strcmp(method, "GET") != 0) {
        websError(wp, 400, "Bad request type");
        return -1;
    }
    websSetVar(wp, "REQUEST_METHOD", method);
    char* url = nextWord(&cursor, " \t\n");
    if (!url) {
        websError(wp, 400, "Bad HTTP request");
        return -1;
    }
    // May be null for a line with just a method and a URL; wp->version is then null and
    // SERVER_PROTOCOL becomes empty.
    char* version = nextWord(&cursor, " \t\n");
    char *buf = nullptr, *host = nullptr, *path = nullptr, *port = nullptr, *query = nullptr,
         *proto = nullptr, *ext = nullptr;
    // All the parts point into the one block buf, so nothing but buf is freed, and the parts are
    // dead after that.
    if (websUrlParse(url, &buf, &host, &path, &port, &query, &proto, nullptr, &ext) < 0) {
        websError(wp, 400, "Bad URL format");
        return -1;
    }
    // The path is already percent-decoded here, so "/a/%2e%2e/b" is seen as "/a/../b" and becomes
    // "/b". Null comes back for too many segments, for no memory, and for a path such as "/.."
    // that has text but no segment left.
    char* normal = websNormalizePath(path);
    if (!normal) {
        bfree(buf);
        websError(wp, 500, "Invalid URL");
        return -1;
    }
    replaceText(wp->url, url);
    replaceText(wp->version, version);
    replaceText(wp->query, query);
    replaceText(wp->host, host);
    replaceText(wp->scheme, proto);
    // normal is a block of its own, so the record takes it over instead of copying it.
    bfreeSafe(wp->path);
    wp->path = normal;
    int listenerPort = socketGetPort(wp->listenerId);
    // The listener's port wins over the one in the URL, which counts only when the listener
    // reports none.
    wp->port = listenerPort >= 0 ? listenerPort : static_cast<int>(gstrtoi(port));
    if (std::strcmp(ext, ".asp") == 0)
        wp->flags |= WEBS_FLAG_ASP;
    fmtStatic(wp->mimeType, sizeof wp->mimeType, "%s", mimeTypeOf(ext));
    // port and ext have had their last use. url is still good below, since it points into line and
    // not into this block.
    bfree(buf);
    ringqFlush(&wp->header);
    if (webCgiPath && *webCgiPath &&
        (std::strstr(url, webCgiPath) || std::strstr(wp->path, webCgiPath))) {
        wp->flags |= WEBS_FLAG_CGI;
        // Only a POST goes on to read a body, so only it needs a bodyFile.
        if (wp->flags & WEBS_FLAG_POST) {
            wp->bodyFile = websGetCgiCommName();
            if (!wp->bodyFile) {
                websError(wp, 500, "%s", "failed to spawn CGI task");
                return -1;
            }
        }
    }
    return 0;
}

// Quotes, commas, blanks, "=" and the zero are not in the set, so each of them ends a key or a
// plain value in parseDigest.
bool isKeyChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '_' || c == '.' ||
           c == '-';
}

// Walks the key=value list behind the scheme word. In ' username="ann", nc=1' it skips the blank,
// reads the key, steps over "=" and the quote, takes "ann" up to the closing quote, and the next
// round skips that quote, the comma and the blank to reach "nc".
void parseDigest(webs_t wp, const char* p) {
    while (*p) {
        while (*p && !isKeyChar(*p))
            ++p;
        const char* key = p;
        while (isKeyChar(*p))
            ++p;
        size_t keyLen = static_cast<size_t>(p - key);
        if (keyLen == 0)
            break;
        while (*p == ' ' || *p == '\t')
            ++p;
        // A word without "=" is dropped. The scan has already moved past it, so the loop still
        // advances.
        if (*p != '=')
            continue;
        ++p;
        while (*p == '"' || *p == ',' || *p == ' ' || *p == '\t')
            ++p;
        // These two values can hold characters that end the others: without this, uri="/a?b=1"
        // would be cut to "/a".
        bool wide = (keyLen == 3 && strncasecmp(key, "uri", 3) == 0) ||
                    (keyLen == 6 && strncasecmp(key, "cnonce", 6) == 0);
        const char* value = p;
        while (isKeyChar(*p) || (wide && *p && std::strchr("?=&%", *p)))
            ++p;
        char* text = copyOf(value, static_cast<size_t>(p - value));
        char** field = nullptr;
        char name[16];
        // A key of 16 characters or more matches none of the names, so it is not copied and its
        // value is freed below.
        if (keyLen < sizeof name) {
            std::memcpy(name, key, keyLen);
            name[keyLen] = '\0';
            if (strcmpci(name, "username") == 0) field = &wp->user;
            else if (strcmpci(name, "response") == 0) field = &wp->digestResponse;
            else if (strcmpci(name, "opaque") == 0) field = &wp->opaque;
            else if (strcmpci(name, "uri") == 0) field = &wp->uri;
            else if (strcmpci(name, "realm") == 0) field = &wp->realm;
            else if (strcmpci(name, "nonce") == 0) field = &wp->nonce;
            else if (strcmpci(name, "nc") == 0) field = &wp->nc;
            else if (strcmpci(name, "cnonce") == 0) field = &wp->cnonce;
            else if (strcmpci(name, "qop") == 0) field = &wp->qop;
        }
        // The field takes over the copy. When a key comes twice the later value replaces the
        // earlier one, which is freed here.
        if (field) {
            bfreeSafe(*field);
            *field = text;
        } else {
            bfreeSafe(text);
        }
    }
}

// Takes the leading letters as the scheme. Everything except "basic", compared without regard to
// case, goes down the digest path, so that flag alone does not prove the client named Digest.
void parseAuthorization(webs_t wp, const char* value) {
    const char* p = value;
    while (std::isalpha(static_cast<unsigned char>(*p)))
        ++p;
    bfreeSafe(wp->authScheme);
    wp->authScheme = copyOf(value, static_cast<size_t>(p - value));
    if (wp->authScheme && strcmpci(wp->authScheme, "basic") == 0) {
        // Starts empty, so a value with nothing after the scheme finds no colon and ends with an
        // empty user and password.
        char decoded[WEBS_MAX_BASIC + 1] = "";
        if (const char* blank = std::strchr(value, ' '))
            websDecode64(decoded, blank + 1, sizeof decoded);
        // The first colon splits, as a password may hold more of them: "ann:a:b" gives the user
        // "ann" and the password "a:b".
        char* colon = std::strchr(decoded, ':');
        bfreeSafe(wp->user);
        bfreeSafe(wp->password);
        if (colon) {
            *colon = '\0';
            wp->user = bstrdup(decoded);
            wp->password = bstrdup(colon + 1);
        } else {
            // Empty texts rather than null, so Basic credentials without a colon still leave both
            // fields set.
            wp->user = bstrdup("");
            wp->password = bstrdup("");
        }
        explicit_bzero(decoded, sizeof decoded);  // no password left on the stack
        wp->flags |= WEBS_FLAG_BASIC;
    } else {
        wp->flags |= WEBS_FLAG_DIGEST;
        parseDigest(wp, p);
    }
}

// A Content-Length value: a plain run of decimal digits that fits.
bool parseLength(const char* value, int* length) {
    // An empty value would pass the digit loop and count as 0, so it is refused first. Signs and
    // inner blanks fail the digit test.
    if (!*value)
        return false;
    long long n = 0;
    for (const char* p = value; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        n = n * 10 + (*p - '0');
        // Tested after every digit, so n is at most INT_MAX before the next multiplication and the
        // long long cannot overflow however long the run is. "2147483648" fails on its last digit.
        if (n > INT_MAX)
            return false;
    }
    *length = static_cast<int>(n);
    return true;
}

// One header line.  Lines the engine cannot read one way only (folded,
// blanks before the colon, no colon) are refused: a peer in front of the
// server could read them another way.
int parseHeaderLine(webs_t wp, char* line, bool& lengthSeen) {
    if (line[0] == ' ' || line[0] == '\t') {
        websError(wp, 400, "Folded header lines are not accepted");
        return -1;
    }
    char* colon = std::strchr(line, ':');
    char* blank = std::strpbrk(line, " \t");
    // The three refusals: no colon, an empty name, and a blank before the colon as in "Host : x".
    // Blanks after the colon are trimmed below.
    if (!colon || colon == line || (blank && blank < colon)) {
        websError(wp, 400, "Bad header line");
        return -1;
    }
    *colon = '\0';
    // Lowered in place, so the comparisons below are all against lower-case names.
    char* key = strlower(line);
    char* value = colon + 1;
    while (*value == ' ' || *value == '\t')
        ++value;
    char* end = value + std::strlen(value);
    while (end > value && (end[-1] == ' ' || end[-1] == '\t'))
        *--end = '\0';

    char shortName[WEBS_HOST_SIZE];
    char* name = shortName;
    // Prefix, name and zero: "user-agent" needs 5 + 10 + 1 = 16 bytes and becomes
    // "HTTP_USER_AGENT". Names too long for shortName get a block of their own.
    size_t nameLen = std::strlen(HEADER_VAR_PREFIX) + std::strlen(key) + 1;
    if (nameLen > sizeof shortName)
        name = static_cast<char*>(balloc(static_cast<int>(nameLen)));
    // Without memory for a long name only the variable is lost; the header itself is still acted
    // on below.
    if (name) {
        fmtStatic(name, static_cast<int>(nameLen), "%s%s", HEADER_VAR_PREFIX, key);
        for (char* p = name; *p; ++p)
            *p = *p == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        websSetVar(wp, name, value);
        if (name != shortName)
            bfree(name);
    }

    // Headers not named in this chain have no effect beyond their HTTP_ variable.
    if (std::strcmp(key, "user-agent") == 0) {
        replaceText(wp->agent, value);
    } else if (std::strcmp(key, "authorization") == 0) {
        parseAuthorization(wp, value);
    } else if (std::strcmp(key, "content-length") == 0) {
        int length = 0;
        // A second one is refused even when it repeats the same number, so there is never a choice
        // of which length frames the body.
        if (lengthSeen) {
            websError(wp, 400, "More than one Content-Length");
            return -1;
        }
        if (!parseLength(value, &length)) {
            websError(wp, 400, "Bad Content-Length");
            return -1;
        }
        lengthSeen = true;
        wp->bodyLeft = length;
        wp->flags |= WEBS_FLAG_CLEN;
        // A length of 0 sets the flag but no variable, so CONTENT_LENGTH exists only when a body
        // is expected.
        if (length > 0)
            websSetVar(wp, "CONTENT_LENGTH", value);
    } else if (std::strcmp(key, "transfer-encoding") == 0) {
        // The reader can find the end of a body by its length or by the end of input and has no
        // decoder for chunks, so such a body would be taken for plain data.
        websError(wp, 501, "Transfer-Encoding is not supported");
        return -1;
    } else if (std::strcmp(key, "content-type") == 0) {
        websSetVar(wp, "CONTENT_TYPE", value);
    } else if (std::strcmp(key, "cookie") == 0) {
        replaceText(wp->cookie, value);
        wp->flags |= WEBS_FLAG_COOKIE;
    } else if (std::strcmp(key, "if-modified-since") == 0) {
        // Parameters after a semicolon are cut off so that the date parser sees the date alone.
        if (char* semi = std::strchr(value, ';'))
            *semi = '\0';
        wp->ifModifiedSince = websParseDate(value);
        // A result of 0 means no usable date, and the request then goes on as if it had no
        // condition.
        if (wp->ifModifiedSince)
            wp->flags |= WEBS_FLAG_IF_MODIFIED;
    }
    return 0;
}

int parseHeaders(webs_t wp) {
    // Entered before the headers are read, so the variable exists even when the client sends no
    // credentials; a real header replaces it.
    websSetVar(wp, "HTTP_AUTHORIZATION", "");
    int len = ringqLen(&wp->header);
    // The lines are copied out of the ring queue into one flat text, because parsing cuts them in
    // place with zeros.
    char* text = static_cast<char*>(balloc(len + 1));
    if (!text) {
        websError(wp, 503, "Insufficient memory");
        return -1;
    }
    ringqGetBlk(&wp->header, reinterpret_cast<unsigned char*>(text), len);
    text[len] = '\0';
    ringqFlush(&wp->header);
    bool lengthSeen = false;
    char* line = text;
    // The length test matters for a request without headers: the empty text would otherwise count
    // as one line, have no colon and be answered with 400.
    while (len > 0 && line) {
        char* next = std::strchr(line, '\n');
        if (next)
            *next++ = '\0';
        if (parseHeaderLine(wp, line, lengthSeen) < 0) {
            bfree(text);
            return -1;
        }
        line = next;
    }
    bfree(text);
    return 0;
}

// Keeps a header line; false (answered 400) when the header section no
// longer fits.
bool keepHeaderLine(webs_t wp, const char* line, int len) {
    // The newline goes between lines and not after the last one, so parseHeaders finds no empty
    // line at the end.
    bool joined = ringqLen(&wp->header) == 0 || ringqPutc(&wp->header, '\n') == 0;
    if (!joined ||
        ringqPutBlk(&wp->header, reinterpret_cast<const unsigned char*>(line), len) < len) {
        websError(wp, 400, "Header too large");
        return false;
    }
    ringqAddNull(&wp->header);
    return true;
}

// Reads the next unit: a raw body piece (returns its length, 0 for none
// yet, -1 failed) or a line (its length, -1 none complete, or
// SOCKET_LINE_TOO_LONG).
int readUnit(webs_t wp, char** text, bool raw) {
    *text = nullptr;
    if (raw) {
        char piece[WEBS_BODY_PIECE];
        int want = wp->bodyLeft < WEBS_BODY_PIECE ? wp->bodyLeft : WEBS_BODY_PIECE;
        int got = socketRead(wp->socketId, piece, want);
        if (got > 0) {
            *text = copyOf(piece, static_cast<size_t>(got));
            // -2 is this function's own code for no memory, apart from the -1 of a failed read.
            if (!*text)
                return -2;
        }
        return got;
    }
    return socketGets(wp->socketId, text);
}

bool endOfInput(webs_t wp) { return socketEof(wp->socketId) > 0; }

// What the reading loop does next. stop ends the current event, not necessarily the request: it
// also covers input that has not arrived yet. After stop the record may be gone.
enum class step { more, stop };

step endOfHeader(webs_t wp) {
    if (parseHeaders(wp) < 0)
        return step::stop;
    // Requests without a body are handled at once; a Content-Length on a GET or HEAD is parsed but
    // its bytes are not read here. A POST claimed by websCGISpawnCheckRequest also skips the body
    // states.
    if (!(wp->flags & WEBS_FLAG_POST) || websCGISpawnCheckRequest(wp)) {
        websUrlHandlerRequest(wp);
        return step::stop;
    }
    if (wp->flags & WEBS_FLAG_CLEN) {
        wp->state = WEBS_STATE_BODY_BY_LENGTH;
        // Content-Length: 0 promises no bytes, so waiting for some would hold the request until
        // the timeout.
        if (wp->bodyLeft <= 0) {
            websUrlHandlerRequest(wp);
            return step::stop;
        }
    } else {
        // Without a length the body ends when the peer closes its side, which readStep detects.
        wp->state = WEBS_STATE_BODY_TO_EOF;
    }
    return step::more;
}

step readStep(webs_t wp, bool& streamOpened) {
    // Body bytes with a known length are read raw, since they need not contain line ends; every
    // other state reads whole lines.
    bool raw = wp->state == WEBS_STATE_BODY_BY_LENGTH && wp->bodyLeft > 0;
    char* text = nullptr;
    int len = readUnit(wp, &text, raw);
    if (raw) {
        // Tested first, because the next test takes every negative length as a lost connection.
        if (len == -2) {
            websError(wp, 503, "Insufficient memory");
            return step::stop;
        }
        if (len < 0 || (len == 0 && endOfInput(wp))) {
            // a body cut short by the peer never completes
            websDone(wp, 0);
            return step::stop;
        }
        // Nothing has arrived yet but the peer is still there: leave and wait for the next event
        // with bodyLeft unchanged.
        if (len == 0)
            return step::stop;
        routeBody(wp, text, len, streamOpened);
        bfree(text);
        wp->bodyLeft -= len;
        if (wp->bodyLeft <= 0) {
            // The stream is closed as complete before the handler runs, so the whole body is there
            // for it. Clearing the flag keeps websReadEvent from closing it again.
            if (streamOpened) {
                websCGIStreamClose(wp, 1);
                streamOpened = false;
            }
            websUrlHandlerRequest(wp);
            return step::stop;
        }
        return step::more;
    }
    if (len == SOCKET_LINE_TOO_LONG) {
        websError(wp, 400, "Line too long");
        return step::stop;
    }
    if (len < 0) {
        // No complete line and no more input: for a body read to the end this is its normal
        // finish, while in the earlier states the request is cut short and dropped.
        if (endOfInput(wp)) {
            if (wp->state == WEBS_STATE_BODY_TO_EOF)
                websUrlHandlerRequest(wp);
            else
                websDone(wp, 0);
        }
        return step::stop;
    }
    // In the header state the empty line is the end of the section. Elsewhere it is skipped and
    // leaves nothing in the query or the CGI stream.
    if (len == 0) {
        if (wp->state == WEBS_STATE_HEADER)
            return endOfHeader(wp);
        return step::more;  // blank lines before the request or in a body
    }
    step next = step::more;
    if ((wp->state == WEBS_STATE_BEGIN || wp->state == WEBS_STATE_HEADER) &&
        std::memchr(text, '\0', static_cast<size_t>(len))) {
        // the rest of such a line would be read by nobody, or differently
        bfree(text);
        websError(wp, 400, "Bad HTTP request");
        return step::stop;
    }
    switch (wp->state) {
    case WEBS_STATE_BEGIN:
        if (parseRequestLine(wp, text) < 0)
            next = step::stop;
        else
            wp->state = WEBS_STATE_HEADER;
        break;
    case WEBS_STATE_HEADER:
        if (!keepHeaderLine(wp, text, len))
            next = step::stop;
        break;
    case WEBS_STATE_BODY_TO_EOF:
        routeBody(wp, text, len, streamOpened);
        // The line reader takes the line end off, so the CGI stream gets it back; in the query the
        // lines are joined directly.
        if (wp->flags & WEBS_FLAG_CGI) {
            char newline[] = "\n";
            websCGIStreamWrite(wp, newline, 1);
        }
        break;
    default:
        websError(wp, 404, "Bad state");
        next = step::stop;
        break;
    }
    bfreeSafe(text);
    return next;
}

}  // namespace

// wp is compared with the table and not read through, so it may be asked about a record that was
// already freed.
int websValid(webs_t wp) {
    if (!wp)
        return 0;
    for (int i = 0; i < websMax; ++i)
        if (webs && webs[i] == wp)
            return 1;
    return 0;
}

webs_t websAlloc(int sid) {
    // Can enlarge the table, so both webs and websMax are passed by address; the slot number is
    // kept in the record as index.
    int wid = hAllocEntry(reinterpret_cast<void***>(&webs), &websMax, sizeof(websRec));
    if (wid < 0)
        return nullptr;
    webs_t wp = webs[wid];
    wp->index = wid;
    wp->socketId = sid;
    // -1 stands for none here and in the timer and page fields, because 0 can be a real number for
    // a socket, timer or file.
    wp->listenerId = -1;
    wp->state = WEBS_STATE_BEGIN;
    wp->timerId = -1;
    wp->pageFd = -1;
    wp->pageKept = -1;
    wp->lastActivity = emfNowSeconds();
    wp->vars = symOpen(WEBS_VARS_SIZE);
    // Both opens have been tried by the time this is decided, and one cleanup through websFree
    // serves either failure.
    if (ringqOpen(&wp->header, WEBS_HEADER_INIT, WEBS_HEADER_LIMIT) < 0 || wp->vars < 0) {
        websFree(wp);
        return nullptr;
    }
    return wp;
}

void websConnectionEvent(int, int mask, void* data) {
    auto wp = static_cast<webs_t>(data);
    if (!websValid(wp))
        return;
    if (mask & SOCKET_EVENT_READABLE)
        websReadEvent(wp);
    // The read above may have finished the request and freed the record, so it is checked again
    // before its callback is looked at.
    if ((mask & SOCKET_EVENT_WRITABLE) && websValid(wp) && wp->onWritable)
        wp->onWritable(wp);
}

int websAccept(int sid, char* peerAddr, int, int listenSid) {
    webs_t wp = websAlloc(sid);
    if (!wp)
        return -1;
    wp->listenerId = listenSid;
    fmtStatic(wp->peerAddr, sizeof wp->peerAddr, "%s", peerAddr);
    // A peer counts as local when its address is loopback or equals one of the server's own two
    // texts, compared as text.
    if (std::strcmp(peerAddr, "127.0.0.1") == 0 || std::strcmp(peerAddr, websIpaddr) == 0 ||
        std::strcmp(peerAddr, websHost) == 0)
        wp->flags |= WEBS_FLAG_LOCAL;
    socketCreateHandler(sid, SOCKET_EVENT_READABLE, websConnectionEvent, wp);
    wp->timerId = websSchedCallBack(WEBS_TIMEOUT_MS, websTimeout, wp);
    trace(8, "webs: accept http request from %s\n", peerAddr);
    return 0;
}

void websReadEvent(webs_t wp) {
    websSetTimeMark(wp);
    // Starts false in each event, which matches the close at the end: a body spread over three
    // events opens and closes its stream three times.
    bool streamOpened = false;
    while (readStep(wp, streamOpened) == step::more) {
    }
    // a file stream is closed between events and opened again to append
    if (streamOpened && websValid(wp) && wp->streamState)
        websCGIStreamClose(wp, 0);
}

int websOpenServer(const char* ip, int port, int retries) {
    // Later opens ignore their arguments and get the port that is already in use.
    if (websOpenCount++ > 0)
        return websPort;
    webs = nullptr;
    websMax = 0;
    websMime = symOpen(WEBS_MIME_TABLE_SIZE);
    // Flag 0 stores these literals without a copy; websMimeDefine copies, because its caller's
    // text may not last.
    for (auto const& m : websMimeList)
        symEnter(websMime, m.ext, valueString(m.type, 0), 0);
    if (websUrlHandlerOpen() < 0)
        return -1;
    websFormOpen();
    return websOpenListen(ip, port, retries);
}

void websCloseServer() {
    if (websOpenCount <= 0 || --websOpenCount > 0)
        return;
    // Accepting stops first, so no new record appears while the others are torn down.
    websCloseListen();
    for (int i = websMax - 1; i >= 0; --i) {
        if (webs && webs[i]) {
            webs_t wp = webs[i];
            // The timer holds a pointer to this record, so it is cancelled before the record is
            // freed.
            websTimeoutCancel(wp);
            wp->tls = nullptr;  // the socket says its close alert
            socketCloseConnection(wp->socketId);
            websFree(wp);
        }
    }
    symClose(websMime);
    websMime = -1;
    websFormClose();
    websUrlHandlerClose();
    websCGIStreamsClose();
}

int websOpenListen(const char* ip, int port, int retries) {
    int p = port;
    int sid = -1;
    // The range includes both ends: port 80 with 2 retries tries 80, 81 and 82, and the first that
    // opens is kept.
    for (; p <= port + retries; ++p) {
        sid = socketOpenConnection(ip, p, websAccept, 0);
        if (sid >= 0)
            break;
    }
    if (sid < 0) {
        // When every try failed p stands one past the last port tried, hence the minus one.
        error(E_L, E_USER, "Couldn't open a socket on ports %d - %d", port, p - 1);
        return -1;
    }
    websPort = p;
    websListenSid = sid;
    bfreeSafe(websHostUrl);
    bfreeSafe(websIpaddrUrl);
    websHostUrl = websIpaddrUrl = nullptr;
    if (p == HTTP_DEFAULT_PORT) {
        websHostUrl = bstrdup(websHost);
        websIpaddrUrl = bstrdup(websIpaddr);
    } else {
        fmtAlloc(&websHostUrl, WEBS_URL_TEXT_LIMIT, "%s:%d", websHost, p);
        fmtAlloc(&websIpaddrUrl, WEBS_URL_TEXT_LIMIT, "%s:%d", websIpaddr, p);
    }
    trace(0, "webs: Listening for HTTP requests at address %s for host %s\n", websIpaddrUrl,
          websHostUrl);
    return p;
}

void websCloseListen() {
    if (websListenSid >= 0) {
        socketCloseConnection(websListenSid);
        websListenSid = -1;
    }
    bfreeSafe(websHostUrl);
    bfreeSafe(websIpaddrUrl);
    websHostUrl = websIpaddrUrl = nullptr;
}

// websHostUrl is not rebuilt here: it takes the host at the moment websOpenListen runs, so the
// host is set before that.
void websSetHost(const char* host) { fmtStatic(websHost, sizeof websHost, "%s", host ? host : ""); }

void websSetIpaddr(const char* ipaddr) {
    fmtStatic(websIpaddr, sizeof websIpaddr, "%s", ipaddr ? ipaddr : "");
}

void websSetRealm(const char* realm) {
    fmtStatic(websRealm, sizeof websRealm, "%s", realm ? realm : "");
}

char* websGetRealm() { return websRealm; }

void websSetDigestRealm(const char* realm) {
    fmtStatic(websDigestRealm, sizeof websDigestRealm, "%s", realm ? realm : "");
}

char* websGetDigestRealm() { return websDigestRealm; }

char* websGetHost() { return websHost; }
char* websGetIpaddr() { return websIpaddr; }
int websGetPort() { return websPort; }
// Null while nothing is listening, unless websSetHostUrl has set a text; the buffers returned by
// websGetHost and websGetIpaddr are never null.
char* websGetHostUrl() { return websHostUrl; }
char* websGetIpaddrUrl() { return websIpaddrUrl; }

int websMimeDefine(const char* ext, const char* type) {
    if (websMime < 0 || !ext || !type)
        return -1;
    return symEnter(websMime, ext, valueString(type, VALUE_ALLOCATE), 0) ? 0 : -1;
}

void websSetHostUrl(const char* url) {
    bfreeSafe(websHostUrl);
    websHostUrl = url ? bstrdup(url) : nullptr;
}

int websIsReservedVar(const char* name) {
    // The prefix covers header names nobody can list in advance; the fixed names follow in the
    // table below.
    if (std::strncmp(name, HEADER_VAR_PREFIX, std::strlen(HEADER_VAR_PREFIX)) == 0)
        return 1;
    for (const char* reserved : reservedVars)
        if (std::strcmp(name, reserved) == 0)
            return 1;
    return 0;
}

void websSetVar(webs_t wp, const char* name, const char* value) {
    // The table keeps its own copy, so the caller may free value at once. Null is stored as an
    // empty text, so the variable exists either way.
    symEnter(wp->vars, name, valueString(value ? value : "", VALUE_ALLOCATE), 0);
}

namespace {

// What enterServerVars enters: a lookup of any other name needs none of them.
const char* const serverVarNames[] = {
    "GATEWAY_INTERFACE", "SERVER_HOST", "SERVER_NAME", "SERVER_URL",
    "REMOTE_HOST", "REMOTE_ADDR", "PATH_INFO", "SERVER_PORT",
    "SERVER_ADDR", "SERVER_SOFTWARE", "SERVER_PROTOCOL", "SESSION_SECURE",
};

// The table as far as it must be for this one name.
sym_fd_t varsFor(webs_t wp, const char* name) {
    // Comparing the first letter spares most names the strcmp. Once the server's variables are in,
    // the loop is skipped altogether.
    if (wp->envPending && name)
        for (const char* server : serverVarNames)
            if (server[0] == name[0] && std::strcmp(name, server) == 0)
                return websRequestVars(wp);
    return wp->vars;
}

}  // namespace

char* websGetVar(webs_t wp, const char* name, const char* dflt) {
    // Three results: the default when there is no such variable, the stored text, or an empty text
    // when the value is not a string. The stored text belongs to the table, so the caller does not
    // free it and copies it if the variable may change.
    if (sym_t* sp = symLookup(varsFor(wp, name), name)) {
        if (sp->content.valid && sp->content.type == VALUE_STRING && sp->content.value.string)
            return sp->content.value.string;
        return const_cast<char*>("");
    }
    return const_cast<char*>(dflt);
}

int websTestVar(webs_t wp, const char* name) {
    if (!name || !*name)
        return 0;
    // Tests for presence only: a variable holding an empty text counts as set.
    return symLookup(varsFor(wp, name), name) ? 1 : 0;
}

int websCompareVar(webs_t wp, const char* name, const char* value) {
    // The marker stands in for an undefined variable, so comparing one with an empty text gives 0
    // and not a match.
    return std::strcmp(value, websGetVar(wp, name, " __UNDEF__ ")) == 0 ? 1 : 0;
}

// Deleting one of the server's variables enters the whole set first. It then stays deleted,
// because envPending is off and nothing enters it again.
int websDeleteVar(webs_t wp, const char* name) { return symDelete(varsFor(wp, name), name); }

const char* websLocalAddr(webs_t wp) {
    // Asked of the socket once and then kept in the record. A failure leaves the text empty, so
    // the next call tries again.
    if (!wp->localAddr[0]) {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        socketRec* sp = socketPtr(wp->socketId);
        if (!sp || getsockname(sp->fd, reinterpret_cast<sockaddr*>(&local), &len) < 0 ||
            !inet_ntop(AF_INET, &local.sin_addr, wp->localAddr, sizeof wp->localAddr))
            wp->localAddr[0] = '\0';
    }
    return wp->localAddr;
}

namespace {

// A server variable a handler has not set itself already.
void enterUnset(webs_t wp, const char* name, const char* value) {
    // Looks in the table directly, as this runs in the middle of entering the set.
    if (!symLookup(wp->vars, name))
        websSetVar(wp, name, value);
}

// The server's variables, entered when something first reads the table:
// static files and errors never do. A handler's own value of one stays,
// as it would have replaced the entered one.
void enterServerVars(webs_t wp) {
    if (!wp->envPending)
        return;
    // Cleared first, so lookups from here on go straight to the table and the set is entered once
    // for each websSetEnv.
    wp->envPending = false;
    char number[16];
    enterUnset(wp, "GATEWAY_INTERFACE", "CGI/1.1");
    enterUnset(wp, "SERVER_HOST", websHost);
    enterUnset(wp, "SERVER_NAME", websHost);
    enterUnset(wp, "SERVER_URL", websHostUrl);
    enterUnset(wp, "REMOTE_HOST", wp->peerAddr);
    enterUnset(wp, "REMOTE_ADDR", wp->peerAddr);
    enterUnset(wp, "PATH_INFO", wp->path);
    enterUnset(wp, "SERVER_PORT", stritoa(websPort, number, sizeof number));
    enterUnset(wp, "SERVER_ADDR", websLocalAddr(wp));
    enterUnset(wp, "SERVER_SOFTWARE", WEBS_NAME "/" WEBS_VERSION);
    enterUnset(wp, "SERVER_PROTOCOL", wp->version);
    enterUnset(wp, "SESSION_SECURE", secure(wp) ? "1" : "0");
}

}  // namespace

// For code that needs the table itself: reading wp->vars directly could miss the server's
// variables.
sym_fd_t websRequestVars(webs_t wp) {
    enterServerVars(wp);
    return wp->vars;
}

void websSetEnv(webs_t wp) {
    // the query as it is now: the body may still be appended to it
    websSetVar(wp, "QUERY_STRING", wp->query);
    wp->envPending = true;

    if (!wp->query)
        return;
    // The cutting and decoding below write zeros into the text, so they work on a copy and
    // wp->query stays whole.
    replaceText(wp->queryCopy, wp->query);
    if (!wp->queryCopy)
        return;
    char* cursor = wp->queryCopy;
    // Splits first and decodes each part afterwards: "a=1&b=x%26y&a=2" gives b the value "x&y",
    // and a the value "1 2" because repeated fields are joined with a blank.
    while (cursor) {
        char* field = cursor;
        cursor = std::strchr(cursor, '&');
        if (cursor)
            *cursor++ = '\0';
        char* value = std::strchr(field, '=');
        if (value)
            *value++ = '\0';
        else
            value = field + std::strlen(field);
        // Decoding in place works because the output is never longer than the input: three
        // characters become one, the others stay one.
        websDecodeUrl(field, field, static_cast<int>(std::strlen(field)));
        websDecodeUrl(value, value, static_cast<int>(std::strlen(value)));
        // Checked after decoding, so an encoded spelling of a reserved name such as REMOTE_USER is
        // caught too. A field without a name is dropped.
        if (!*field || websIsReservedVar(field))
            continue;
        // wp->vars is enough here: the names entered late are all reserved and were skipped above.
        if (sym_t* sp = symLookup(wp->vars, field)) {
            const char* old = sp->content.type == VALUE_STRING && sp->content.value.string
                                  ? sp->content.value.string
                                  : "";
            size_t oldLen = std::strlen(old), valueLen = std::strlen(value);
            // Old text, a blank and the new text, cut at WEBS_MAX_FIELD. At the limit the end of
            // the new value goes first; if the old text fills it alone, not even the blank is
            // added.
            size_t total = oldLen + 1 + valueLen;
            if (total > WEBS_MAX_FIELD)
                total = WEBS_MAX_FIELD;
            auto* joined = static_cast<char*>(balloc(static_cast<int>(total + 1)));
            // Without memory the earlier value of the field stays.
            if (joined) {
                size_t n = oldLen < total ? oldLen : total;
                std::memcpy(joined, old, n);
                if (n < total)
                    joined[n++] = ' ';
                size_t rest = total - n;
                std::memcpy(joined + n, value, rest < valueLen ? rest : valueLen);
                joined[total] = '\0';
                websSetVar(wp, field, joined);
                bfree(joined);
            }
        } else {
            websSetVar(wp, field, value);
        }
    }
}

void websSetRequestPath(webs_t wp, const char* docDir, const char* path) {
    // A null argument leaves that part of the request as it was. PATH_INFO is set right away, and
    // enterUnset later keeps this value.
    if (docDir)
        replaceText(wp->docDir, docDir);
    if (path) {
        replaceText(wp->path, path);
        websSetVar(wp, "PATH_INFO", wp->path);
    }
}

void websSetRequestLpath(webs_t wp, const char* localPath) {
    replaceText(wp->localPath, localPath);
    websSetVar(wp, "PATH_TRANSLATED", wp->localPath);
}

int websGetRequestFlags(webs_t wp) { return wp->flags; }
void websSetRequestFlags(webs_t wp, int flags) { wp->flags = flags; }
int websGetRequestBytes(webs_t wp) { return wp->pageSize; }
void websSetRequestBytes(webs_t wp, int bytes) { wp->pageSize = bytes; }
int websGetRequestWritten(webs_t wp) { return wp->pageSent; }
void websSetRequestWritten(webs_t wp, int written) { wp->pageSent = written; }
char* websGetRequestPath(webs_t wp) { return wp->path ? wp->path : const_cast<char*>(""); }
char* websGetRequestDir(webs_t wp) { return wp->docDir ? wp->docDir : const_cast<char*>(""); }
// Null until a local path is set, and the user name and password can be null as well, unlike the
// path and directory above, which fall back to an empty text.
char* websGetRequestLpath(webs_t wp) { return wp->localPath; }
char* websGetRequestType(webs_t wp) { return wp->mimeType; }
char* websGetRequestIpaddr(webs_t wp) { return wp->peerAddr; }
char* websGetRequestUserName(webs_t wp) { return wp->user; }
char* websGetRequestPassword(webs_t wp) { return wp->password; }

// Goes by the path's extension alone: "/a.css?x.js" gives "text/css", since the query is split off
// first. A URL without an extension gets the type of WEBS_HTM_EXT, and one that is null, empty or
// unparsable gets "text/plain".
char* websUrlType(const char* url, char* buf, int size) {
    const char* type = "text/plain";
    char *parsed = nullptr, *ext = nullptr;
    if (url && *url &&
        websUrlParse(url, &parsed, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &ext) == 0)
        type = mimeTypeOf(ext);
    fmtStatic(buf, size, "%s", type);
    bfreeSafe(parsed);
    return buf;
}
