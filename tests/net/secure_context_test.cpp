// TLS contexts from PEM and PKCS#12 credentials and the process-wide set-up.
#include "lum/tcpip/secure_context.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <fstream>
#include <memory>

#include "lum/tcpip/error.h"
#include "peers.h"

namespace {

using lum::tcpip::secure_context;

// Opens secure_context objects from PEM and PKCS#12 files and inspects the OpenSSL context behind
// get_handle(). One set of credentials is made for the whole suite and shared by the tests, which
// read its files and add a few of their own to its folder. A context is constructed with its role,
// format and file, then opened, and only then accepts a private key or CA file. Errors are
// compared as "where / what" text through raised(). A failed open must leave a null handle and an
// object that can be opened again.
class SecureContext : public ::testing::Test {
protected:
    static void SetUpTestSuite() { creds = std::make_unique<lum::test::credentials>(); }
    static void TearDownTestSuite() { creds.reset(); }
    static std::unique_ptr<lum::test::credentials> creds;
};

std::unique_ptr<lum::test::credentials> SecureContext::creds;

using lum::test::raised;

TEST_F(SecureContext, ProtocolValuesPickTheRoleAndOfferOnlyTls12And13) {
    // Relies on the enumerators being consecutive from sslv2 to tlsv1_server. The old protocol
    // names select just the client or server role; the version range is the same for each.
    for (int p = secure_context::sslv2; p <= secure_context::tlsv1_server; ++p) {
        auto protocol = static_cast<secure_context::protocols>(p);
        // A certificate is given for each value because the loop also covers server roles, which
        // cannot open without one.
        secure_context c("test", protocol, secure_context::pem, creds->server_cert.c_str());
        c.open();
        SSL_CTX* ctx = c.get_handle();
        ASSERT_NE(ctx, nullptr) << "protocol " << p;
        EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx), TLS1_2_VERSION) << "protocol " << p;
        EXPECT_EQ(SSL_CTX_get_max_proto_version(ctx), TLS1_3_VERSION) << "protocol " << p;
        EXPECT_TRUE(SSL_CTX_get_options(ctx) & SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
        EXPECT_EQ(SSL_CTX_get_quiet_shutdown(ctx), 0);  // close_notify is sent
        EXPECT_EQ(SSL_CTX_sess_get_cache_size(ctx), 128);
    }
    EXPECT_EQ(raised([] { lum::tcpip::secure_method(static_cast<secure_context::protocols>(12)); }),
              "secure / invalid protocol");
    // The constructor itself throws, so a bad value is caught before open() is called.
    EXPECT_EQ(raised([] {
                  secure_context c("bad", static_cast<secure_context::protocols>(12),
                                   secure_context::pem, "");
              }),
              "secure / invalid protocol");
}

TEST_F(SecureContext, PemServerNeedsACertificateAndAClientDoesNot) {
    // An empty file name means that no certificate was given. That is an error for a server at
    // open(), not at construction.
    secure_context server("server", secure_context::sslv23_server, secure_context::pem, "");
    EXPECT_EQ(raised([&] { server.open(); }), "secure: open / no certificate");
    EXPECT_EQ(server.get_handle(), nullptr);
    // still closed, so the next try meets the same reason
    EXPECT_EQ(raised([&] { server.open(); }), "secure: open / no certificate");

    secure_context client("client", secure_context::sslv23_client, secure_context::pem, "");
    client.open();
    EXPECT_NE(client.get_handle(), nullptr);
    EXPECT_EQ(raised([&] { client.open(); }), "secure: open / already opened");
    client.close();
    EXPECT_EQ(client.get_handle(), nullptr);
    // The arguments replace what the constructor was given, so one object can change certificate
    // and protocol between a close and the next open.
    client.open(creds->client_cert, secure_context::tlsv1_client, secure_context::pem);
    EXPECT_NE(client.get_handle(), nullptr);

    secure_context missing("missing", secure_context::sslv23_server, secure_context::pem,
                           (creds->dir + "/none.pem").c_str());
    // Only the fixed part of the text is looked for; the reason that follows is left open.
    EXPECT_NE(raised([&] { missing.open(); }).find("secure: open: loading cert / "),
              std::string::npos);
    EXPECT_EQ(missing.get_handle(), nullptr);
}

