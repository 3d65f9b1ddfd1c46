/*
 * Sets up the TLS library once per process and wraps an OpenSSL context made from a PEM
 * certificate or a PKCS#12 file. Constructing a secure_context takes a reference on that set-up
 * and checks the protocol, while the SSL_CTX itself comes into being only in open(), so the two
 * load methods raise until then. A PEM context gets its key afterwards from load_private_key(),
 * whereas a PKCS#12 file brings its key and CA certificates along. fail() turns OpenSSL's queued
 * error into an exception and empties the queue.
 */
#include "lum/tcpip/secure_context.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "lum/os/mutex.h"
#include "lum/tcpip/error.h"

namespace {

// A function-local static is built at the first call, so the mutex is ready even for a user
// constructed during static initialisation elsewhere.
lum::os::mutex& setup_mutex() {
    static lum::os::mutex m;
    return m;
}

int references = 0;  // under setup_mutex

// OpenSSL 3 locks for itself; the count only tells when the first user
// arrives.  At 0 nothing is cleaned up: OPENSSL_cleanup is final.
void openssl_setup(unsigned char const* seed, int length) {
    lum::os::mutex_guard g(setup_mutex());
    if (references == 0) {
        if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                             nullptr) != 1)
            throw lum::tcpip::error("secure", "cannot initialise the TLS library");
        // Only the first user's seed is used; secure_random_seed() gives a null one, and then
        // RAND_seed is not called.
        if (seed && length > 0)
            RAND_seed(seed, length);
    }
    // Counted only after a successful set-up, so when the first attempt throws, the count stays 0
    // and the next user tries again.
    ++references;
}

// Raises `where` with the library's text for its latest error, or the
// system's when the library has none, and leaves the thread's error
// queue empty for the next TLS call.
[[noreturn]] void fail(char const* where, int system_error = 0) {
    unsigned long code = ERR_peek_last_error();
    std::string what;
    if (code != 0) {
        char text[1024];
        ERR_error_string_n(code, text, sizeof text);
        what = text;
    }
    ERR_clear_error();
    if (what.empty() && system_error != 0)
        throw lum::tcpip::error(where, system_error);
    throw lum::tcpip::error(where, what.empty() ? std::string("unknown error") : what);
}

// The values without a role suffix, such as sslv23, are not client-only: they may serve, so open()
// demands a certificate for them in PEM format.
bool client_only(lum::tcpip::secure_context::protocols p) {
    using c = lum::tcpip::secure_context;
    return p == c::sslv2_client || p == c::sslv3_client || p == c::sslv23_client ||
           p == c::tlsv1_client;
}

// Owns what PKCS12_parse hands out, so a throw in the middle of open() releases it; the free
// functions accept members that are still null.
struct pkcs12_parts {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* ca = nullptr;
    ~pkcs12_parts() {
        EVP_PKEY_free(key);
        X509_free(certificate);
        sk_X509_pop_free(ca, X509_free);
    }
};

}  // namespace

void openssl_initialise() {
    unsigned char* seed = nullptr;
    int length = 0;
    lum::tcpip::secure_random_seed(seed, length);
    openssl_setup(seed, length);
}

void openssl_finished() {
    lum::os::mutex_guard g(setup_mutex());
    // An unmatched call leaves the count at 0; at -1 the next user would not be taken for the
    // first and would skip the set-up.
    if (references > 0)
        --references;
}

