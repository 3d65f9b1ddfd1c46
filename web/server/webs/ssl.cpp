// HTTPS: the server's TLS context, the listener on port 443, each
// connection's handshake driven by the select loop, and the reads,
// line reads, writes and flushes the engine makes on secure requests
// (through a buffering BIO over an SSL BIO over the socket).
#include "webs/ssl.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>
#include <cstring>
#include <string>

#include "lum/tcpip/secure_context.h"
#include "webs/webs.h"

struct websSSL_t {
    SSL* ssl;   // owned by the SSL BIO below bio
    BIO* bio;   // top of the chain: the buffering BIO
};

namespace {

constexpr int SSL_PORT = 443;
constexpr int WRITE_BUFFER = 128;       // the buffering BIO's write buffer
constexpr int WRITE_LIMIT = 1024;       // bytes taken per websSSLWrite
constexpr long SESSION_CACHE = 128;
constexpr int LINE_WAITS = 30;          // one-second waits for a line
constexpr int FLUSH_WAITS = 120;        // idle one-second waits of a flush
constexpr char const* DEFAULT_CA_FILE = "./certs/cacert.pem";
constexpr char const* DEFAULT_CA_PATH = "./certs/";

SSL_CTX* sslctx = nullptr;
int sslListenSid = -1;
bool libraryTaken = false;  // openssl_initialise called, openssl_finished due
char* certFile = nullptr;
char* keyFile = nullptr;
char* caFile = nullptr;
char* caPath = nullptr;
int useCa = 0;

void setText(char** field, const char* value) {
    bfreeSafe(*field);
    *field = value ? bstrdup(value) : nullptr;
}

// One line on the console saying why HTTPS is off, and the trace.
int openFailed(const char* trace_text, const char* file) {
    trace(2, trace_text, file ? file : "");
    std::string line = "webserver: HTTPS off: ";
    line += trace_text;
    if (file) {
        size_t at = line.find("%s");
        if (at != std::string::npos)
            line.replace(at, 2, file);
    }
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    unsigned long code = ERR_peek_last_error();
    if (code) {
        char why[256];
        ERR_error_string_n(code, why, sizeof why);
        line += std::string(" (") + why + ")";
    }
    ERR_clear_error();
    zel_log(line.c_str());
    websSSLClose();
    return -1;
}

void websSSLEvent(int sid, int mask, void* data);

void warnIfBlocking(webs_t wp, const char* where) {
    if (socketGetBlock(wp->socketId)) {
        std::string text = std::string("webserver: ERROR not expecting blocking socket in ") + where;
        zel_log(text.c_str());
    }
}

void handshake(webs_t wp) {
    int rc = SSL_accept(wp->tls->ssl);
    if (rc == 1) {
        wp->flags |= WEBS_FLAG_TLS_READY;
        socketCreateHandler(wp->socketId, SOCKET_EVENT_READABLE, websSSLEvent, wp);
        // the request may already wait inside the TLS buffers
        if (SSL_pending(wp->tls->ssl) > 0)
            websReadEvent(wp);
        return;
    }
    switch (SSL_get_error(wp->tls->ssl, rc)) {
    case SSL_ERROR_WANT_READ:
        socketCreateHandler(wp->socketId, SOCKET_EVENT_READABLE, websSSLEvent, wp);
        return;
    case SSL_ERROR_WANT_WRITE:
        socketCreateHandler(wp->socketId, SOCKET_EVENT_WRITABLE, websSSLEvent, wp);
        return;
    default:
        ERR_clear_error();
        websDone(wp, 0);  // no answer to a failed handshake
    }
}

void websSSLEvent(int, int mask, void* data) {
    auto wp = static_cast<webs_t>(data);
    if (!websValid(wp))
        return;
    if (!(wp->flags & WEBS_FLAG_TLS_READY)) {
        handshake(wp);
        return;
    }
    if (mask & SOCKET_EVENT_READABLE)
        websReadEvent(wp);
    if ((mask & SOCKET_EVENT_WRITABLE) && websValid(wp) && wp->onWritable)
        wp->onWritable(wp);
}

int websSSLAccept(int sid, char* peerAddr, int, int listenSid) {
    webs_t wp = websAlloc(sid);
    if (!wp)
        return -1;
    wp->listenerId = listenSid;
    fmtStatic(wp->peerAddr, sizeof wp->peerAddr, "%s", peerAddr);
    socketRec* sp = socketPtr(sid);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (!sp || getsockname(sp->fd, reinterpret_cast<sockaddr*>(&local), &len) < 0 ||
        !inet_ntop(AF_INET, &local.sin_addr, wp->localAddr, sizeof wp->localAddr)) {
        websFree(wp);
        return -1;
    }
    if (std::strcmp(peerAddr, "127.0.0.1") == 0 || std::strcmp(peerAddr, websGetIpaddr()) == 0 ||
        std::strcmp(peerAddr, websGetHost()) == 0)
        wp->flags |= WEBS_FLAG_LOCAL;
    wp->flags |= WEBS_FLAG_SECURE;
    wp->timerId = websSchedCallBack(WEBS_TIMEOUT_MS, websTimeout, wp);
    trace(8, "webs: accept https request from %s\n", peerAddr);
    socketSetBlock(sid, 0);

    BIO* buffer = BIO_new(BIO_f_buffer());
    SSL* ssl = SSL_new(sslctx);
    BIO* sslBio = BIO_new(BIO_f_ssl());
    BIO* socketBio = BIO_new_socket(sp->fd, BIO_NOCLOSE);
    if (!buffer || !ssl || !sslBio || !socketBio || !BIO_set_write_buffer_size(buffer, WRITE_BUFFER)) {
        BIO_free(buffer);
        SSL_free(ssl);
        BIO_free(sslBio);
        BIO_free(socketBio);
        websTimeoutCancel(wp);
        websFree(wp);
        return -1;
    }
    SSL_set_bio(ssl, socketBio, socketBio);
    SSL_set_accept_state(ssl);
    BIO_set_ssl(sslBio, ssl, BIO_CLOSE);
    BIO_push(buffer, sslBio);
    wp->tls = static_cast<websSSL_t*>(balloc(sizeof(websSSL_t)));
    if (!wp->tls) {
        BIO_free_all(buffer);
        websTimeoutCancel(wp);
        websFree(wp);
        return -1;
    }
    wp->tls->ssl = ssl;
    wp->tls->bio = buffer;
    handshake(wp);
    return 0;
}

}  // namespace