TEST_F(SecureContext, PrivateKeyAndCaFileLoadOnceOnAnOpenContext) {
    secure_context c("server", secure_context::sslv23_server, secure_context::pem,
                     creds->server_cert.c_str());
    // Both loaders need the handle that open() creates, so the order is open, then key and CA
    // file.
    EXPECT_EQ(raised([&] { c.load_private_key(creds->server_key); }), "secure / not opened");
    EXPECT_EQ(raised([&] { c.load_peer_verification_certificate(creds->ca); }),
              "secure / not opened");
    c.open();
    c.load_private_key(creds->server_key);
    // A second load is refused even for the same file; the first key stays in place.
    EXPECT_EQ(raised([&] { c.load_private_key(creds->server_key); }),
              "secure / key already loaded");
    c.load_peer_verification_certificate(creds->ca);
    EXPECT_EQ(raised([&] { c.load_peer_verification_certificate(creds->ca); }),
              "secure / ca already loaded");
    // The mode is exactly SSL_VERIFY_PEER, without the flag that makes a certificate compulsory. A
    // server then asks for one and checks it if shown, but goes on if the client has none.
    EXPECT_EQ(SSL_CTX_get_verify_mode(c.get_handle()), SSL_VERIFY_PEER);
    STACK_OF(X509_NAME)* names = SSL_CTX_get_client_CA_list(c.get_handle());
    // One name, from ca.pem, is what the server will list in its certificate request. The list
    // belongs to the context and is not freed here.
    EXPECT_EQ(sk_X509_NAME_num(names), 1);

    secure_context wrong("wrong", secure_context::sslv23_server, secure_context::pem,
                         creds->server_cert.c_str());
    wrong.open();
    // The stranger's EC key cannot belong to the server's RSA certificate, so loading it must fail
    // here and not later in a handshake.
    EXPECT_NE(raised([&] { wrong.load_private_key(creds->stranger_key); }).find("secure: "),
              std::string::npos);
}

TEST_F(SecureContext, Pkcs12LoadsOrLeavesNothingBehind) {
    {
        secure_context c("p12", secure_context::sslv23_server, secure_context::pkcs12,
                         creds->server_p12.c_str());
        c.open();
        SSL_CTX* ctx = c.get_handle();
        ASSERT_NE(ctx, nullptr);
        // open() alone brings in both certificate and key from the bundle, so no
        // load_private_key() follows as it does for PEM. The get0 calls lend their pointers, so
        // nothing is released.
        EXPECT_NE(SSL_CTX_get0_certificate(ctx), nullptr);
        EXPECT_NE(SSL_CTX_get0_privatekey(ctx), nullptr);
        EXPECT_EQ(sk_X509_NAME_num(SSL_CTX_get_client_CA_list(ctx)), 1);  // the CA inside
        EXPECT_EQ(raised([&] { c.open(); }), "secure: open / already opened");
    }

    std::string const garbage = creds->dir + "/garbage.p12";
    // The temporary stream closes at the end of this statement, so the text is on file before a
    // context reads it.
    std::ofstream(garbage) << "not a PKCS#12 file";
    // One row for each stage that can fail: finding the file, decoding it, and unpacking it when
    // it needs a password that is not supplied.
    struct {
        int line;
        std::string file;
        char const* where;
    } const failures[] = {
        {__LINE__, creds->dir + "/none.p12", "secure: open: loading pkcs12"},
        {__LINE__, garbage, "secure: open: reading pkcs12"},
        {__LINE__, creds->locked_p12, "secure: open: parse pkcs12"},
    };
    for (auto const& f : failures) {
        secure_context c("p12", secure_context::sslv23_server, secure_context::pkcs12,
                         f.file.c_str());
        // The second try must fail at the same stage. If the first had left the context half open,
        // it would report "already opened" instead.
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::string r = raised([&] { c.open(); });
            // Cuts the text before " / ", so the stage is compared and the reason is not.
            EXPECT_EQ(r.substr(0, r.find(" / ")), f.where) << "row " << f.line << " try " << attempt;
            EXPECT_EQ(c.get_handle(), nullptr) << "row " << f.line;
        }
        // a good file then opens the same object
        c.open(creds->server_p12, secure_context::sslv23_server, secure_context::pkcs12);
        EXPECT_NE(c.get_handle(), nullptr) << "row " << f.line;
    }
}

// Initialise and finish calls are counted. The surplus finish must not push the count below zero,
// or the contexts opened afterwards would be out of step.
TEST_F(SecureContext, LibraryStaysUsableAfterItsLastUserLeaves) {
    openssl_initialise();
    openssl_initialise();
    openssl_finished();
    openssl_finished();
    openssl_finished();  // one too many is harmless
    {
        secure_context c("again", secure_context::sslv23_server, secure_context::pem,
                         creds->server_cert.c_str());
        c.open();
        c.load_private_key(creds->server_key);
        EXPECT_NE(c.get_handle(), nullptr);
    }
    // every context gave its reference back; a new user still finds it working
    openssl_initialise();
    secure_context c("later", secure_context::sslv23_client, secure_context::pem, "");
    c.open();
    // Creating a connection makes real use of the context, which a non-null handle alone would not
    // prove.
    SSL* connection = SSL_new(c.get_handle());
    EXPECT_NE(connection, nullptr);
    SSL_free(connection);
    // c is still alive here and is destroyed at the end of the test, after this explicit user has
    // left.
    openssl_finished();
}

}  // namespace