namespace lum::tcpip {

void secure_random_seed(unsigned char*& seed, int& length) {
    seed = nullptr;
    length = 0;
}

ssl_method_st const* secure_method(secure_context::protocols protocol) {
    switch (protocol) {
    case secure_context::sslv2:
    case secure_context::sslv3:
    case secure_context::sslv23:
    case secure_context::tlsv1:
        return TLS_method();
    case secure_context::sslv2_client:
    case secure_context::sslv3_client:
    case secure_context::sslv23_client:
    case secure_context::tlsv1_client:
        return TLS_client_method();
    case secure_context::sslv2_server:
    case secure_context::sslv3_server:
    case secure_context::sslv23_server:
    case secure_context::tlsv1_server:
        return TLS_server_method();
    }
    throw error("secure", "invalid protocol");
}

void secure_dump_errors() {
    ERR_print_errors_fp(stdout);
    std::fflush(stdout);
}

secure_context::secure_context(std::string const& label, protocols protocol, cert_formats format,
                               char const* certificate)
    : label_(label), protocol_(protocol), format_(format),
      certificate_(certificate ? certificate : "") {
    unsigned char* seed = nullptr;
    int length = 0;
    secure_context::random_seed(seed, length);
    openssl_setup(seed, length);
    try {
        // Called only for its throw on an unknown protocol. The destructor does not run for a
        // constructor that throws, so the handler gives the reference back itself.
        secure_method(protocol);
    } catch (...) {
        openssl_finished();
        throw;
    }
}

secure_context::~secure_context() {
    close();
    openssl_finished();
}

void secure_context::open(std::string const& certificate, protocols protocol,
                          cert_formats format) {
    if (handle_)
        throw error("secure: open", "already opened");
    // Stored before the attempt, so after a failure a plain open() tries again with these values.
    protocol_ = protocol;
    format_ = format;
    certificate_ = certificate;
    open();
}

void secure_context::open() {
    if (handle_)
        throw error("secure: open", "already opened");
    // Owned locally until everything has succeeded: a throw below frees the context and handle_
    // stays null.
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(secure_method(protocol_)),
                                                               &SSL_CTX_free);
    if (!context) {
        ERR_clear_error();
        throw error("secure: open", "cannot get a new context");
    }
    SSL_CTX* ctx = context.get();
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1)
        fail("secure: open: protocol versions");

    X509* kept_certificate = nullptr;
    if (format_ == pem) {
        // A pure client may go without a certificate. No key is looked for in this branch, since
        // load_private_key() adds it later.
        if (!client_only(protocol_) && certificate_.empty())
            throw error("secure: open", "no certificate");
        if (!certificate_.empty() &&
            SSL_CTX_use_certificate_file(ctx, certificate_.c_str(), SSL_FILETYPE_PEM) <= 0)
            fail("secure: open: loading cert");
    } else {
        std::FILE* file = std::fopen(certificate_.c_str(), "rb");
        if (!file)
            fail("secure: open: loading pkcs12", errno);
        PKCS12* p12 = d2i_PKCS12_fp(file, nullptr);
        std::fclose(file);
        if (!p12)
            fail("secure: open: reading pkcs12");
        pkcs12_parts parts;
        // The certificate pages store these files without a password.
        int parsed = PKCS12_parse(p12, "", &parts.key, &parts.certificate, &parts.ca);
        PKCS12_free(p12);
        if (parsed != 1)
            fail("secure: open: parse pkcs12");
        // The context takes its own references on certificate and key, so parts can still free its
        // pointers.
        if (!parts.certificate || SSL_CTX_use_certificate(ctx, parts.certificate) != 1)
            fail("secure: open: cannot use certificate");
        if (!parts.key || SSL_CTX_use_PrivateKey(ctx, parts.key) != 1)
            fail("secure: open: cannot use private key");
        if (SSL_CTX_check_private_key(ctx) != 1)
            fail("secure: open: key doesn't match certificate");
        // The store belongs to the context and is not freed here. For a null stack sk_X509_num
        // answers -1, so the loop does not run.
        X509_STORE* store = SSL_CTX_get_cert_store(ctx);
        for (int i = 0; i < sk_X509_num(parts.ca); ++i) {
            X509* ca = sk_X509_value(parts.ca, i);
            if (X509_STORE_add_cert(store, ca) != 1)
                fail("secure: open: cannot add certificate to certificate chain "
                     "(X509_STORE_add_cert)");
            if (SSL_CTX_add_client_CA(ctx, ca) != 1)
                fail("secure: open: cannot add certificate to client CA list "
                     "(SSL_CTX_add_client_CA)");
        }
        // Ownership moves out of parts, to be freed by close(); nothing from here to the end of
        // open() throws, so the pointer cannot get lost.
        kept_certificate = parts.certificate;
        parts.certificate = nullptr;
    }

    SSL_CTX_set_options(ctx, SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
    // Not a quiet shutdown: without our close_notify a TLS 1.3 peer
    // cannot tell our end from a cut connection, and reports an error.
    SSL_CTX_sess_set_cache_size(ctx, 128);
    handle_ = context.release();
    pkcs12_certificate_ = kept_certificate;
}

void secure_context::close() {
    if (!handle_)
        return;
    SSL_CTX_free(handle_);
    handle_ = nullptr;
    X509_free(pkcs12_certificate_);
    pkcs12_certificate_ = nullptr;
}

void secure_context::random_seed(unsigned char*& seed, int& length) {
    secure_random_seed(seed, length);
}

void secure_context::load_peer_verification_certificate(std::string const& file) {
    if (!handle_)
        throw error("secure", "not opened");
    if (!ca_file_.empty())
        throw error("secure", "ca already loaded");
    ca_file_ = file;
    if (SSL_CTX_load_verify_locations(handle_, file.c_str(), nullptr) != 1)
        fail("secure: cannot load ca certificate file.");
    STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(file.c_str());
    if (!names)
        fail("secure: cannot load CA certificate file.");
    // The context takes over the list, so it is not freed here; it replaces the client CA names
    // open() may have added from a PKCS#12 file.
    SSL_CTX_set_client_CA_list(handle_, names);
    // A peer that shows a certificate must chain to this CA; a server
    // still takes clients that show none.
    SSL_CTX_set_verify(handle_, SSL_VERIFY_PEER, nullptr);
}

void secure_context::load_private_key(std::string const& file) {
    if (!handle_)
        throw error("secure", "not opened");
    if (!key_file_.empty())
        throw error("secure", "key already loaded");
    key_file_ = file;
    if (SSL_CTX_use_PrivateKey_file(handle_, file.c_str(), SSL_FILETYPE_PEM) <= 0)
        fail("secure: loading private key");
    // Compares the key with the certificate already in the context, so it fails when open() was
    // given none.
    if (SSL_CTX_check_private_key(handle_) <= 0)
        fail("secure: verifing private key");
}

}  // namespace lum::tcpip
