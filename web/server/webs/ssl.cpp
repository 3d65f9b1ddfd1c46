// HTTPS: the server's TLS context, the listener on port 443, and each
// connection's handshake driven by the select loop.  After it the
// connection's TLS is its socket's transport: the engine reads and writes
// a secure request as a plain one, and nothing waits for the peer.
#include "webs/ssl.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "lum/tcpip/secure_context.h"
#include "webs/webs.h"

// A connection's TLS: owned by its socket, whose transport it is, so it
// lives as long as the connection, past the request when the answer is
// still being sent.
struct websSSL_t {
    SSL* ssl;
    bool broken;  // a fatal error: no close alert
};

namespace {

constexpr int SSL_PORT = 443;
constexpr long SESSION_CACHE = 128;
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

// The transport: what a record cannot take now waits for writability (a
// send is repeated with the same bytes); the end of input, whether
// announced or not, is an end.
int failure(websSSL_t* tls, int rc, int* errCode) {
    int const saved = errno;
    switch (SSL_get_error(tls->ssl, rc)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        *errCode = EWOULDBLOCK;
        break;
    case SSL_ERROR_SYSCALL:
        tls->broken = true;
        *errCode = saved ? saved : EPIPE;
        break;
    default:
        tls->broken = true;
        *errCode = EPROTO;
        break;
    }
    ERR_clear_error();
    return -1;
}

int tlsSend(void* context, const char* buf, int len, int* errCode) {
    auto tls = static_cast<websSSL_t*>(context);
    ERR_clear_error();
    int rc = SSL_write(tls->ssl, buf, len);
    return rc > 0 ? rc : failure(tls, rc, errCode);
}

int tlsRecv(void* context, char* buf, int len, int* errCode) {
    auto tls = static_cast<websSSL_t*>(context);
    ERR_clear_error();
    int rc = SSL_read(tls->ssl, buf, len);
    if (rc > 0)
        return rc;
    if (SSL_get_error(tls->ssl, rc) == SSL_ERROR_ZERO_RETURN) {
        ERR_clear_error();
        return 0;
    }
    return failure(tls, rc, errCode);
}

// One close alert (not waiting for the peer's), then the connection's
// TLS is gone.
void tlsRelease(void* context) {
    auto tls = static_cast<websSSL_t*>(context);
    if (!tls->broken && SSL_is_init_finished(tls->ssl))
        SSL_shutdown(tls->ssl);
    SSL_free(tls->ssl);
    ERR_clear_error();
    bfree(tls);
}

const socketTransport tlsTransport = {tlsSend, tlsRecv, tlsRelease};

void handshake(webs_t wp) {
    ERR_clear_error();
    int rc = SSL_accept(wp->tls->ssl);
    if (rc == 1) {
        wp->flags |= WEBS_FLAG_TLS_READY;
        socketCreateHandler(wp->socketId, SOCKET_EVENT_READABLE, websSSLEvent, wp);
        // the request may already wait inside the TLS buffers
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
        wp->tls->broken = true;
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
    if (!sp) {
        websFree(wp);
        return -1;
    }
    if (std::strcmp(peerAddr, "127.0.0.1") == 0 || std::strcmp(peerAddr, websGetIpaddr()) == 0 ||
        std::strcmp(peerAddr, websGetHost()) == 0)
        wp->flags |= WEBS_FLAG_LOCAL;
    wp->flags |= WEBS_FLAG_SECURE;
    socketSetBlock(sid, 0);

    SSL* ssl = SSL_new(sslctx);
    auto* tls = static_cast<websSSL_t*>(balloc(sizeof(websSSL_t)));
    if (!ssl || !tls || !SSL_set_fd(ssl, sp->fd)) {
        SSL_free(ssl);
        bfreeSafe(tls);
        ERR_clear_error();
        websFree(wp);
        return -1;
    }
    SSL_set_accept_state(ssl);
    tls->ssl = ssl;
    tls->broken = false;
    socketSetTransport(sid, &tlsTransport, tls);
    wp->tls = tls;
    wp->timerId = websSchedCallBack(WEBS_TIMEOUT_MS, websTimeout, wp);
    trace(8, "webs: accept https request from %s\n", peerAddr);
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
    // TLS 1.2 and 1.3 only; the close alert is sent (no quiet shutdown).
    // Records leave as the socket takes them (a send is repeated from the
    // output queue, which may have moved); no renegotiation wants a read
    // in the middle of a write.
    SSL_CTX_set_min_proto_version(sslctx, TLS1_2_VERSION);
    SSL_CTX_set_mode(sslctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_options(sslctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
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