void websSSLSetCertPaths(const char* cert, const char* key, int ca, const char* file,
                         const char* path) {
    setText(&certFile, cert);
    setText(&keyFile, key);
    useCa = ca;
    setText(&caFile, file);
    setText(&caPath, path);
}

int websSSLOpen() {
    if (sslctx)
        return 0;
    std::signal(SIGPIPE, SIG_IGN);
    trace(7, "%s", "SSL: Initializing SSL\n");
    openssl_initialise();
    libraryTaken = true;
    sslctx = SSL_CTX_new(TLS_server_method());
    if (!sslctx)
        return openFailed("SSL: Unable to create SSL context!\n", nullptr);
    // TLS 1.2 and 1.3 only; the close alert is sent (no quiet shutdown)
    SSL_CTX_set_min_proto_version(sslctx, TLS1_2_VERSION);
    SSL_CTX_sess_set_cache_size(sslctx, SESSION_CACHE);
    if (useCa) {
        if (!SSL_CTX_load_verify_locations(sslctx, caFile ? caFile : DEFAULT_CA_FILE,
                                           caPath ? caPath : DEFAULT_CA_PATH) ||
            !SSL_CTX_set_default_verify_paths(sslctx))
            return openFailed("SSL: Unable to set cert verification locations!\n", nullptr);
    }
    if (certFile) {
        if (SSL_CTX_use_certificate_file(sslctx, certFile, SSL_FILETYPE_PEM) <= 0)
            return openFailed("SSL: Unable to set certificate file <%s>\n", certFile);
        const char* key = keyFile ? keyFile : certFile;
        if (SSL_CTX_use_PrivateKey_file(sslctx, key, SSL_FILETYPE_PEM) <= 0) {
            // the library checks the pair while it loads the key
            if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH)
                return openFailed("SSL: Check of private key file <%s> FAILED!\n", key);
            return openFailed("SSL: Unable to set private key file <%s>\n", key);
        }
        if (!SSL_CTX_check_private_key(sslctx))
            return openFailed("SSL: Check of private key file <%s> FAILED!\n", key);
    }
    SSL_CTX_set_verify(sslctx, SSL_VERIFY_NONE, nullptr);
    if (useCa) {
        if (STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(caFile ? caFile : DEFAULT_CA_FILE))
            SSL_CTX_set_client_CA_list(sslctx, names);
    }
    sslListenSid = socketOpenConnection(nullptr, SSL_PORT, websSSLAccept, SOCKET_FLAG_BLOCK);
    if (sslListenSid < 0) {
        std::string text = "SSL: Unable to open SSL socket on port <" + std::to_string(SSL_PORT) + ">!\n";
        return openFailed(text.c_str(), nullptr);
    }
    return 0;
}

