// The HTTP engine of the server core: one request record per connection,
// the request parser, responses and completion, the URL handler chain with
// static pages, forms, in-process CGIs and CGI body streams.
//
// A connection carries exactly one request and is closed when it
// completes.  Everything runs on the web thread; nothing is locked.
#pragma once

#include <ctime>

#include "webs/emf.h"
#include "webs/socket.h"

// ---------------------------------------------------------------- names and limits

#define WEBS_NAME "Tolvane-Webs"
#define WEBS_VERSION "2.1.8"
#define WEBS_DEFAULT_REALM "Tolvane"
#define WEBS_HTM_EXT ".htm"

enum {
    WEBS_HOST_SIZE = 64,
    WEBS_ADDR_SIZE = 32,
    WEBS_MIME_SIZE = 64,
    WEBS_HEADER_INIT = 512,         // header queue: 6143 characters at most
    WEBS_HEADER_LIMIT = 5120,
    WEBS_VARS_SIZE = 64,            // 61 buckets
    WEBS_MIME_TABLE_SIZE = 256,     // 251 buckets
    WEBS_FORM_TABLE_SIZE = 64,
    WEBS_BODY_PIECE = 256,          // body bytes read at a time
    WEBS_MAX_FIELD = 255,           // a form variable joined from repeats
    WEBS_MAX_PATH_SEGMENTS = 64,
    WEBS_TIMEOUT_MS = 60000,        // a request without activity
    WEBS_RETRY_MS = 1000,
    WEBS_MAX_RETRIES = 30,
    WEBS_MAX_BASIC = 254,           // decoded Basic credentials
    WEBS_WRITE_CHUNK = 512,         // the page writer's piece
    WEBS_ERROR_LIMIT = 1000,
    WEBS_REDIRECT_LIMIT = 4176,
    WEBS_MAX_NAME_LOOK = 254,       // path looked at for a form or CGI name
    WEBS_ENV_ENTRY = 254,
};

// ---------------------------------------------------------------- the request record

enum {
    WEBS_FLAG_KEEP_ALIVE = 0x2,
    WEBS_FLAG_COOKIE = 0x8,
    WEBS_FLAG_IF_MODIFIED = 0x10,
    WEBS_FLAG_POST = 0x20,
    WEBS_FLAG_LOCAL = 0x40,
    WEBS_FLAG_ASP = 0x100,
    WEBS_FLAG_HEAD = 0x200,
    WEBS_FLAG_CLEN = 0x400,
    WEBS_FLAG_BODY = 0x2000,
    WEBS_FLAG_CGI = 0x4000,
    WEBS_FLAG_SECURE = 0x8000,
    WEBS_FLAG_BASIC = 0x10000,
    WEBS_FLAG_DIGEST = 0x20000,
    WEBS_FLAG_HEADER_SENT = 0x40000,
    WEBS_FLAG_TLS_READY = 0x80000,
    WEBS_FLAG_STALE = 0x100000,     // the Digest nonce had expired
};

enum {
    WEBS_STATE_BEGIN = 1,
    WEBS_STATE_HEADER = 2,
    WEBS_STATE_BODY_TO_EOF = 4,
    WEBS_STATE_BODY_BY_LENGTH = 8,
    WEBS_STATE_RUNNING = 16,
    WEBS_STATE_RETRY = 32,
};

struct websSSL_t;        // the HTTPS connection state
struct websCgiStream_t;  // a CGI body stream

struct websRec;
typedef websRec* webs_t;

struct websRec {
    ringq_t header;                // header lines so far, joined by "\n"
    time_t ifModifiedSince;        // seconds since 1970, 0 none
    sym_fd_t vars;                 // request variables
    long lastActivity;             // seconds of the core's clock
    int timerId;                   // -1 none
    char peerAddr[WEBS_ADDR_SIZE];
    char localAddr[WEBS_ADDR_SIZE];  // empty until first asked for
    char mimeType[WEBS_MIME_SIZE];
    char* docDir;
    char* path;                    // decoded and normalised path
    char* url;                     // the URL as received
    char* host;
    char* localPath;
    char* query;                   // query as received, then the body
    char* queryCopy;
    char* authScheme;
    char* password;
    char* user;
    char* cookie;
    char* agent;
    char* scheme;
    char* version;
    int socketId;
    int listenerId;
    int port;
    int state;
    int flags;
    bool envPending;               // the server's variables not yet entered
    int bodyLeft;                  // body bytes still to read
    int index;                     // index in webs
    char* bodyFile;                // scratch file of a CGI body
    int pageFd;                    // -1 none
    int pageSize;
    int pageSent;
    void (*onWritable)(webs_t wp);
    int retries;
    websCgiStream_t* streamState;
    char* realm;
    char* nonce;
    char* digestResponse;
    char* uri;
    char* opaque;
    char* nc;
    char* cnonce;
    char* qop;
    websSSL_t* tls;                // the connection's TLS, owned by its socket
    int pageKept;                  // the kept page pageFd reads, -1 none (webs/page.cpp)
};

extern webs_t* webs;
extern int websMax;

// ---------------------------------------------------------------- server and request (engine)

