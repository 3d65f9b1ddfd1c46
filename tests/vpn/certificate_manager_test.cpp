// The certificate manager in a service of its own: uploads, the SCEP
// import, replacements, deletion, the legacy migration and the clock.
#include <gtest/gtest.h>

#include <ctime>

#include "daemon/own_service.h"
#include "lum/platform/platform.h"
#include "qv/zel/Certificates/Clock.h"
#include "qv/zel/Certificates/Manager.h"
#include "qv/zel/arena.h"
#include "qv/zel/service.h"
#include "vpn/cert_support.h"

namespace lum::test::certs {
namespace {

using qv::zel::Certificates::CertificateImportType;
using qv::zel::Certificates::CertType;
using qv::zel::Certificates::Manager;

// The CA and a client certificate with its PKCS#12 file, made once.
void make_material() {
    static bool made = false;
    if (made)
        return;
    made = true;
    make_ca("root", "/C=GB/O=Root/CN=root-ca");
    make_cert("inter", "/C=GB/O=Root/CN=intermediate", "root", rsa, 3000, true);
    make_cert("unit", "/C=GB/O=Test, Ltd/CN=unit-1", "root");
    make_cert("renewed", "/C=GB/O=Test, Ltd/CN=unit-1", "root", rsa, 730);
    make_p12("unit", "unit", "root", "pw");
    make_p12("open", "unit", "root", "");
}

// Stages the upload of the unit's PKCS#12 file, as the upload page does.
void stage_p12(std::string const& name = "unit") {
    sh("mkdir -p /tmp/ipsec && cp " + work_dir() + "/" + name + ".p12 /tmp/ipsec/client.p12");
}

template <typename Scenario>
void with_manager(Scenario scenario) {
    make_material();
    with_own_service([&](qv::zel::service& s) {
        sh("mkdir -p /etc/config/cacerts");
        scenario(s.get_arena().certificates);
    });
}

std::string w(char const* file) { return work_dir() + "/" + file; }

TEST(CertificateManager, UploadsFillTheLowestFreeIndex) {
    with_manager([](Manager& m) {
        for (int i = 0; i < Manager::MAX_CERTIFICATES; ++i) {
            stage_p12();
            EXPECT_EQ(i, m.ImportCertificate(CertificateImportType::P12, "pw"));
        }
        auto* store = m.Certificate(0);
        ASSERT_NE(nullptr, store);
        EXPECT_EQ("unit-1", store->name);
        EXPECT_EQ(0700u, mode_of("/etc/config/client.p12.0"));
        EXPECT_EQ(0700u, mode_of("/etc/config/client.auxData.0"));
        EXPECT_EQ(store, m.Certificate("unit-1"));
        EXPECT_EQ(store, m.default_cert());
        EXPECT_EQ(nullptr, m.Certificate(7));
        EXPECT_EQ(nullptr, m.Certificate(-1));
        EXPECT_EQ(4u, m.Count());

        stage_p12();
        EXPECT_EQ(-1, m.ImportCertificate(CertificateImportType::P12, "pw"));
        char const* error = "";
        EXPECT_EQ(-1, m.ImportCertificate({w("root.crt")}, w("unit.key"), w("unit.crt"), "",
                                          {}, error));
        EXPECT_STREQ("No space to save the certificate", error);

        m.DeleteCertificate(1);
        EXPECT_FALSE(exists("/etc/config/client.p12.1"));
        EXPECT_FALSE(exists("/etc/config/client.auxData.1"));
        EXPECT_EQ(nullptr, m.Certificate(1));
        stage_p12();
        EXPECT_EQ(1, m.ImportCertificate(CertificateImportType::P12, "pw"));
    });
}

TEST(CertificateManager, FailedScanRemovesTheFiles) {
    with_manager([](Manager& m) {
        struct row {
            int line;
            char const* content;   // of the staged file; null: the real one
            char const* password;
        } const rows[] = {
            {__LINE__, "not a PKCS#12 file", "pw"},
            {__LINE__, nullptr, "wrong"},
            {__LINE__, nullptr, ""},
        };
        for (auto const& r : rows) {
            SCOPED_TRACE(r.line);
            stage_p12();
            if (r.content)
                write_file("/tmp/ipsec/client.p12", r.content);
            EXPECT_EQ(-1, m.ImportCertificate(CertificateImportType::P12, r.password));
            EXPECT_FALSE(exists("/etc/config/client.p12.0"));
            EXPECT_FALSE(exists("/etc/config/client.auxData.0"));
            EXPECT_EQ(0u, m.Count());
        }
        EXPECT_TRUE(has(service_output().text(), "Cert-Parser output file is invalid"));
    });
}

TEST(CertificateManager, PemImportAndChainReplacement) {
    with_manager([](Manager& m) {
        char const* error = "";
        qv::zel::scep::SCEPRequestParameters settings;
        settings.server_uri = "http://ca.example/scep";
        settings.renew_days = 30;
        int const index = m.ImportCertificate({w("root.crt"), w("inter.crt"), w("root.crt")},
                                              w("unit.key"), w("unit.crt"), "", settings, error);
        ASSERT_EQ(0, index) << error;
        for (char const* member : {"ca.crt.0", "ca.crt.0.1", "ca.crt.0.2"}) {
            EXPECT_TRUE(exists(std::string("/etc/config/") + member)) << member;
            EXPECT_EQ(std::string("/etc/config/") + member,
                      trimmed_output(std::string("readlink /etc/config/cacerts/") + member));
        }
        auto* store = m.Certificate(0);
        EXPECT_EQ("http://ca.example/scep", store->scep_server_uri);
        EXPECT_EQ(30u, store->renew_days);

        EXPECT_TRUE(m.ReplaceCertificate(0, {w("root.crt")}, w("unit.key"), w("renewed.crt"), "",
                                         error));
        EXPECT_EQ(store, m.Certificate(0));
        EXPECT_TRUE(exists("/etc/config/ca.crt.0"));
        EXPECT_TRUE(exists("/etc/config/cacerts/ca.crt.0"));
        for (char const* gone : {"/etc/config/ca.crt.0.1", "/etc/config/ca.crt.0.2",
                                 "/etc/config/cacerts/ca.crt.0.1", "/etc/config/cacerts/ca.crt.0.2"})
            EXPECT_FALSE(exists(gone)) << gone;
        EXPECT_EQ(read_file(w("renewed.crt")), read_file("/etc/config/client.crt.0"));
        EXPECT_EQ(date_of("renewed", "enddate"), static_cast<long long>(store->not_after));
        // the settings file stays as it was
        EXPECT_TRUE(has(read_file("/etc/config/client.auxData.0"), "renewDaysBeforeExpiry 30\n"));

        EXPECT_FALSE(m.ReplaceCertificate(3, {}, w("unit.key"), w("unit.crt"), "", error));
        EXPECT_STREQ("Invalid index", error);
    });
}

TEST(CertificateManager, FailedReplacementKeepsTheOldStore) {
    with_manager([](Manager& m) {
        char const* error = "";
        ASSERT_EQ(0, m.ImportCertificate({w("root.crt"), w("inter.crt")}, w("unit.key"),
                                         w("unit.crt"), "", {}, error));
        auto* store = m.Certificate(0);
        std::string const before = read_file("/etc/config/client.crt.0");
        struct row {
            int line;
            int fail_from;          // injected copy failure; -1 none
            char const* certificate;
        } const rows[] = {
            {__LINE__, 0, "renewed.crt"},
            {__LINE__, 1, "renewed.crt"},
            {__LINE__, 2, "renewed.crt"},
            {__LINE__, -1, "unit.key"},   // not a certificate: the trial scan refuses it
        };
        for (auto const& r : rows) {
            SCOPED_TRACE(r.line);
            m.FailReplacementCopyForTests(r.fail_from);
            error = "";
            EXPECT_FALSE(m.ReplaceCertificate(0, {w("root.crt")}, w("unit.key"), w(r.certificate),
                                              "", error));
            EXPECT_STRNE("", error);
            EXPECT_EQ(store, m.Certificate(0));
            EXPECT_EQ(before, read_file("/etc/config/client.crt.0"));
            EXPECT_EQ(read_file(w("unit.key")), read_file("/etc/config/client.key.0"));
            EXPECT_EQ(read_file(w("inter.crt")), read_file("/etc/config/ca.crt.0.1"));
            EXPECT_EQ("unit-1", store->name);
            EXPECT_EQ(date_of("unit", "enddate"), static_cast<long long>(store->not_after));
        }
    });
}

TEST(CertificateManager, InitMigratesAndLoads) {
    struct row {
        int line;
        bool store0_files;   // a certificate of store 0 on the flash
    } const rows[] = {{__LINE__, false}, {__LINE__, true}};
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        with_manager([&](Manager& m) {
            sh("cp " + w("open.p12") + " /etc/config/vpn.p12");
            sh("cp " + w("open.p12") + " /etc/config/vpn.p12.2");
            if (r.store0_files) {
                sh("cp " + w("unit.crt") + " /etc/config/client.crt.0");
                sh("cp " + w("unit.key") + " /etc/config/client.key.0");
            }
            m.Init(false);
            EXPECT_EQ(r.store0_files, exists("/etc/config/vpn.p12"));
            EXPECT_EQ(!r.store0_files, exists("/etc/config/client.p12.0"));
            EXPECT_FALSE(exists("/etc/config/vpn.p12.2"));
            EXPECT_TRUE(exists("/etc/config/client.p12.2"));
            // loaded with an empty password, default settings
            for (int index : {0, 2}) {
                ASSERT_NE(nullptr, m.Certificate(index)) << index;
                EXPECT_EQ("unit-1", m.Certificate(index)->name);
                EXPECT_EQ(0u, m.Certificate(index)->renew_days);
                EXPECT_TRUE(has(service_output().text(),
                                "CERT: Unable to open certificate configuration for index " +
                                    std::to_string(index)));
            }
            EXPECT_EQ(2u, m.Count());
            EXPECT_EQ(!r.store0_files, m.Certificate(0)->Contains(CertType::P12));
        });
    }
}

// A store of a PKCS#12 file under a password is scanned at the next start
// without the password: it stays, by the PEM files its import left.
TEST(CertificateManager, APasswordStoreOutlivesTheRestart) {
    make_material();
    with_own_service([](qv::zel::service& s) {
        sh("mkdir -p /etc/config/cacerts");
        Manager& m = s.get_arena().certificates;
        stage_p12();
        ASSERT_EQ(0, m.ImportCertificate(CertificateImportType::P12, "pw"));
        Manager after_restart(s.get_arena());
        after_restart.Init(false);
        ASSERT_NE(nullptr, after_restart.Certificate(0));
        EXPECT_EQ("unit-1", after_restart.Certificate(0)->name);
        EXPECT_EQ(date_of("unit", "enddate"),
                  static_cast<long long>(after_restart.Certificate(0)->not_after));
        EXPECT_TRUE(exists("/etc/config/client.p12.0"));
        EXPECT_TRUE(exists("/etc/config/client.key.0"));
    });
}

TEST(CertificateManager, AdjustTimeMovesTheClockForwardOnly) {
    with_manager([](Manager& m) {
        char const* error = "";
        ASSERT_EQ(0, m.ImportCertificate({w("root.crt")}, w("unit.key"), w("unit.crt"), "", {},
                                         error));
        std::time_t const start = m.Certificate(0)->not_before;
        lum::platform::clear_recorded();
        qv::zel::Certificates::SetWallClock([start] { return start + 100; });
        service_output().take();
        m.AdjustTime();
        EXPECT_EQ(0, recorded_calls("set_time_of_day"));
        EXPECT_FALSE(has(service_output().text(), "Warning"));

        qv::zel::Certificates::SetWallClock([start] { return start - 86400; });
        m.AdjustTime();
        EXPECT_EQ(1, recorded_calls("set_time_of_day"));
        char text[32];
        ::ctime_r(&start, text);
        EXPECT_TRUE(has(service_output().text(),
                        "Warning: Certificate Start time is more recent than\n"
                        "the current system clock. Adjusting system clock to\n"
                        "allow certificates to work\n"
                        "Setting system clock to: " + std::string(text) + "\n"));
        qv::zel::Certificates::SetWallClock({});
    });
}

}  // namespace
}  // namespace lum::test::certs