void websSSLClose() {
    if (sslctx) {
        SSL_CTX_free(sslctx);
        sslctx = nullptr;
    }
    if (sslListenSid >= 0) {
        socketCloseConnection(sslListenSid);
        sslListenSid = -1;
    }
    if (libraryTaken) {
        openssl_finished();
        libraryTaken = false;
    }
}

int websSSLIsOpen() { return sslListenSid >= 0 ? 1 : 0; }

int websSSLRead(webs_t wp, char* buf, int len) {
    if (!wp->tls)
        return -1;
    warnIfBlocking(wp, "websSSLRead");
    int rc = BIO_read(wp->tls->bio, buf, len);
    if (rc > 0)
        return rc;
    if (BIO_should_retry(wp->tls->bio))
        return 0;
    return rc;
}

int websSSLGets(webs_t wp, char** line) {
    *line = nullptr;
    if (!wp->tls)
        return -1;
    warnIfBlocking(wp, "websSSLGets");
    socketRec* sp = socketPtr(wp->socketId);
    if (!sp)
        return -1;
    ringq_t* lq = &sp->lineQueue;
    int idle = 0;
    for (;;) {
        char c;
        int rc = BIO_read(wp->tls->bio, &c, 1);
        if (rc <= 0) {
            if (!BIO_should_retry(wp->tls->bio))
                return -1;
            int err = 0;
            int found = socketWaitForEvent(sp, SOCKET_EVENT_READABLE, &err);
            if (found < 0)
                return -1;
            if (found == 0 && ++idle >= LINE_WAITS)
                return -1;
            sp = socketPtr(wp->socketId);
            if (!sp)
                return -1;
            continue;
        }
        idle = 0;
        if (c == '\r')
            continue;
        if (c == '\n')
            break;
        if (ringqLen(lq) >= SOCKET_LINE_MAX) {
            ringqFlush(lq);
            return SOCKET_LINE_TOO_LONG;
        }
        if (ringqPutc(lq, c) < 0)
            return -1;
    }
    return socketTakeLine(sp, line);
}

int websSSLWrite(webs_t wp, char* buf, int len) {
    if (!wp->tls)
        return -1;
    warnIfBlocking(wp, "websSSLWrite");
    int rc = BIO_write(wp->tls->bio, buf, len > WRITE_LIMIT ? WRITE_LIMIT : len);
    if (rc > 0)
        return rc;
    if (BIO_should_retry(wp->tls->bio))
        return 0;
    return -1;
}

int websSSLFlush(webs_t wp) {
    if (!wp->tls)
        return -1;
    int idle = 0;
    for (;;) {
        int rc = static_cast<int>(BIO_flush(wp->tls->bio));
        if (rc > 0)
            return rc;
        if (!BIO_should_retry(wp->tls->bio))
            return -1;
        socketRec* sp = socketPtr(wp->socketId);
        if (!sp)
            return -1;
        int err = 0;
        int found = socketWaitForEvent(sp, SOCKET_EVENT_WRITABLE, &err);
        if (found < 0)
            return -1;
        if (found > 0)
            idle = 0;
        else if (++idle >= FLUSH_WAITS)
            return -1;
    }
}

int websSSLEof(websSSL_t* tls) {
    if (!tls || !tls->bio)
        return -1;
    return static_cast<int>(BIO_eof(tls->bio));
}

void websSSLFree(websSSL_t* tls) {
    if (!tls)
        return;
    if (tls->ssl && SSL_is_init_finished(tls->ssl))
        SSL_shutdown(tls->ssl);  // one close alert, not waiting for the peer's
    if (tls->ssl)
        SSL_set_shutdown(tls->ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    BIO_free_all(tls->bio);
    ERR_clear_error();
    bfree(tls);
}

int websSSLSetKeyFile(const char* file) {
    if (!sslctx || !file || SSL_CTX_use_PrivateKey_file(sslctx, file, SSL_FILETYPE_PEM) <= 0 ||
        !SSL_CTX_check_private_key(sslctx))
        return -1;
    return 0;
}

int websSSLSetCertFile(const char* file) {
    if (!sslctx || !file || SSL_CTX_use_certificate_file(sslctx, file, SSL_FILETYPE_PEM) <= 0 ||
        !SSL_CTX_check_private_key(sslctx))
        return -1;
    return 0;
}
