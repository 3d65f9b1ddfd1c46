// cert-parser over files made by openssl pkcs12 -export, as a store scans
// them; while it runs the password is on no process's command line.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <thread>

#include "qv/zel/Certificates/CertificateStore.h"
#include "support/checks.h"
#include "vpn/cert_support.h"

namespace lum::test::certs {
namespace {

using qv::zel::Certificates::CertificateStore;
using qv::zel::Certificates::CertType;

constexpr char const* password = "Pw-4-cert-parser-watch";

void make_files() {
    static bool made = false;
    if (made)
        return;
    made = true;
    make_ca("pca", "/C=GB/O=Parser/CN=parser-root");
    make_cert("pclient", "/C=GB/O=Test, Ltd/CN=parsed-unit", "pca");
    make_p12("with", "pclient", "pca", password);
    make_p12("without", "pclient", "pca", "");
    make_p12("legacy", "pclient", "pca", password, true);
    ASSERT_EQ(0, sh("openssl pkcs12 -export -nokeys -in " + work_dir() + "/pca.crt -out " +
                    work_dir() + "/caonly.p12 -passout pass:" + password));
}

// Whether any process's command line holds the text.
bool on_a_command_line(std::string const& text) {
    DIR* proc = ::opendir("/proc");
    bool found = false;
    while (dirent* e = proc ? ::readdir(proc) : nullptr) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        std::string line = read_file(std::string("/proc/") + e->d_name + "/cmdline");
        found = found || has(line, text);
    }
    if (proc)
        ::closedir(proc);
    return found;
}

TEST(CertParser, Files) {
    make_files();
    sh("mkdir -p /etc/config/cacerts");
    struct row {
        int line;
        char const* file;
        char const* password;
        bool ok;
        bool ca_only;
        char const* name;
    } const rows[] = {
        {__LINE__, "with", password, true, false, "parsed-unit"},
        {__LINE__, "without", "", true, false, "parsed-unit"},
        {__LINE__, "legacy", password, true, false, "parsed-unit"},
        {__LINE__, "caonly", password, true, true, "parser-root"},
        {__LINE__, "with", "wrong", false, false, ""},
        {__LINE__, "with", "", false, false, ""},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        CertificateStore store(3);
        sh("cp " + work_dir() + "/" + r.file + ".p12 " + store.Path(CertType::P12));
        char const* error = "";
        EXPECT_EQ(r.ok, store.ScanP12(r.password, error));
        EXPECT_EQ(r.name, store.name);
        EXPECT_EQ(r.ok && r.ca_only, store.ContainsP12CAOnly());
        if (r.ok && !r.ca_only) {
            EXPECT_EQ("C = GB, O = \"Test, Ltd\", CN = parsed-unit", store.subject);
            EXPECT_EQ(date_of("pclient", "enddate"), static_cast<long long>(store.not_after));
        }
        store.Delete();
    }
}

// The SHA-256 fingerprint of a certificate, or of the public key of a key.
std::string certificate_print(std::string const& path) {
    return trimmed_output("openssl x509 -noout -fingerprint -sha256 -in " + path + " 2>/dev/null");
}
std::string key_print(std::string const& path) {
    return trimmed_output("openssl pkey -pubout -in " + path + " 2>/dev/null | sha256sum");
}

// A store's file leaves the store's PEM files beside it, owner-only; the
// key unencrypted.  Nothing for a file it cannot read, nor for a file
// that is not a store's.
TEST(CertParser, TheStoresPemFiles) {
    make_files();
    sh("mkdir -p /etc/config/cacerts");
    struct row {
        int line;
        char const* file;
        char const* password;
        bool certificate;   // the client certificate and its key
        bool ca;
    } const rows[] = {
        {__LINE__, "with", password, true, true},
        {__LINE__, "legacy", password, true, true},
        {__LINE__, "without", "", true, true},
        {__LINE__, "caonly", password, false, true},
        {__LINE__, "with", "wrong", false, false},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        CertificateStore store(2);
        sh("cp " + work_dir() + "/" + r.file + ".p12 " + store.Path(CertType::P12));
        char const* error = "";
        store.ScanP12(r.password, error);
        std::string const crt = store.Path(CertType::PublicCert);
        std::string const key = store.Path(CertType::PrivateKey);
        std::string const ca = store.Path(CertType::CACert);
        EXPECT_EQ(r.certificate, exists(crt));
        EXPECT_EQ(r.certificate, exists(key));
        EXPECT_EQ(r.ca, exists(ca));
        EXPECT_FALSE(exists(store.ChainPath(1)));   // the one CA
        if (r.certificate) {
            EXPECT_EQ(certificate_print(work_dir() + "/pclient.crt"), certificate_print(crt));
            EXPECT_EQ(key_print(work_dir() + "/pclient.key"), key_print(key));
            EXPECT_EQ(0600u, mode_of(key));
            EXPECT_FALSE(has(read_file(key), "ENCRYPTED"));
        }
        if (r.ca) {
            EXPECT_EQ(certificate_print(work_dir() + "/pca.crt"), certificate_print(ca));
            EXPECT_EQ(0600u, mode_of(ca));
        }
        store.Delete();
    }
    // a file of no store's name writes nothing beside it
    sh("rm -rf /tmp/parser-out && mkdir -p /tmp/parser-out && cp " + work_dir() +
       "/without.p12 /tmp/parser-out/upload.p12");
    EXPECT_EQ("1", trimmed_output("cert-parser /tmp/parser-out/upload.p12 /tmp/parser-out/ | head -n 1"));
    EXPECT_EQ("upload.p12", trimmed_output("ls /tmp/parser-out"));
}

TEST(CertParser, PasswordNeverOnACommandLine) {
    make_files();
    std::atomic<bool> scanning{true};
    std::atomic<bool> seen{false};
    std::atomic<int> looks{0};
    std::thread watcher([&] {
        while (scanning) {
            seen = seen || on_a_command_line(password);
            ++looks;
        }
    });
    constexpr int scans = 5;
    for (int i = 0; i < scans; ++i) {
        CertificateStore store(1);
        sh("cp " + work_dir() + "/with.p12 " + store.Path(CertType::P12));
        char const* error = "";
        EXPECT_TRUE(store.ScanP12(password, error));
        store.Delete();
    }
    scanning = false;
    watcher.join();
    EXPECT_GT(looks.load(), scans);
    EXPECT_FALSE(seen.load());
    // and the watch would have seen it there
    std::thread shown([] { sh(std::string("sh -c 'sleep 1' shown ") + password); });
    EXPECT_TRUE(eventually([] { return on_a_command_line(password); }));
    shown.join();
    // no password file is left behind
    EXPECT_EQ("", trimmed_output("grep -l " + std::string(password) + " /tmp/qvzel.unique.* 2>/dev/null || true"));
}

}  // namespace
}  // namespace lum::test::certs
