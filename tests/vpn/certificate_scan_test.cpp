// The certificate stores' readers: the text dump scanner over real
// openssl dumps, the settings file, the cert-parser output, renewal
// timing and the subject's line form.
#include <gtest/gtest.h>

#include <cstdlib>

#include "qv/zel/Certificates/CertParserOutput.h"
#include "qv/zel/Certificates/CertificateStore.h"
#include "qv/zel/Certificates/DumpScanner.h"
#include "qv/zel/Certificates/Settings.h"
#include "vpn/cert_support.h"

namespace lum::test::certs {
namespace {

using qv::zel::Certificates::CertificateStore;
using qv::zel::Certificates::CertParserOutput;
using qv::zel::Certificates::CertParserResult;
using qv::zel::Certificates::CommonName;
using qv::zel::Certificates::CompleteLines;
using qv::zel::Certificates::ReadCertParserOutput;
using qv::zel::Certificates::ReadSettings;
using qv::zel::Certificates::StoreSettings;

// One certificate to make and scan. The line field keeps the row's own source line, so a failure
// inside the loop points at the row and not at the shared check.
struct dump_case {
    int line;
    char const* name;
    char const* subject;     // openssl -subj
    key_kind const* key;
    char const* common_name; // expected
};

// Dumps made here, scanned as a store scans them; the dates under a zone
// far from UTC must equal python's timegm of openssl's own dates.
TEST(DumpScanner, RealDumps) {
    ::setenv("TZ", "America/New_York", 1);
    ::tzset();
    // The CA has to exist before the loop, where each certificate names it as signer; its subject
    // comes back below as the issuer of every store.
    make_ca("scan-ca", "/C=GB/O=Scan CA/CN=scan-root");
    // The subjects put commas and quotes inside values and vary what stands next to the CN, so
    // cutting the line at every comma would fail: "O=Test, Ltd" is one value, and a common name
    // must end before a following emailAddress.
    dump_case const cases[] = {
        {__LINE__, "rsa", "/C=GB/O=Test, Ltd/CN=unit-1", &rsa, "unit-1"},
        {__LINE__, "ec", "/C=DE/CN=ec-unit", &ec, "ec-unit"},
        {__LINE__, "quotes", "/O=say \"hi\", then/CN=q, \"unit\"", &rsa, "q, \"unit\""},
        {__LINE__, "email", "/C=GB/CN=mailer/emailAddress=a@b.example", &rsa, "mailer"},
        {__LINE__, "cnlast", "/O=Org/OU=Unit, Sub/CN=last one", &rsa, "last one"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        make_cert(c.name, c.subject, "scan-ca", *c.key);
        // A new store for each certificate, so that no field left from the one before can satisfy
        // a check.
        CertificateStore store(0);
        EXPECT_TRUE(store.ScanPublicCertificateFile(dump_of(c.name).c_str()));
        EXPECT_EQ(c.common_name, store.name);
        // The expected subject is asked of openssl itself, with only its label cut off, so the
        // store must keep openssl's own spacing and quoting.
        EXPECT_EQ(trimmed_output("openssl x509 -noout -subject -in " + work_dir() + "/" + c.name +
                                 ".crt | sed 's/^subject=//'"),
                  store.subject);
        EXPECT_EQ("C = GB, O = Scan CA, CN = scan-root", store.issuer);
        // The zone set above lies hours from UTC, so reading the dump's GMT dates as local time
        // would miss by that offset.
        EXPECT_EQ(date_of(c.name, "startdate"), static_cast<long long>(store.not_before));
        EXPECT_EQ(date_of(c.name, "enddate"), static_cast<long long>(store.not_after));
    }
    ::unsetenv("TZ");
    ::tzset();
}

// The issuer, each of the two dates, the subject and a common name found in the subject count one
// hit each. A full dump gives 5; without a CN it gives 4, which is still enough, while issuer and
// subject alone give 2, which is not.
TEST(DumpScanner, HitsDecide) {
    struct row {
        int line;
        char const* text;
        int hits;
        bool enough;
    } const rows[] = {
        {__LINE__,
         "        Issuer: C = GB, CN = ca\n"
         "            Not Before: Dec 27 06:00:00 2026 GMT\n"
         "            Not After : Dec 27 06:00:00 2027 GMT\n"
         "        Subject: C = GB, CN = unit\n",
         5, true},
        {__LINE__,
         "        Issuer: C = GB, CN = ca\n"
         "        Subject: C = GB, O = x\n",
         2, false},
        {__LINE__,
         "        Issuer: C = GB, CN = ca\n"
         "            Not Before: Dec 27 06:00:00 2026 GMT\n"
         "            Not After : Dec 27 06:00:00 2027 GMT\n"
         "        Subject: C = GB, O = no name\n",
         4, true},
        // the old form, and a last line without its end, which is not read
        {__LINE__,
         "Subject: C=GB, CN=old\nIssuer: CN=ca\nNot Before: Jan  5 01:02:03 2030 GMT\n"
         "Not After : Jan  5 01:02:03 2031 GMT",
         4, true},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        qv::zel::Certificates::DumpScanner scanner;
        // CompleteLines drops text after the last newline. In the last row this loses "Not After",
        // leaving subject, CN, issuer and "Not Before": 4 hits.
        for (auto const& line : CompleteLines(r.text))
            scanner.Line(line);
        EXPECT_EQ(r.hits, scanner.hits);
        EXPECT_EQ(r.enough, scanner.Enough());
    }
}

TEST(DumpScanner, CommonNameAndSubjectLines) {
    EXPECT_EQ("unit-1", CommonName("C = GB, O = \"Test, Ltd\", CN = unit-1"));
    EXPECT_EQ("x", CommonName("C=GB, CN=x, emailAddress=a@b"));
    // A "CN =" inside a quoted value belongs to that value, so this subject has no common name and
    // the result is empty.
    EXPECT_EQ("", CommonName("C = GB, O = \"CN = fake\""));
    // Without the C++ escapes the input is CN = "a \"b\"": the outer quotes go and the backslashes
    // are resolved.
    EXPECT_EQ("a \"b\"", CommonName("CN = \"a \\\"b\\\"\""));
    CertificateStore store(1);
    store.subject = "C = GB, O = \"Test, Ltd\", CN = unit-1";
    // One attribute per line, without spaces around "=" and without quotes, closed by an empty
    // line. The comma in "Test, Ltd" must not start a new line.
    EXPECT_EQ("C=GB\nO=Test, Ltd\nCN=unit-1\n\n", store.SubjectInOpenSSLFormat());
}

// A setting is a key, a space and the rest of the line, so "x y" stays whole. A "=" in place of
// the space, an unknown key, a type of 5 or a line without its newline leaves the default, and a
// repeated key takes its last value.
TEST(StoreSettings, Lines) {
    struct row {
        int line;
        char const* text;
        unsigned renew;
        int type;
        char const* uri;
    } const rows[] = {
        {__LINE__, "renewDaysBeforeExpiry=30\n", 0, 0, ""},
        {__LINE__, "renewDaysBeforeExpiry 30\n", 30, 0, ""},
        {__LINE__, "scepServerFingerprintType 5\n", 0, 0, ""},
        {__LINE__, "scepServerFingerprintType 2\n", 0, 2, ""},
        {__LINE__, "renewDaysBeforeExpiry 30", 0, 0, ""},
        {__LINE__, "scepServerURI http://a/b\nscepServerURI http://c/d\n", 0, 0, "http://c/d"},
        {__LINE__, "scepServerURI\n", 0, 0, ""},
        {__LINE__, "junk 3\nscepServerURI x y\n", 0, 0, "x y"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        StoreSettings const s = ReadSettings(r.text);
        EXPECT_EQ(r.renew, s.renew_days);
        EXPECT_EQ(r.type, static_cast<int>(s.fingerprint_type));
        EXPECT_EQ(r.uri, s.uri);
    }
}

TEST(StoreSettings, FileRoundTrip) {
    sh("mkdir -p /etc/config");
    CertificateStore store(2);
    store.SaveConfigurationFile("http://ca.example/scep", qv::zel::scep::FingerprintType::SHA1,
                                "AB:CD", true, "subjectAltName=critical,DNS:unit", 30, true);
    EXPECT_EQ(0700u, mode_of("/etc/config/client.auxData.2"));
    // The whole text is compared, so key order counts too; SHA1 and the true flags are written as
    // 1.
    EXPECT_EQ("scepServerURI http://ca.example/scep\nscepServerFingerprintType 1\n"
              "scepServerFingerprint AB:CD\nscepDoRAVerification 1\n"
              "scepAltName subjectAltName=critical,DNS:unit\nrenewDaysBeforeExpiry 30\ndebug 1\n",
              read_file("/etc/config/client.auxData.2"));
    // A second object with the same index reads the same file, so the values below can only have
    // come from disk.
    CertificateStore again(2);
    again.ReadConfigurationFile();
    EXPECT_EQ("http://ca.example/scep", again.scep_server_uri);
    EXPECT_EQ(qv::zel::scep::FingerprintType::SHA1, again.fingerprint_type);
    EXPECT_EQ("AB:CD", again.fingerprint);
    EXPECT_TRUE(again.ra_verification);
    EXPECT_EQ(30u, again.renew_days);
    EXPECT_TRUE(again.debug);
    ::unlink("/etc/config/client.auxData.2");
}

// The lines go by position: validity, CA flag, issuer, subject, name and the two dates. Five are
// enough and four are too short, but a first line other than 1 is invalid even when it stands
// alone, as "x" shows.
TEST(CertParserOutput, Lines) {
    struct row {
        int line;
        char const* text;
        CertParserResult result;
    } const rows[] = {
        {__LINE__, "1\n0\nCN = ca\nCN = u\nu\n100\n200\n", CertParserResult::Ok},
        {__LINE__, "0\n0\nCN = ca\nCN = u\nu\n100\n200\n", CertParserResult::Invalid},
        {__LINE__, "1\n0\nCN = ca\nCN = u\n", CertParserResult::TooShort},
        {__LINE__, "", CertParserResult::TooShort},
        {__LINE__, "1\n1\ni\ns\nn\n", CertParserResult::Ok},
        {__LINE__, "x\n", CertParserResult::Invalid},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        CertParserOutput out;
        EXPECT_EQ(r.result, ReadCertParserOutput(CompleteLines(r.text), out));
    }
    // Both dates lie above 2147483647 and so need more than 32 signed bits; the extra last line is
    // ignored.
    CertParserOutput out;
    ASSERT_EQ(CertParserResult::Ok,
              ReadCertParserOutput(CompleteLines("1\n1\ni\ns\nn\n4102444800\n4133980800\nmore\n"), out));
    EXPECT_TRUE(out.ca_only);
    EXPECT_EQ("n", out.name);
    EXPECT_EQ(4102444800LL, static_cast<long long>(out.not_before));
    EXPECT_EQ(4133980800LL, static_cast<long long>(out.not_after));
}

TEST(CertificateStore, RenewNow) {
    constexpr std::time_t now = 1800000000;
    constexpr std::time_t day = 86400;
    // Renewal is due once the time left is no more than the renewal days: 30 days are 2592000
    // seconds, so an expiry exactly that far ahead is due and one second later is not. An empty
    // URI or 0 days turns renewal off, even at the moment of expiry.
    struct row {
        int line;
        char const* uri;
        unsigned renew;
        // Wide enough for the late rows: 30000 days are 2592000000 seconds, above the signed
        // 32-bit limit of 2147483647, and 4102444800 cut to 32 bits would turn negative and look
        // long expired.
        long long not_after;   // seconds since the epoch
        bool due;
    } const rows[] = {
        {__LINE__, "http://ca", 30, now + 30 * day, true},
        {__LINE__, "http://ca", 30, now + 30 * day + 1, false},
        {__LINE__, "http://ca", 30, now + 30 * day - 1, true},
        {__LINE__, "", 30, now, false},
        {__LINE__, "http://ca", 0, now, false},
        {__LINE__, "http://ca", 30, 4102444800LL, false},          // 2100: past 2038
        {__LINE__, "http://ca", 30000, now + 29999LL * day, true},  // more than 24855 days
        {__LINE__, "http://ca", 30000, 4102444800LL + 30000LL * day, false},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        CertificateStore store(0);
        store.scep_server_uri = r.uri;
        store.renew_days = r.renew;
        store.not_after = static_cast<std::time_t>(r.not_after);
        EXPECT_EQ(r.due, store.RenewNow(now));
    }
}

}  // namespace
}  // namespace lum::test::certs