int websOpenServer(const char* ip, int port, int retries);
void websCloseServer();
int websOpenListen(const char* ip, int port, int retries);
void websCloseListen();
int websAccept(int sid, char* peerAddr, int port, int listenSid);
void websReadEvent(webs_t wp);
webs_t websAlloc(int sid);
int websValid(webs_t wp);

void websSetHost(const char* host);
void websSetIpaddr(const char* ipaddr);
void websSetRealm(const char* realm);
char* websGetRealm();
// The realm of the stored password digests, which a Digest challenge
// must name (the Basic challenge names the server's realm).
void websSetDigestRealm(const char* realm);
char* websGetDigestRealm();
char* websGetHost();
char* websGetIpaddr();
int websGetPort();
char* websGetHostUrl();
char* websGetIpaddrUrl();
void websSetHostUrl(const char* url);
extern char* webCgiPath;  // URL prefix of the in-process CGIs (owned copy)
// Adds or replaces the type of a file extension (".svg") in the MIME
// table of an open server; 0 or -1.
int websMimeDefine(const char* ext, const char* type);
void websConnectionEvent(int sid, int mask, void* data);

void websSetVar(webs_t wp, const char* name, const char* value);
char* websGetVar(webs_t wp, const char* name, const char* dflt);
int websTestVar(webs_t wp, const char* name);
int websCompareVar(webs_t wp, const char* name, const char* value);
int websDeleteVar(webs_t wp, const char* name);
void websSetEnv(webs_t wp);
// The request's variables, the server's own entered on first use.
sym_fd_t websRequestVars(webs_t wp);
// The address the connection was accepted on, "" if the socket is gone.
const char* websLocalAddr(webs_t wp);
void websSetRequestPath(webs_t wp, const char* docDir, const char* path);
void websSetRequestLpath(webs_t wp, const char* localPath);

int websGetRequestFlags(webs_t wp);
void websSetRequestFlags(webs_t wp, int flags);
int websGetRequestBytes(webs_t wp);
void websSetRequestBytes(webs_t wp, int bytes);
int websGetRequestWritten(webs_t wp);
void websSetRequestWritten(webs_t wp, int written);
char* websGetRequestPath(webs_t wp);
char* websGetRequestDir(webs_t wp);
char* websGetRequestLpath(webs_t wp);
char* websGetRequestType(webs_t wp);
char* websGetRequestIpaddr(webs_t wp);
char* websGetRequestUserName(webs_t wp);
char* websGetRequestPassword(webs_t wp);

// A form field may not set what the engine, the handler chain or the
// login step sets (true for such a name).
int websIsReservedVar(const char* name);

// ---------------------------------------------------------------- URLs, decoding, MIME, dates

int websUrlParse(const char* url, char** buf, char** host, char** path, char** port,
                 char** query, char** proto, char** tag, char** ext);
char* websUrlType(const char* url, char* buf, int size);
void websDecodeUrl(char* out, const char* in, int len);
int websDecode64(char* out, const char* in, int size);
void websEncode64(char* out, const char* in, int size);

// The path made canonical: "\" as "/", "//" as "/", "." dropped, ".."
// resolved without climbing above the root, at most 64 segments, a
// trailing "/" kept.  None for an invalid path (only ".." above the
// root kept nothing, or too many segments).
char* websNormalizePath(const char* path);

// Seconds since 1970 of an HTTP date in any of its three forms, 0 when
// the text is no date.
time_t websParseDate(const char* text);

// ---------------------------------------------------------------- responses (6.112)

