// TLS contexts, and the process-wide set-up of the TLS library.
#pragma once

#include <string>

struct ssl_ctx_st;
struct ssl_method_st;
struct x509_st;

// Reference-counted set-up for users with their own TLS contexts (the
// web server's HTTPS side): one call of each per user.  The library is
// never torn down, since it cannot be set up again in the same process.
void openssl_initialise();
void openssl_finished();

namespace lum::tcpip {

// One TLS context: role, certificate (PEM, or PKCS#12 with certificate,
// key and CA certificates), private key and CA file.
class secure_context {
public:
    // The protocol family names only the role now: every one offers
    // TLS 1.2 and TLS 1.3 and nothing older.
    enum protocols : int {
        sslv2 = 0, sslv2_client = 1, sslv2_server = 2,
        sslv3 = 3, sslv3_client = 4, sslv3_server = 5,
        sslv23 = 6, sslv23_client = 7, sslv23_server = 8,
        tlsv1 = 9, tlsv1_client = 10, tlsv1_server = 11,
    };
    enum cert_formats : int { pem = 0, pkcs12 = 1 };

    // Takes a reference on the process-wide set-up; raises "invalid
    // protocol" (giving the reference back) for an unknown protocol.
    secure_context(std::string const& label, protocols protocol, cert_formats format,
                   char const* certificate);
    virtual ~secure_context();
    secure_context(secure_context const&) = delete;
    secure_context& operator=(secure_context const&) = delete;

    // Makes the context.  A failure leaves it closed, so open may be
    // tried again.
    virtual void open();
    virtual void open(std::string const& certificate, protocols protocol, cert_formats format);
    virtual void close();
    virtual void random_seed(unsigned char*& seed, int& length);

    // The CA file: certificates of peers are checked against it, and
    // its names are the client CAs a server asks for.
    void load_peer_verification_certificate(std::string const& file);
    void load_private_key(std::string const& file);

    // The OpenSSL context, null while closed.
    ssl_ctx_st* get_handle() const { return handle_; }

private:
    std::string label_;
    protocols protocol_;
    cert_formats format_;
    std::string certificate_;
    std::string key_file_;
    std::string ca_file_;
    x509_st* pkcs12_certificate_ = nullptr;
    ssl_ctx_st* handle_ = nullptr;
};

// No seed: the library seeds itself from the system.
void secure_random_seed(unsigned char*& seed, int& length);
// The method of a protocol's role; "invalid protocol" for other values.
ssl_method_st const* secure_method(secure_context::protocols protocol);
// Prints the library's queued errors on standard output.
void secure_dump_errors();

}  // namespace lum::tcpip