void websResponse(webs_t wp, int code, const char* message, const char* redirect);
void websError(webs_t wp, int code, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void websRedirect(webs_t wp, const char* url);
int websWrite(webs_t wp, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Neither waits for the client: what the connection cannot take now
// waits in its output queue and leaves as the client reads (a client that
// takes nothing is closed by the request's time-out, or after completion
// by the same time without progress).
int websWriteBlock(webs_t wp, const char* buf, int len);
// Like websWriteBlock, but the bytes wait in the output queue until it
// holds a window's worth or the request completes (page output in a few
// large sends).
int websWriteQueued(webs_t wp, const char* buf, int len);
// The open file's next `length` bytes, sent after what was written so
// far; the request owns fd from here on.  0, or -1.
int websWriteFile(webs_t wp, int fd, long long length);
int websWriteDataNonBlock(webs_t wp, const char* buf, int len);
void websDone(webs_t wp, int code);
void websFree(webs_t wp);
void websTimeout(void* arg, int id);
void websTimeoutCancel(webs_t wp);
void websSetTimeMark(webs_t wp);
struct websStatType;
char* websGetDateString(websStatType* info);
// The same text, the caller's until the thread's next call; none on failure.
const char* websDateText(websStatType* info);
const char* websErrorMsg(int code);
void websHeader(webs_t wp);
void websFooter(webs_t wp);
char* websEscapeHtml(const char* text);

// ---------------------------------------------------------------- URL handler chain (6.104)

enum {
    URL_HANDLER_FIRST = 0x1,
    URL_HANDLER_LAST = 0x2,
};

// Answers 0 (not mine), 1 (handled) or 2 (call me again in a second).
typedef int (*websUrlHandlerProc)(webs_t wp, char* urlPrefix, char* webDir, void* arg,
                                  char* url, char* path, char* query);

int websUrlHandlerOpen();
void websUrlHandlerClose();
int websUrlHandlerDefine(const char* prefix, const char* directory, void* arg,
                         websUrlHandlerProc routine, int flags);
int websUrlHandlerDelete(websUrlHandlerProc routine);
int websUrlArgHandlerDelete(websUrlHandlerProc routine, void* arg);
int websUrlHandlerRequest(webs_t wp);
int websPublish(const char* prefix, const char* docDir);
char* websGetPublishDir(const char* path, char** prefix);

// static pages
void websSetDefaultDir(const char* dir);
char* websGetDefaultDir();
void websSetDefaultPage(const char* page);
char* websGetDefaultPage();
void websDefaultClose();
int websDefaultHandler(webs_t wp, char* urlPrefix, char* webDir, void* arg, char* url,
                       char* path, char* query);
int websValidateUrl(webs_t wp, const char* path);

struct websStatType {
    long size;       // bytes
    int isDir;
    time_t mtime;    // seconds since 1970
};

// The header of a page (info none: an ASP page, sent without length,
// time or caching); 0, or -1 when it cannot be written.
int websWritePageHeader(webs_t wp, websStatType* info);

int websPageOpen(webs_t wp, const char* localPath, const char* path, int mode, int perm);
void websPageClose(webs_t wp);
int websPageStat(webs_t wp, const char* localPath, const char* path, websStatType* info);
int websPageIsDirectory(const char* localPath);
int websPageReadData(webs_t wp, char* buf, int len);
void websPageSeek(webs_t wp, long offset);
// Closes the pages kept open between requests.
void websPageCacheClose();

// forms
int websFormOpen();
void websFormClose();
int websFormDefine(const char* name, websFormProc routine, void* arg);
// The path segment after the first one ("/cgi/upload" gives "upload"),
// looked for within the path's first 254 characters.
bool websSecondSegment(const char* path, char* out, size_t size);
int websFormHandler(webs_t wp, char* urlPrefix, char* webDir, void* arg, char* url, char* path,
                    char* query);

// CGI
int websCgiHandler(webs_t wp, char* urlPrefix, char* webDir, void* server, char* url,
                   char* path, char* query);
void websCgiCleanup();

// CGI body streams
typedef void* (*websCGIStreamOpenProc)(webs_t wp);
typedef int (*websCGIStreamWriteProc)(void* arg, webs_t wp, char* buf, int len);
typedef int (*websCGIStreamCloseProc)(void* arg, webs_t wp);
typedef void (*websCGIStreamCleanupProc)(void* arg);

int websCGIStreamDefineHandler(const char* path, websCGIStreamOpenProc open,
                               websCGIStreamWriteProc write, websCGIStreamCloseProc close,
                               websCGIStreamCleanupProc cleanup);
int websCGISpawnDefinePath(const char* path);
int websCGISpawnCheckRequest(webs_t wp);
void websCGIStreamsDisable(int on);
int websCGIStreamOpen(webs_t wp);
int websCGIStreamWrite(webs_t wp, char* buf, int len);
int websCGIStreamClose(webs_t wp, int complete);
void websCGIStreamCleanup(webs_t wp);
void* websCGIStreamGetArg(webs_t wp);
// Drops every stream handler and spawn path (the last websCloseServer).
void websCGIStreamsClose();

// The CGI scratch file: created once, exclusively and for the owner only,
// when its name is taken (0, or -1 when it cannot be made).
int websCreateBodyFile(const char* name);

// A CGI record that took the request's scratch file over (1), so freeing
// the request leaves the file to the CGI clean-up.
int websCgiOwnsRequest(webs_t wp);

// ---------------------------------------------------------------- supplied by the other layers
//
// The object layer: CGI launch and completion, scratch names, the default
// hooks and the log line; the script engine: the ASP function table and
// page processor; the login layer: the Digest challenge's nonce and
// opaque token.

int websLaunchCgiProc(void* server, webs_t wp, char* program, char** args, char** env,
                      char* inputFile, char* outputFile);
int websCheckCgiProc(void* server, int handle);
// A scratch file for a CGI body, created exclusively and for the owner
// only (websCreateBodyFile): its name, or none when no new name was had.
char* websGetCgiCommName();
void defaultErrorHandler(int etype, char* text);
void defaultTraceHandler(int level, char* text);
bool defaultTraceShown();  // whether defaultTraceHandler prints anything
void zel_log(const char* text);

int websAspOpen();
void websAspClose();
int websAspRequest(webs_t wp, char* localPath);

char* websCalcNonce(webs_t wp);
char* websCalcOpaque(webs_t wp);
// MD5 as 32 lower-case hex digits in a new block; websMD5 gives none for
// a missing or empty text.
char* websMD5binary(const char* buf, int length);
char* websMD5(const char* text);
// The RFC 2617 response from the request's own user name, realm and
// password fields (the flat-file security handler's check).
char* websCalcDigest(webs_t wp);


